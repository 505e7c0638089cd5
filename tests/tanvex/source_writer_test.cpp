/*
 * Tests the text and the sample files that go with a generated source. The first half checks
 * number formatting and the lines of InstrumentBlock, built from small setups and headers made in
 * memory. The second half builds a module file, reads its headers with ReadModule and lets
 * WriteSampleFile copy sample data through OutputFiles. It shows which name each sample gets, when
 * a file of the user is taken instead, and that a failed write leaves nothing behind.
 */
#include "tanvex/source_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/module_reader.h"
#include "tanvex/tanvex_error.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using tanvex_test::ModuleBuilder;
using Lines = std::vector<std::string>;

TEST(FormatNumber, DropsTrailingZerosAndPoint) {
  // Rounding comes before trimming: 2.9996 with 3 digits becomes 3.000 and then "3". A small
  // negative number must not leave "-0", and 100 with no decimals must keep its own zeros.
  const struct {
    double x;
    int digits;
    std::string text;
  } cases[] = {
      {130.8128, 4, "130.8128"}, {8000, 4, "8000"},       {0.5, 3, "0.5"},        {1, 3, "1"},
      {0.75, 3, "0.75"},         {65.4064, 4, "65.4064"}, {16000, 4, "16000"},    {0.0004, 3, "0"},
      {2.9996, 3, "3"},          {-0.0001, 3, "0"},       {0.12345, 4, "0.1235"}, {100, 0, "100"},
      {261.62558, 4, "261.6256"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.x, c.digits), c.text) << c.x;
}

// Two voices make the block start with "#repeat 2" and end with "#enddef". The fields not set here
// keep their defaults, which the variations below change one or a few at a time.
InstrumentSetup Entry(int channel, int program) {
  InstrumentSetup entry;
  entry.channel = static_cast<std::uint8_t>(channel);
  entry.program = static_cast<std::uint8_t>(program);
  entry.voices = 2;
  entry.used = true;
  return entry;
}

// All three values count words of two bytes, as in the module.
InstrumentHeader Header(std::uint16_t length, std::uint16_t loopStart, std::uint16_t loopLength) {
  InstrumentHeader header;
  header.length = length;
  header.loopStart = loopStart;
  header.loopLength = loopLength;
  return header;
}

TEST(InstrumentBlock, ExampleInstrumentGivesNineLines) {
  // The loop start of 1000 words appears as 2000 bytes in the sample call. The loop ends at 1000 +
  // 3000 = 4000 words, exactly the end of the sample.
  EXPECT_EQ(InstrumentBlock(Entry(2, 2), Header(4000, 1000, 3000), "TUNE.3"),
            (Lines{"#repeat 2", "midivoice([2],[2]) {",
                   "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES, midi(NOTE_OFF_VEL)));",
                   "\tmod = midi(NOTE_ON_PITCH, pitch(8000, 130.8128));",
                   "\tsampl = midi(NOTE_ON_RESET, sample(\"TUNE.3\", mod, 1, 1, 2000))[1];",
                   "\tout = sampl*vel;", "\tadd = add + out", "};", "#enddef"}));
}

