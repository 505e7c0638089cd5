#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kolt/base/run_settings.h"
#include "kolt/driver/command_line.h"
#include "kolt/driver/long_options.h"
#include "kolt/driver/program_texts.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `kolt --help`.
std::vector<std::string> HelpLines() {
  ScratchDir dir;
  const ProcessResult run = RunProcess(KOLT_EXECUTABLE, {"--help"}, dir.Path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return Lines(run.out);
}

// The line of `lines` that starts with `start`, or empty.
std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.compare(0, start.size(), start) == 0) return line;
  }
  return {};
}

TEST(Help, StartsWithTheBannerAndTheWholeUsageText) {
  const std::vector<std::string> lines = HelpLines();
  const std::vector<std::string>& usage = kolt::UsageLines();
  ASSERT_GT(lines.size(), usage.size() + 1);
  EXPECT_EQ(lines[0], kolt::BannerLine());
  for (std::size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(lines[i + 1], usage[i]) << i;
}

// Every long option of the program, each with a line that says how it is written and what it
// does (two blanks between, as in the usage text), within 80 columns.
TEST(Help, ListsEveryLongOption) {
  const std::vector<std::string> lines = HelpLines();
  const char* const known[] = {"--render=FILE.wav", "--input=FILE.wav", "--seconds=T",
                               "--interpret",       "--list-devices",   "--help",
                               "--version"};
  for (const char* spelling : known) {
    const std::string line = LineStartingWith(lines, std::string(spelling) + "  ");
    EXPECT_FALSE(line.empty()) << spelling;
  }
  for (const kolt::LongOption& option : kolt::LongOptions()) {
    std::string spelling = option.name;
    if (option.valueName) spelling += std::string("=") + option.valueName;
    const std::string line = LineStartingWith(lines, spelling + "  ");
    ASSERT_FALSE(line.empty()) << spelling;
    EXPECT_NE(line.find(option.help), std::string::npos) << line;
  }
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

// Each option that --help shows is one the command line takes, with the value it names.
TEST(Help, ShowsOnlyOptionsTheCommandLineTakes) {
  std::size_t shown = 0;
  for (const std::string& line : HelpLines()) {
    if (line.rfind("--", 0) != 0) continue;
    ++shown;
    const std::string spelling = line.substr(0, line.find("  "));
    kolt::RunSettings settings;
    const std::string problem = kolt::ParseCommandLine({spelling, "x"}, settings).error;
    EXPECT_EQ(problem.find("Unknown option"), std::string::npos) << spelling << ": " << problem;
  }
  EXPECT_EQ(shown, kolt::LongOptions().size());
  kolt::RunSettings settings;
  EXPECT_EQ(kolt::ParseCommandLine({"--no-such-option", "x"}, settings).error,
            "Unknown option --no-such-option");
}

// The notes under the options: where the folders come from (the usage text's "set
// KOLT_INCLUDE" names no variable that is read) and the range of -l.
TEST(Help, SaysWhereTheFoldersAndTheBlockLengthComeFrom) {
  const std::vector<std::string> lines = HelpLines();
  const std::string folders = LineStartingWith(lines, "Include and sample folders");
  EXPECT_NE(folders.find("-i and -s"), std::string::npos) << folders;
  EXPECT_NE(folders.find("kolt.INI"), std::string::npos) << folders;
  const std::string blocks = LineStartingWith(lines, "Buffer size");
  EXPECT_NE(blocks.find("sample frames, 1 to 134217719"), std::string::npos) << blocks;
}

}  // namespace
