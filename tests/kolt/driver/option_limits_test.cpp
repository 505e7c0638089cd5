#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// The exit status of timeout(1) when it had to end the program.
constexpr int kTimedOut = 124;
constexpr int kUsage = 2;

constexpr const char* kProgram = "{ outfile(\"out.raw\", 22050, 1, 1, 0.5) }\n";
constexpr const char* kUsageLine = "USAGE:  KOLT [options] filename [options]";
constexpr const char* kBlockLengthInvalid =
    "Error: Block length invalid: -l takes 1 to 134217719 sample frames\n";

struct OptionCase {
  std::vector<std::string> options;  // before the source file
  int status;
  const char* error;  // the whole of standard error, for a usage error; else nullptr
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  for (const std::string& option : c.options) *out << option << ' ';
}

ProcessResult RunWith(const ScratchDir& dir, const OptionCase& c) {
  std::vector<std::string> arguments = {"20", KOLT_EXECUTABLE};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.push_back("p.qno");
  return RunProcess("timeout", arguments, dir.Path().string());
}

// Numbers of the command line at and beyond their limits, through the program. A block length
// that reads as 0 would make a run of blocks that never end; -q and -t read such text as 0.
const OptionCase kCases[] = {
    {{"-l0", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-lx", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l-1", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l4096x", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l134217720", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l2147483648", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l99999999999", "--seconds=0.01"}, kUsage, kBlockLengthInvalid},
    {{"-l1", "--seconds=0.01"}, 0, nullptr},
    {{"/L 256", "--seconds=0.01"}, 0, nullptr},
    {{"-q2", "--seconds=0.01"}, kUsage, "Error: Quality level invalid\n"},
    {{"-q-1", "--seconds=0.01"}, kUsage, "Error: Quality level invalid\n"},
    {{"-qx", "--seconds=0.01"}, 0, nullptr},
    {{"-q1", "--seconds=0.01"}, 0, nullptr},
    {{"-tx", "--seconds=0.01"}, 0, nullptr},
    {{"-t1e60", "--seconds=0.01"}, 0, nullptr},
    {{"-t-5", "--seconds=0.01"}, 0, nullptr},
    {{"--seconds=0"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=-1"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=inf"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=nan"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=1e400"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=1e-400"}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds="}, kUsage, "Error: --seconds needs a number of seconds above 0\n"},
    {{"--seconds=1e-300"}, 0, nullptr},
};

class OptionLimits : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionLimits, GiveTheExitStatusAndTheMessage) {
  const OptionCase& c = GetParam();
  ScratchDir dir;
  dir.Write("p.qno", kProgram);
  const ProcessResult run = RunWith(dir, c);
  ASSERT_NE(run.status, kTimedOut) << "the run never ended";
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.error) {
    EXPECT_EQ(run.err, c.error);
    EXPECT_NE(run.out.find(kUsageLine), std::string::npos) << "the usage text follows";
    EXPECT_EQ(run.out.find("Preprocessing"), std::string::npos) << "nothing is compiled";
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.raw")));
  } else {
    EXPECT_EQ(run.out.find(kUsageLine), std::string::npos) << run.out;
    EXPECT_FALSE(testing_support::ReadWholeFile(dir.File("out.raw")).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionLimits, testing::ValuesIn(kCases));

// The length is a number of frames: a run writes whole blocks up to the first one past its
// --seconds.
TEST(BlockLength, CountsSampleFrames) {
  const struct {
    const char* option;
    std::size_t bytes;  // 16-bit stereo frames of 0.01 seconds at 22050 Hz, in whole blocks
  } cases[] = {{"-l1", 4u * 221}, {"-l100", 4u * 300}, {"-l1000", 4u * 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ScratchDir dir;
    dir.Write("p.qno", "{ outfile(\"out.raw\", 22050, 2, 2, 0.5, -0.5) }\n");
    const ProcessResult run = RunProcess(
        "timeout", {"20", KOLT_EXECUTABLE, c.option, "--seconds=0.01", "p.qno"}, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing_support::ReadWholeFile(dir.File("out.raw")).size(), c.bytes);
  }
}

// The longest block is taken: a program that fails to compile shows that the command line
// was usable without running a block of that size.
TEST(BlockLength, TheLongestIsUsable) {
  ScratchDir dir;
  dir.Write("p.qno", "{ outfile(\"out.raw\", 22050, 1, 1, nosuchname) }\n");
  for (const char* option : {"-l134217719", "-l 134217719", "/L+134217719"}) {
    SCOPED_TRACE(option);
    const ProcessResult run = RunProcess(KOLT_EXECUTABLE, {option, "p.qno"}, dir.Path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Unknown identifier"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(kUsageLine), std::string::npos) << run.out;
  }
}

}  // namespace