TEST(InstrumentBlock, VariationsChangeTheirLines) {
  const InstrumentHeader looped = Header(4000, 1000, 3000);
  const InstrumentSetup base = Entry(2, 2);
  // Each case compares a slice of the block: index is the position of the first expected line,
  // counted from 0 with "#repeat 2" included.
  const struct {
    std::string what;
    InstrumentSetup entry;
    InstrumentHeader header;
    std::size_t index;
    Lines lines;
  } cases[] = {
      {"pan -0.5",
       [&] {
         // The factors are (1 - pan) / 2 on the left and (1 + pan) / 2 on the right, here 0.75 and
         // 0.25. Two lines replace the single "add" line, which moves "};" down by one.
         auto e = base;
         e.pan = -0.5;
         return e;
       }(),
       looped,
       6,
       {"\tladd = ladd + out*0.75;", "\tradd = radd + out*0.25", "};"}},
      {"pan 1",
       [&] {
         auto e = base;
         e.pan = 1;
         return e;
       }(),
       looped,
       6,
       {"\tladd = ladd + out*0;", "\tradd = radd + out*1"}},
      {"fixed note with transposition",
       [&] {
         // A fixed note adds a third list to midivoice, and the transposition leaves that 36 as it
         // is.
         auto e = base;
         e.note = 36;
         e.program = 127;
         e.transpose = 12;
         return e;
       }(),
       looped,
       1,
       {"midivoice([2],[127],[36]) {"}},
      {"fixed note pitch",
       [&] {
         // With a fixed note the pitch no longer follows the key, so the transposition goes into
         // the rate: 8000 * 2^(12/12) = 16000.
         auto e = base;
         e.note = 36;
         e.transpose = 12;
         return e;
       }(),
       looped,
       3,
       {"\tmod = pitch(16000);"}},
      {"transposed down an octave",
       [&] {
         // With a played note the rate stays 8000 and the reference frequency moves instead:
         // 130.8128 / 2 = 65.4064.
         auto e = base;
         e.transpose = -12;
         return e;
       }(),
       looped,
       3,
       {"\tmod = midi(NOTE_ON_PITCH, pitch(8000, 65.4064));"}},
      {"transposed up a fifth",
       [&] {
         // Seven semitones up give 130.8128 * 2^(7/12) = 195.9977.
         auto e = base;
         e.transpose = 7;
         return e;
       }(),
       looped,
       3,
       {"\tmod = midi(NOTE_ON_PITCH, pitch(8000, 195.9977));"}},
      {"persistent",
       [&] {
         // A persistent instrument loses the NOTE_OFF_VEL term, while velocity and channel
         // pressure remain.
         auto e = base;
         e.persist = true;
         return e;
       }(),
       looped,
       2,
       {"\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES));"}},
      {"no loop of one word",
       base,
       Header(4000, 1000, 1),
       4,
       {"\tsampl = midi(NOTE_ON_RESET, sample(\"S\", mod, 1, 1))[1];"}},
      {"loop start past the end",
       base,
       Header(4000, 4000, 100),
       4,
       {"\tsampl = midi(NOTE_ON_RESET, sample(\"S\", mod, 1, 1))[1];"}},
      {"loop from the start",
       base,
       Header(10, 0, 10),
       4,
       {"\tsampl = midi(NOTE_ON_RESET, sample(\"S\", mod, 1, 1, 0))[1];"}},
  };
  for (const auto& c : cases) {
    const Lines block = InstrumentBlock(c.entry, c.header, "S");
    // The slice below is taken with iterators, so a block that is too short must stop the test
    // before they run past its end.
    ASSERT_GE(block.size(), c.index + c.lines.size()) << c.what;
    EXPECT_EQ(Lines(block.begin() + c.index, block.begin() + c.index + c.lines.size()), c.lines)
        << c.what;
  }
}

TEST(InstrumentBlock, OneVoiceHasNoRepeat) {
  // Zero voices are treated like one. Without "#repeat" and "#enddef" the nine lines shrink to
  // seven.
  for (int voices : {0, 1}) {
    InstrumentSetup entry = Entry(0, 0);
    entry.voices = static_cast<std::uint8_t>(voices);
    const Lines block = InstrumentBlock(entry, Header(10, 0, 0), "S");
    ASSERT_EQ(block.size(), 7u);
    EXPECT_EQ(block.front(), "midivoice([0],[0]) {");
    EXPECT_EQ(block.back(), "};");
  }
}

// The names come from the module and may be used as file names and inside quoted text, so slashes,
// quotes and control characters are refused. Spaces, even trailing ones, are allowed.
TEST(UsableAsSampleName, RefusesNamesThatLeaveTheFolderOrBreakTheText) {
  const struct {
    std::string name;
    bool usable;
  } cases[] = {{"snare.raw", true},   {"Kick Drum  ", true},  {"", false},
               {"../x", false},       {"a/b", false},         {"/etc/passwd", false},
               {"say \"hi\"", false}, {"line\nbreak", false}, {"tab\there", false},
               {"..", true}};
  for (const auto& c : cases) EXPECT_EQ(UsableAsSampleName(c.name), c.usable) << c.name;
}

// Each instrument serves a different case: 1 has a name the user may have a file for, 2 a name
// that leads out of the folder, 3 the name of a folder, and 4 no name and the last sample data in
// the module.
class SampleFiles : public testing::Test {
 protected:
  void SetUp() override {
    modulePath_ = scratch_.Write("TUNE.MOD", ModuleBuilder()
                                                 .Instrument(1, "snare.raw", 50, 64)
                                                 .Instrument(2, "../outside", 20, 64)
                                                 .Instrument(3, "folder", 4000, 64)
                                                 .Instrument(4, "", 7, 64)
                                                 .Bytes());
    // Only the headers are needed from here on; WriteSampleFile goes back to the module file for
    // the sample bytes. A test can therefore shorten that file after this point.
    ASSERT_EQ(ReadModule(module_, modulePath_, 0), 0);
    std::filesystem::create_directory(scratch_.Path() / "samples");
    settings_.sourcePath = modulePath_;
    settings_.sampleDirectory = scratch_.File("samples") + "/";
  }

  // Writes the sample file of one instrument as a run does, committed when it succeeds.
  std::string Write(int instrument) {
    // A new OutputFiles for each call means that an exception skips Commit and the destructor
    // removes the part.
    OutputFiles outputs;
    const std::string name = WriteSampleFile(settings_, module_, instrument, outputs);
    outputs.Commit();
    return name;
  }

