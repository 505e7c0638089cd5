/*
 * Checks the tanvex program from the command line to its finished files: options, messages, exit
 * status, file names and the exact text of the source file. The tests run the executable in a
 * scratch folder, and some also call the library in-process to work out what the program should
 * have printed or written. ExampleModule supplies a small module whose sizes and channels are
 * known, while FixtureModules converts real modules both ways and compares the results. Where the
 * MIDI file itself matters, MIDO_DUMP turns it into text, which is searched or compared with the
 * tracks held in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/command_line.h"
#include "tanvex/driver.h"
#include "tanvex/module_listing.h"
#include "tanvex/module_reader.h"
#include "tanvex/source_writer.h"
#include "tests/tanvex/conversion_helper.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using tanvex_test::ModuleBuilder;
using testing_support::ProcessResult;
using testing_support::ReadWholeFile;

std::string Banner() {
  // Taken from the program's own constant, so the tests follow a change of its wording.
  return std::string(kBanner) + "\n";
}

std::string Usage() {
  std::ostringstream usage;
  PrintUsage(usage);
  return usage.str();
}

ProcessResult Tanvex(const testing_support::ScratchDir& scratch,
                     const std::vector<std::string>& arguments) {
  return testing_support::RunProcess(TANVEX_EXECUTABLE, arguments, scratch.Path().string());
}

// A module with three used instruments; instrument 3 plays on MOD channels 0 and 2.
std::string ExampleModule() {
  // The third argument of Cell is the MOD channel. Instrument 4 has a sample but no cell, so it
  // must leave no trace in the source file or among the sample files.
  return ModuleBuilder()
      .Title("Example")
      .Instrument(1, "lead", 100, 64)
      .Instrument(2, "bass", 200, 40)
      .Instrument(3, "strings", 4000, 64, 1000, 3000)
      .Instrument(4, "never played", 10, 64)
      .Cell(0, 0, 0, 428, 1)
      .Cell(0, 0, 1, 428, 2)
      .Cell(0, 4, 0, 428, 3)
      .Cell(0, 8, 2, 381, 3)
      .Bytes();
}

std::string NotAModule(const std::string& path) {
  return "\"" + path + "\" is not a module: the file ends before its headers and patterns\n";
}

// The scratch folder holds no TUNE.MOD, so these cases also show that options are judged before
// the module is opened: otherwise the status would be 1 with "Could not open file."
TEST(TanvexProgram, UnusableCommandLinesShowTheUsage) {
  testing_support::ScratchDir scratch;
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, ""},
      {{"-i", "-s"}, ""},
      {{"-X"}, "Error: Invalid command line option \"-X\"\n"},
      {{"-f0", "TUNE"}, "Error: Invalid instrument range \"-f0\"\n"},
      {{"-f32", "TUNE"}, "Error: Invalid instrument range \"-f32\"\n"},
      {{"-fx", "TUNE"}, "Error: Invalid instrument range \"-fx\"\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = Tanvex(scratch, c.arguments);
    EXPECT_EQ(result.status, 2);
    // The usage goes to standard output even after an error; only the error line goes to standard
    // error.
    EXPECT_EQ(result.out, Banner() + Usage());
    EXPECT_EQ(result.err, c.err);
  }
  const ProcessResult help = Tanvex(scratch, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, Banner() + Usage());
  const ProcessResult version = Tanvex(scratch, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Banner());
}

// A MIDI file without a given name takes the module's base name and lands in the current
// directory, not beside the module: sub/song becomes song.MID.
TEST(TanvexProgram, ConvertsIntoTheCurrentDirectory) {
  testing_support::ScratchDir scratch;
  const std::string dir = scratch.Path().string();
  scratch.Write("TUNE.MOD", ExampleModule());
  const ProcessResult result = Tanvex(scratch, {"TUNE"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Banner() + "Reading .MOD file \"" + dir + "/TUNE.MOD\"\nConverting .\n" +
                            "Writing .MID file \"" + dir + "/TUNE.MID\"\n");
  EXPECT_TRUE(std::filesystem::exists(dir + "/TUNE.MID"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/TUNE.QNO"));

  std::filesystem::create_directory(scratch.Path() / "sub");
  scratch.Write("sub/song.mod", ExampleModule());
  const ProcessResult lower = Tanvex(scratch, {"sub/song", "-o"});
  EXPECT_EQ(lower.status, 0) << lower.err;
  EXPECT_NE(lower.out.find("Reading .MOD file \"" + dir + "/sub/song.mod\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/song.MID"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/sub/song.MID"));

  // A named output keeps its folder and spelling. A third file name is ignored and is no error.
  const ProcessResult named = Tanvex(scratch, {"TUNE.MOD", "sub/Out.mid", "third.mid"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/sub/Out.mid"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/third.mid"));
}

TEST(TanvexProgram, ListOnlyWritesNothing) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("TUNE.MOD", ExampleModule());
  // The -s after the file name has no effect, as -i wins wherever the options stand.
  const ProcessResult result = Tanvex(scratch, {"-i", "TUNE.MOD", "-s"});
  EXPECT_EQ(result.status, 0) << result.err;
  Module module;
  // Reads the same file in-process, so that the expected listing comes from ListModuleInfo and not
  // from a text copied into the test.
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  std::ostringstream listing;
  ListModuleInfo(module, listing);
  EXPECT_EQ(result.out, Banner() + "Reading .MOD file \"" + path + "\"\n" + listing.str());
  EXPECT_FALSE(std::filesystem::exists(scratch.File("TUNE.MID")));
  EXPECT_FALSE(std::filesystem::exists(scratch.File("TUNE.QNO")));
}

// Failures of input or output give status 1, in contrast to the 2 of an unusable command line.
TEST(TanvexProgram, BadInputEndsWithStatusOne) {
  testing_support::ScratchDir scratch;
  const std::string module = ExampleModule();
  scratch.Write("TUNE.MOD", module);
  scratch.Write("CUT.MOD", module.substr(0, 1084 + 512));
  // The order list names pattern 77, which calls for far more pattern data than the 4084 bytes
  // kept. The reader must compare that claim with the file's real size.
  scratch.Write("LIES.MOD", ModuleBuilder().Orders({0, 1, 77}).Bytes().substr(0, 1084 + 3000));
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"absent"}, "Could not open file.\n"},
      {{"CUT"}, NotAModule(scratch.File("CUT.MOD")) + "Could not open file.\n"},
      {{"LIES"}, NotAModule(scratch.File("LIES.MOD")) + "Could not open file.\n"},
      {{"."}, "Could not open file.\n"},
      {{"TUNE", "no/such/folder/x.mid"}, "Error writing MIDI file.\n"},
      {{"-d", "TUNE"}, "Could not find module definition file \"TUNE.MDF\".\n"},
      {{"TUNE.MOD", "./TUNE.MOD"},
       "Could not create MIDI file \"" + scratch.File("TUNE.MOD") +
           "\"\nIt would overwrite the module \"" + scratch.File("TUNE.MOD") + "\"\n"},
      {{"-s", "TUNE.QNO"},
       "Could not create source file \"TUNE.QNO\"\nIt would overwrite the module \"" +
           scratch.File("TUNE.QNO") + "\"\n"},
  };
  // The table above only builds paths, so this file can be written after it, but it must exist
  // before the loop reaches its last case.
  scratch.Write("TUNE.QNO", module);
  for (const auto& c : cases) {
    const ProcessResult result = Tanvex(scratch, c.arguments);
    EXPECT_EQ(result.status, 1) << c.arguments[0];
    EXPECT_EQ(result.err, c.err) << c.arguments[0];
  }
  // Two of the cases aim an output at these modules, so their contents must be unchanged.
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.MOD")), module);
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.QNO")), module);
}

// The channel number tells which definition file was used: 5 is the one beside the module, 6 the
// lower-case name and 7 the exact name in the current directory.
TEST(TanvexProgram, DefinitionFileIsFoundAndChecked) {
  testing_support::ScratchDir scratch;
  std::filesystem::create_directory(scratch.Path() / "mods");
  scratch.Write("mods/Song.MOD", ExampleModule());
  scratch.Write("mods/Song.MDF", "inst 1 chnl 5\n");

  // The current directory holds no definition file yet, so the one in the module's folder is
  // found.
  const ProcessResult beside = Tanvex(scratch, {"-d", "mods/Song"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.out.find("Reading module definition file\n"), std::string::npos);
  std::string dump;
  MIDO_DUMP(scratch, scratch.File("Song.MID"), dump);
  EXPECT_NE(dump.find("program 5 0"), std::string::npos) << dump;

  scratch.Write("song.mdf", "// here first\ninst 1 chnl 6\n");
  scratch.Write("Song.mdf", "// here first\ninst 1 chnl 7\n");
  // With all three files present the result is 7: the current directory comes before the module's
  // folder, and the module's own spelling before lower case.
  ASSERT_EQ(Tanvex(scratch, {"-d", "mods/Song"}).status, 0);
  MIDO_DUMP(scratch, scratch.File("Song.MID"), dump);
  EXPECT_NE(dump.find("program 7 0"), std::string::npos) << dump;

  scratch.Write("Song.mdf", "inst 1\ninst 2 chnl 3 prog 200 note 5\n");
  const ProcessResult bad = Tanvex(scratch, {"-d", "mods/Song"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Definition file error: Range error at line 2\nnote 5\n");
  // The last 31 characters are exactly this line, which shows that the run stopped before the
  // conversion began.
  EXPECT_EQ(bad.out.substr(bad.out.size() - 31), "Reading module definition file\n");

  // This definition is well formed and fails only during the conversion, so the error names the
  // instrument and not a line.
  scratch.Write("Song.mdf", "inst 1 transpose 100\n");
  const ProcessResult high = Tanvex(scratch, {"-d", "mods/Song"});
  EXPECT_EQ(high.status, 1);
  EXPECT_NE(high.err.find("Instrument 1"), std::string::npos) << high.err;
  // No progress dot follows "Converting ", yet the line is ended before the error is reported.
  EXPECT_EQ(high.out.substr(high.out.size() - 12), "Converting \n");
}

// The voices count from 0 and the sample files from 1, so midivoice([2],[2]) plays TUNE.3.
// Instrument 3 sounds on two MOD channels, which gives its block the "#repeat 2". Lines end in CR
// LF, and the comparison covers every byte.
TEST(TanvexProgram, SourceFileHoldsOneBlockPerPlayedInstrument) {
  testing_support::ScratchDir scratch;
  const std::string dir = scratch.Path().string();
  scratch.Write("TUNE.MOD", ExampleModule());
  const ProcessResult result = Tanvex(scratch, {"-s", "TUNE"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.substr(result.out.size() - 18), "Writing .QNO file\n");
  const std::string expected =
      "midifile(\"" + dir +
      "/TUNE.MID\");\r\n"
      "midivoice([0],[0]) {\r\n"
      "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES, midi(NOTE_OFF_VEL)));\r\n"
      "\tmod = midi(NOTE_ON_PITCH, pitch(8000, 130.8128));\r\n"
      "\tsampl = midi(NOTE_ON_RESET, sample(\"TUNE.1\", mod, 1, 1))[1];\r\n"
      "\tout = sampl*vel;\r\n"
      "\tadd = add + out\r\n"
      "};\r\n"
      "midivoice([1],[1]) {\r\n"
      "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES, midi(NOTE_OFF_VEL)));\r\n"
      "\tmod = midi(NOTE_ON_PITCH, pitch(8000, 130.8128));\r\n"
      "\tsampl = midi(NOTE_ON_RESET, sample(\"TUNE.2\", mod, 1, 1))[1];\r\n"
      "\tout = sampl*vel;\r\n"
      "\tadd = add + out\r\n"
      "};\r\n"
      "#repeat 2\r\n"
      "midivoice([2],[2]) {\r\n"
      "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES, midi(NOTE_OFF_VEL)));\r\n"
      "\tmod = midi(NOTE_ON_PITCH, pitch(8000, 130.8128));\r\n"
      "\tsampl = midi(NOTE_ON_RESET, sample(\"TUNE.3\", mod, 1, 1, 2000))[1];\r\n"
      "\tout = sampl*vel;\r\n"
      "\tadd = add + out\r\n"
      "};\r\n"
      "#enddef\r\n";
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.QNO")), expected);
  // Lengths in the module are in words: 100 words make 200 bytes here, and 200 words make 400 in
  // the next file.
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.1")).size(), 200u);
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.2")).size(), 400u);
  const std::string third = ReadWholeFile(scratch.File("TUNE.3"));
  // The whole looping sample, then its loop's first byte (at 2000) once more.
  ASSERT_EQ(third.size(), 8001u);
  for (std::size_t j = 0; j < 8000; ++j) {
    // An assert and not an expect, so that a shifted sample stops at the first wrong byte and does
    // not report thousands.
    ASSERT_EQ(static_cast<std::uint8_t>(third[j]), ModuleBuilder::SampleByte(3, j)) << j;
  }
  EXPECT_EQ(static_cast<std::uint8_t>(third.back()), ModuleBuilder::SampleByte(3, 2000));
  EXPECT_FALSE(std::filesystem::exists(scratch.File("TUNE.4")));

  // A second run leaves the samples of the first in place.
  scratch.Write("TUNE.1", "edited by the user");
  // The source file is written anew while existing sample files are kept, so edits to a sample
  // survive. With -o the block of instrument 3 is no longer repeated.
  ASSERT_EQ(Tanvex(scratch, {"-s", "-o", "TUNE"}).status, 0);
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.1")), "edited by the user");
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.QNO")).find("#repeat"), std::string::npos);
}

TEST(TanvexProgram, SampleDirectoryPrefixesSampleNames) {
  testing_support::ScratchDir scratch;
  scratch.Write("TUNE.MOD", ExampleModule());
  std::filesystem::create_directory(scratch.Path() / "raw");
  // The file bears the name of instrument 3. The program then refers to it in the source and
  // writes no TUNE.3.
  scratch.Write("raw/strings", "the user's strings");
  // Two options share one argument: -s, then -n with the rest, "raw", as its folder.
  const ProcessResult result = Tanvex(scratch, {"-snraw", "TUNE"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string source = ReadWholeFile(scratch.File("TUNE.QNO"));
  const std::string raw = scratch.File("raw") + "/";
  EXPECT_NE(source.find("sample(\"" + raw + "TUNE.1\""), std::string::npos) << source;
  EXPECT_NE(source.find("sample(\"" + raw + "strings\", mod, 1, 1, 2000)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(raw + "TUNE.2"));
  EXPECT_FALSE(std::filesystem::exists(raw + "TUNE.3"));

  // The sample folder is not created on demand; the error names the full path of the first sample.
  const ProcessResult missing = Tanvex(scratch, {"-s", "-nmissing", "TUNE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(scratch.File("missing") + "/TUNE.1"), std::string::npos)
      << missing.err;
}

// The expected figures of one real module, checked against what the reader finds.
struct FixtureFacts {
  std::string file;
  int instruments;
  int orderLength;
  int patterns;
  // The listing has five lines besides one for each of these.
  int samples;  // instruments with a sample
};

class FixtureModules : public testing::TestWithParam<FixtureFacts> {};

// Every sounding note of a track is ended by a velocity-0 note-on of the same key.
void ExpectNotesEnd(const EventTrack& track, std::size_t index) {
  // Counts the starts for each pair of channel and key, as the same key may sound on two channels
  // at once.
  std::map<std::pair<int, int>, int> sounding;
  for (const TrackEvent& event : track) {
    if (event.status != kNoteOn) continue;
    // The low seven bits of data are the key and the bits from 8 up the velocity: 0x403C is key 60
    // with velocity 64.
    const auto key = std::make_pair(int(event.channel), int(event.data & 0x7F));
    if ((event.data >> 8) != 0) {
      ++sounding[key];
    } else {
      // A single velocity 0 ends the key however often it was started, so the entry is erased and
      // not counted down.
      sounding.erase(key);
    }
  }
  EXPECT_TRUE(sounding.empty()) << "track " << index << " leaves notes sounding";
}

// Converts the module twice, in-process and through the executable. The in-process result supplies
// the tracks, the instrument table and the progress text against which the program's files and
// output are checked.
TEST_P(FixtureModules, ConvertToWellFormedFiles) {
  SKIP_WITHOUT_FIXTURES();
  const FixtureFacts& facts = GetParam();
  const std::string path = testing_support::FixturePath("mod/" + facts.file).string();
  testing_support::ScratchDir scratch;

  auto converted = tanvex_test::ConvertFile(path);
  ASSERT_TRUE(converted);
  const Module& module = converted->module;
  EXPECT_EQ(module.instrumentCount, facts.instruments);
  EXPECT_EQ(module.orderLength, facts.orderLength);
  EXPECT_EQ(module.patternCount, facts.patterns);
  std::ostringstream listing;
  ListModuleInfo(module, listing);
  const std::string lines = listing.str();
  // A module without samples, as the one listed with 0, still gives the five fixed lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5 + facts.samples);

  const ProcessResult result = Tanvex(scratch, {"-s", path});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string base = std::filesystem::path(facts.file).stem().string();
  // The progress marks depend on the module, so they come from the in-process conversion.
  EXPECT_EQ(result.out, Banner() + "Reading .MOD file \"" + path + "\"\nConverting " +
                            converted->progress + "\nWriting .MID file \"" +
                            scratch.File(base + ".MID") + "\"\nWriting .QNO file\n");

  for (std::size_t t = 0; t < converted->Tracks().size(); ++t) {
    ExpectNotesEnd(converted->Tracks()[t], t);
  }

  const std::string source = ReadWholeFile(scratch.File(base + ".QNO"));
  int blocks = 0;
  for (int i = 1; i <= module.instrumentCount; ++i) {
    const std::string sample = scratch.File(base + "." + std::to_string(i));
    // A sample file needs both a played instrument and sample data. An instrument that is played
    // but empty gets neither a file nor a voice.
    const bool expected = converted->table.entries[i].used && module.instruments[i].length > 0;
    EXPECT_EQ(std::filesystem::exists(sample), expected) << i;
    if (!expected) continue;
    ++blocks;
    const std::string data = ReadWholeFile(sample);
    // The whole sample, or up to the loop end of a looping instrument and then the loop's
    // first byte once more (sample_loop_test.cpp).
    const std::string moduleBytes = ReadWholeFile(path);
    std::string expectedData =
        moduleBytes.substr(module.sampleOffsets[i], SampleFileBytes(module.instruments[i]));
    // The repeated offset counts from the start of the sample, so the sample's place in the module
    // is added. In ExampleModule it would be 2000 for instrument 3.
    if (const auto repeated = RepeatedLoopByte(module.instruments[i])) {
      expectedData += moduleBytes[module.sampleOffsets[i] + *repeated];
    }
    EXPECT_EQ(data, expectedData) << i;
  }
  std::size_t voices = 0;
  // Each search starts one character after the last hit; starting at the hit itself would find it
  // again without end.
  for (std::size_t at = source.find("midivoice("); at != std::string::npos;
       at = source.find("midivoice(", at + 1)) {
    ++voices;
  }
  EXPECT_EQ(voices, static_cast<std::size_t>(blocks));

  std::string dump;
  MIDO_DUMP(scratch, scratch.File(base + ".MID"), dump);
  // The dump holds the events read back from the written file, so this covers the MIDI writer as
  // well as the conversion.
  EXPECT_EQ(dump, tanvex_test::ExpectedDump(converted->Tracks()));
}

INSTANTIATE_TEST_SUITE_P(
    Real, FixtureModules,
    testing::Values(FixtureFacts{"freedroid-data--android-commando_hiscore.mod", 31, 6, 5, 5},
                    FixtureFacts{"freedroid-data--AnarchyMenu1.mod", 31, 17, 11, 14},
                    FixtureFacts{"bugsquish--corpses.mod", 31, 14, 8, 12},
                    FixtureFacts{"tecnoballz-data--high-score.mod", 31, 9, 4, 4},
                    // 5 real samples and 10 placeholders of one word, which are listed too.
                    FixtureFacts{"libxmp-testdata--super_ski_2_special.mod", 15, 2, 2, 15},
                    FixtureFacts{"libxmp-testdata--pennylane.mod", 15, 2, 2, 6},
                    FixtureFacts{"libxmp-testdata--fin-nv1.mod", 15, 4, 4, 6},
                    FixtureFacts{"libxmp-testdata--oxygene2.mod", 15, 25, 17, 7},
                    FixtureFacts{"libxmp-testdata--zob-the-zob.mod", 31, 29, 6, 0},
                    FixtureFacts{"libxmp-testdata--cant.mod", 15, 34, 19, 15}),
    [](const testing::TestParamInfo<FixtureFacts>& info) {
      // Test names may not contain characters such as '-', so those become '_':
      // "tecnoballz-data--high-score" turns into "tecnoballz_data__high_score". The names must
      // stay distinct after this, as the framework rejects duplicates.
      std::string name = std::filesystem::path(info.param.file).stem().string();
      for (char& c : name) {
        // isalnum is undefined for negative values, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace tanvex
