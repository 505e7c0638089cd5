#include <gtest/gtest.h>

#include <string>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// The exit status of timeout(1) when it had to end the program.
constexpr int kTimedOut = 124;

// -l takes any number, and one that is not a number reads as 0; a block of no frames never
// moves the run on, so such a run would never cover its --seconds. It is refused before the
// first block instead.
TEST(BlockLength, ABlockOfNoFramesEndsTheRunAtOnce) {
  ScratchDir dir;
  dir.Write("p.qno", "{ outfile(\"out.raw\", 22050, 2, 1, 0.5) }\n");
  for (const char* option : {"-l0", "-lx", "-l-1"}) {
    SCOPED_TRACE(option);
    const ProcessResult run = RunProcess(
        "timeout", {"20", KOLT_EXECUTABLE, option, "--seconds=0.01", "p.qno"}, dir.Path());
    ASSERT_NE(run.status, kTimedOut) << "the run never ended";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Invalid parameter passed at line 1"), std::string::npos) << run.err;
    EXPECT_EQ(testing_support::ReadWholeFile(dir.File("out.raw")), "");
  }
  const ProcessResult run =
      RunProcess("timeout", {"20", KOLT_EXECUTABLE, "-l1", "--seconds=0.01", "p.qno"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File("out.raw")).size(), 2u * 221)
      << "one frame a block, up to the first block past 0.01 seconds";
}

}  // namespace