  std::string Sample(const std::string& name) const {
    return testing_support::ReadWholeFile(settings_.sampleDirectory + name);
  }

  // Rebuilds the bytes that ModuleBuilder put into the module, two for each word of length.
  std::string Expected(int instrument) const {
    std::string bytes;
    for (std::size_t j = 0; j < module_.instruments[instrument].length * 2u; ++j) {
      bytes += static_cast<char>(ModuleBuilder::SampleByte(instrument, j));
    }
    return bytes;
  }

  testing_support::ScratchDir scratch_;
  std::string modulePath_;
  Module module_;
  RunSettings settings_;
};

TEST_F(SampleFiles, AreCopiedFromTheModule) {
  // The name is made from the module's name without its extension and the instrument number.
  // Instrument 3 has 4000 words, hence 8000 bytes.
  EXPECT_EQ(Write(3), settings_.sampleDirectory + "TUNE.3");
  EXPECT_EQ(Sample("TUNE.3").size(), 8000u);
  EXPECT_EQ(Sample("TUNE.3"), Expected(3));
  EXPECT_EQ(Write(4), settings_.sampleDirectory + "TUNE.4");
  EXPECT_EQ(Sample("TUNE.4"), Expected(4));
}

TEST_F(SampleFiles, AreNeverOverwritten) {
  // The existing file is kept, yet its name is still returned, so the source can refer to it.
  scratch_.Write("samples/TUNE.3", "mine");
  EXPECT_EQ(Write(3), settings_.sampleDirectory + "TUNE.3");
  EXPECT_EQ(Sample("TUNE.3"), "mine");
  // A dangling link is not followed to create a file elsewhere.
  std::filesystem::create_symlink(scratch_.File("elsewhere"), scratch_.File("samples/TUNE.4"));
  EXPECT_THROW(Write(4), TanvexError);
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("elsewhere")));
}

TEST_F(SampleFiles, TheUsersFileUnderTheInstrumentNameIsUsed) {
  scratch_.Write("samples/snare.raw", "user's snare");
  // The user's file is taken only because it exists in the sample folder. The returned name then
  // points to it and no TUNE.1 is written.
  EXPECT_EQ(Write(1), settings_.sampleDirectory + "snare.raw");
  EXPECT_EQ(Sample("snare.raw"), "user's snare");
  EXPECT_FALSE(std::filesystem::exists(settings_.sampleDirectory + "TUNE.1"));
}

TEST_F(SampleFiles, InstrumentNamesCannotPointElsewhere) {
  // Seen from samples/, "../outside" is this very file. It exists, so only the check of the name
  // prevents its use. The folder created next also exists, but it is not a file that could serve
  // as a sample.
  scratch_.Write("outside", "not a sample");
  std::filesystem::create_directory(scratch_.Path() / "samples" / "folder");
  EXPECT_EQ(Write(2), settings_.sampleDirectory + "TUNE.2");
  EXPECT_EQ(Sample("TUNE.2"), Expected(2));
  EXPECT_EQ(Write(3), settings_.sampleDirectory + "TUNE.3");
  EXPECT_EQ(Sample("TUNE.3"), Expected(3));
}

TEST_F(SampleFiles, MissingSampleDataFailsAndLeavesNoFile) {
  const std::string bytes = testing_support::ReadWholeFile(modulePath_);
  // Instrument 4 has 7 words, or 14 bytes, at the end of the module. Cutting 10 leaves 4 of them,
  // while the header read in SetUp still asks for 14.
  scratch_.Write("TUNE.MOD", bytes.substr(0, bytes.size() - 10));
  try {
    Write(4);
    FAIL();
  } catch (const TanvexError& error) {
    EXPECT_NE(std::string(error.what()).find("TUNE.4"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(settings_.sampleDirectory + "TUNE.4"));
  // The part has to be gone as well, since the copy fails after the output was registered.
  EXPECT_FALSE(std::filesystem::exists(settings_.sampleDirectory + "TUNE.4.part"));
}

TEST_F(SampleFiles, UnwritableFolderIsReportedWithTheName) {
  // Permission bits do not stop root, so removing write permission would make the test fail there;
  // /proc refuses new files for root too.
  if (::geteuid() == 0) {
    settings_.sampleDirectory = "/proc/";  // not writable even for root
  } else {
    ::chmod(settings_.sampleDirectory.c_str(), 0500);
  }
  try {
    Write(3);
    FAIL();
  } catch (const TanvexError& error) {
    // The message must hold the full path of the final name, whichever folder was chosen above.
    EXPECT_NE(std::string(error.what()).find(settings_.sampleDirectory + "TUNE.3"),
              std::string::npos)
        << error.what();
  }
  ::chmod(scratch_.File("samples").c_str(), 0700);
}

}  // namespace
}  // namespace tanvex
