#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/module_reader.h"
#include "tanvex/output_files.h"
#include "tanvex/source_writer.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using tanvex_test::ModuleBuilder;
using testing_support::ReadWholeFile;

// The loop argument of the sample(...) call in an instrument's block, or "" without one.
std::string LoopArgument(const std::vector<std::string>& block, const std::string& sampleName) {
  const std::string call = "sample(\"" + sampleName + "\", mod, 1, 1";
  for (const std::string& line : block) {
    const std::size_t at = line.find(call);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + call.size());
    if (rest.rfind(", ", 0) != 0) return "";
    return rest.substr(2, rest.find(')') - 2);
  }
  ADD_FAILURE() << "no sample call for " << sampleName;
  return "";
}

// A sample file of mono 8-bit data ends playback, and loops back, at its length - 1 (KOLT's end
// threshold); a loop argument at or beyond it is a "Range error" there. With the repeated loop
// byte, that threshold is the loop end itself.
void ExpectLoopFitsTheFile(const std::string& loop, std::size_t fileBytes,
                           const std::string& what) {
  if (loop.empty()) return;
  EXPECT_LT(std::stoul(loop), fileBytes - 1) << what;
}

TEST(SampleLoop, AFileEndsAtTheLoopEndOfALoopingInstrument) {
  // Lengths in words, as the module holds them; the file and the loop argument in bytes.
  const struct {
    std::string what;
    std::uint16_t length, loopStart, loopLength;
    std::uint32_t fileBytes;
    std::string loop;
  } cases[] = {
      {"no loop", 100, 0, 0, 200, ""},
      {"a loop of one word is none", 100, 10, 1, 200, ""},
      {"a loop starting at the end is none", 100, 100, 20, 200, ""},
      {"a loop ending early", 100, 10, 30, 80, "20"},
      {"a loop of two words from the start", 100, 0, 2, 4, "0"},
      {"a loop ending one word before the end", 100, 10, 89, 198, "20"},
      {"a loop reaching the end", 100, 10, 90, 200, "20"},
      {"a loop running past the end", 100, 60, 90, 200, "120"},
      {"a loop of the last two words", 100, 98, 2, 200, "196"},
      {"a loop ending early in a long sample", 65535, 30000, 30000, 120000, "60000"},
      {"a loop end beyond 16 bits", 65535, 40000, 30000, 131070, "80000"},
  };
  for (const auto& c : cases) {
    testing_support::ScratchDir scratch;
    const std::string path =
        scratch.Write("TUNE.MOD", ModuleBuilder()
                                      .Instrument(1, "", 7, 64)
                                      .Instrument(2, "", c.length, 64, c.loopStart, c.loopLength)
                                      .Bytes());
    Module module;
    ASSERT_EQ(ReadModule(module, path, 0), 0) << c.what;
    RunSettings settings;
    settings.sourcePath = path;
    settings.sampleDirectory = scratch.Path().string() + "/";

    EXPECT_EQ(SampleFileBytes(module.instruments[2]), c.fileBytes) << c.what;
    OutputFiles outputs;
    const std::string name = WriteSampleFile(settings, module, 2, outputs);
    outputs.Commit();
    const std::string file = ReadWholeFile(name);
    // A looping instrument's file holds its loop's first byte once more at the end.
    const bool loops = !c.loop.empty();
    ASSERT_EQ(file.size(), c.fileBytes + (loops ? 1 : 0)) << c.what;
    bool same = true;
    for (std::size_t j = 0; j < c.fileBytes && same; ++j) {
      same = static_cast<std::uint8_t>(file[j]) == ModuleBuilder::SampleByte(2, j);
    }
    EXPECT_TRUE(same) << c.what << ": the file is the start of the module's sample";
    if (loops) {
      EXPECT_EQ(static_cast<std::uint8_t>(file.back()),
                ModuleBuilder::SampleByte(2, 2u * c.loopStart))
          << c.what << ": the loop's first byte follows its end";
    }

    InstrumentSetup entry;
    entry.used = true;
    const std::string loop =
        LoopArgument(InstrumentBlock(entry, module.instruments[2], name), name);
    EXPECT_EQ(loop, c.loop) << c.what;
    ExpectLoopFitsTheFile(loop, file.size(), c.what);
  }
}

TEST(SampleLoop, AFixtureModuleWithLoopsEndingEarlyGetsShortSampleFiles) {
  SKIP_WITHOUT_FIXTURES();
  const std::string fixture = testing_support::FixturePath("mod/bugsquish--corpses.mod").string();
  testing_support::ScratchDir scratch;
  const std::string module = ReadWholeFile(fixture);
  scratch.Write("tune.mod", module);
  const testing_support::ProcessResult result =
      testing_support::RunProcess(TANVEX_EXECUTABLE, {"-s", "tune.mod"}, scratch.Path().string());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string source = ReadWholeFile(scratch.File("tune.QNO"));

  Module read;
  ASSERT_EQ(ReadModule(read, fixture, 0), 0);
  // Its listing (tanvex -i), in bytes: instruments 3 to 9 are 32 bytes long with a loop of 16
  // that starts ever later, instrument 10's loop reaches the end, 1 and 2 have none.
  const struct {
    int instrument;
    std::size_t sampleBytes, fileBytes;
    std::string loop;
  } cases[] = {
      {1, 832, 832, ""}, {2, 776, 776, ""},  {3, 32, 18, "2"},     {4, 32, 20, "4"},
      {9, 32, 30, "14"}, {10, 32, 32, "16"}, {11, 260, 176, "48"}, {12, 130, 88, "24"},
  };
  for (const auto& c : cases) {
    const std::string name = "tune." + std::to_string(c.instrument);
    const InstrumentHeader& header = read.instruments[c.instrument];
    ASSERT_EQ(header.length * 2u, c.sampleBytes) << name;
    const std::string file = ReadWholeFile(scratch.File(name));
    const std::size_t start = read.sampleOffsets[c.instrument];
    std::string expected = module.substr(start, c.fileBytes);
    if (!c.loop.empty()) expected += module[start + 2u * header.loopStart];
    EXPECT_EQ(file, expected) << name;
    const std::string call =
        "sample(\"" + name + "\", mod, 1, 1" + (c.loop.empty() ? "" : ", " + c.loop) + "))[1];";
    EXPECT_NE(source.find(call), std::string::npos) << call;
    ExpectLoopFitsTheFile(c.loop, file.size(), name);
  }
}

}  // namespace
}  // namespace tanvex
