/*
 * Checks what a start of KOLT prints to its output and error streams and with which status it
 * ends. The Startup tests and the table call RunKolt inside this process with a captured console,
 * while the KoltProgram tests start the built executable as a child. Both ways fill a RunResult,
 * which is compared with texts put together from the banner, the usage text and the long option
 * help. The in-process tests switch the current folder of the whole process and put it back, so
 * they must not overlap within one process.
 */
#include "kolt/driver/startup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/driver/long_options.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::CapturedConsole;
using testing_support::ScratchDir;

const char kBanner[] = "KOLT version 0.93\n";
// Compared character for character, blank lines included, so a change to the program's usage text
// has to be made here as well.
const char kUsage[] =
    "\n"
    "USAGE:  KOLT [options] filename [options]\n"
    "\n"
    "-i<dirlist>     Include directories (set KOLT_INCLUDE)\n"
    "-s<dirlist>     Sample directories (set KOLT_SAMPLES)\n"
    "-m<midifile>    Designate midi file\n"
    "-t<time>        Start song at <time> seconds\n"
    "-noclip         Turn clipping off\n"
    "-karaoke        Set karaoke mode\n"
    "-q<quality>     Set quality level (0-1)\n"
    "-l<# bytes>     Set buffer size\n"
    "-d<id>          Define <ident>\n"
    "-d<id>=<value>  Define <ident> to <value>\n"
    "\n";

// What --help prints after the usage text.
std::string LongOptionHelp() {
  // The lines come from the program's own list, so a new long option needs no change here; the
  // test covers that --help prints them, not how they are worded.
  std::string text;
  for (const std::string& line : kolt::LongOptionHelpLines()) text += line + "\n";
  return text;
}

struct RunResult {
  // No expected status is -1, so a result whose status was not filled in cannot pass for a real
  // one.
  int status = -1;
  std::string output;
  std::string errors;
};

// The arguments leave out the program name. The console has to outlive the run, and its texts are
// fetched after RunKolt has returned.
RunResult RunInProcess(const std::vector<std::string>& arguments) {
  CapturedConsole captured(false);
  RunResult run;
  run.status = kolt::RunKolt(arguments, captured.Console(), std::string());
  run.output = captured.Output();
  run.errors = captured.Errors();
  return run;
}

struct StartCase {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  std::string output;
  std::string errors;
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.what;
}

// Status 2 goes with the usage text, for a command line that cannot be used; status 1 means the
// line was accepted but the source could not be opened. --version ends before x.src is looked for,
// hence no error. -d=1 has no identifier: before the file name it leads to the usage text without
// a message, after the name the run carries on.
const StartCase kStartCases[] = {
    {"no arguments: banner, then the usage text", {}, 2, std::string(kBanner) + kUsage, ""},
    {"--help", {"--help"}, 0, std::string(kBanner) + kUsage + LongOptionHelp(), ""},
    {"--version", {"--version", "x.src"}, 0, kBanner, ""},
    {"-q2 with a file name",
     {"-q2", "x.src"},
     2,
     std::string(kBanner) + kUsage,
     "Error: Quality level invalid\n"},
    {"-l0 with a file name",
     {"x.src", "-l0"},
     2,
     std::string(kBanner) + kUsage,
     "Error: Block length invalid: -l takes 1 to 134217719 sample frames\n"},
    {"an unknown long option",
     {"x.src", "--bogus"},
     2,
     std::string(kBanner) + kUsage,
     "Error: Unknown option --bogus\n"},
    {"-d=1 before the file name", {"-d=1", "x.src"}, 2, std::string(kBanner) + kUsage, ""},
    {"a source file that does not exist",
     {"x.src"},
     1,
     kBanner,
     "Could not open file \"x.src\" at line 0\n"},
    {"-d=1 after the name goes on to open the file",
     {"x.src", "-d=1"},
     1,
     kBanner,
     "Could not open file \"x.src\" at line 0\n"},
};

class StartTable : public testing::TestWithParam<StartCase> {};

TEST_P(StartTable, PrintsAndEndsWithTheStatus) {
  const StartCase& c = GetParam();
  ScratchDir dir;
  // The source names are relative; the scratch folder holds none of them.
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const RunResult run = RunInProcess(c.arguments);
  // The folder is put back before the checks, so a failing case does not affect where the next one
  // starts.
  std::filesystem::current_path(previous);
  EXPECT_EQ(run.status, c.status) << c.what;
  EXPECT_EQ(run.output, c.output) << c.what;
  EXPECT_EQ(run.errors, c.errors) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartTable, testing::ValuesIn(kStartCases));

// Runs KOLT in a scratch folder, where it writes KOLT.I.
RunResult RunInFolder(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  RunResult run = RunInProcess(arguments);
  std::filesystem::current_path(previous);
  return run;
}

// Binary mode keeps CR LF as it stands in the file. A file that cannot be opened gives an empty
// text rather than an exception.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GAIN becomes 0.5, and LEVEL, defined twice, takes the later value 2. The comment line vanishes
// and the LF line end comes out as CR LF. Options stand on both sides of the file name to show
// that either place works.
TEST(Startup, PreprocessesTheSourceIntoKoltIWithTheCommandLineDefinitions) {
  ScratchDir dir;
  const std::string source = dir.Write("song.qno", "// gain\n{ x = GAIN * LEVEL }\n");
  const RunResult run =
      RunInFolder(dir, {"-l4096", source, "-dGAIN=0.5", "-dLEVEL=1", "-dLEVEL=2", "--seconds=1"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, std::string(kBanner) + "Preprocessing file " + source +
                            "\nCompiling...\nExecuting ...\nDone.\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadFile(dir.Path() / "KOLT.I"), "{ x = 0.5 * 2 }\r\n");
}

TEST(Startup, AKoltIThatCannotBeCreatedIsCompileError12) {
  ScratchDir dir;
  const std::string source = dir.Write("song.qno", "{ }\n");
  // A folder of that name blocks the creation of the file even for a superuser, whom file
  // permissions would not stop.
  std::filesystem::create_directory(dir.Path() / "KOLT.I");
  const RunResult run = RunInFolder(dir, {source});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Could not create file \"KOLT.I\" at line 0\n");
}

TEST(Startup, APreprocessorErrorEndsTheRunWithStatus1) {
  ScratchDir dir;
  const std::string source = dir.Write("song.qno", "{\n#endif\n}\n");
  const RunResult run = RunInFolder(dir, {source});
  EXPECT_EQ(run.status, 1);
  // The wording of the message is left open; its prefix and the line of the stray #endif are
  // fixed. The absence of "Compiling..." shows that the run stopped before that step.
  EXPECT_NE(run.errors.find("Preprocessor error: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(" in line 2"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("Compiling..."), std::string::npos);
}

// On POSIX systems a folder can be opened for reading and fails only when it is read, so this case
// needs its own test; the message is the same as for an absent file.
TEST(Startup, AFolderIsNoSourceFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "folder.qno");
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const RunResult run = RunInProcess({"folder.qno"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Could not open file \"folder.qno\" at line 0\n");
}

// Runs the real program in `folder`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const ScratchDir& folder) {
  const testing_support::ProcessResult result =
      testing_support::RunProcess(program, arguments, folder.Path().string());
  return RunResult{result.status, result.out, result.err};
}

// Here the status travels through the exit code of a real process, and the two texts come from its
// actual output streams.
TEST(KoltProgram, EndsWithTheStatusOfWhatHappened) {
  ScratchDir dir;
  dir.Write("song.qno", "{ x = 1 }\n");
  const RunResult usage = RunProgram(KOLT_EXECUTABLE, {}, dir);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output, std::string(kBanner) + kUsage);

  const RunResult missing = RunProgram(KOLT_EXECUTABLE, {"x.src"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, kBanner) << "the error goes to standard error alone";
  EXPECT_EQ(missing.errors, "Could not open file \"x.src\" at line 0\n");

  const RunResult found =
      RunProgram(KOLT_EXECUTABLE, {"song.qno", "-karaoke", "--seconds=0.1"}, dir);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.output, std::string(kBanner) +
                              "Preprocessing file song.qno\nCompiling...\nExecuting ...\nDone.\n");
  EXPECT_EQ(found.errors, "");
}

TEST(KoltProgram, RunsBesideAMalformedOrUnreadableSettingsFile) {
  // The settings file is found beside the executable, so a copy of the program is put beside
  // one that cannot be parsed, and then beside a folder of that name.
  ScratchDir dir;
  // The copy has to be called kolt, since the settings file's name is derived from it: kolt gives
  // kolt.INI in the same folder.
  const std::string copy = dir.File("kolt");
  std::filesystem::copy_file(KOLT_EXECUTABLE, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  // The length is given because the text starts with a zero byte; from the pointer alone the
  // string would be empty. The 16 bytes end in a key without = below a header that is not closed.
  dir.Write("kolt.INI", std::string("\x00\xff[Paths\nInclude", 16));
  dir.Write("song.qno", "{ x = 1 }\n");
  EXPECT_EQ(RunProgram(copy, {"song.qno", "--seconds=0.1"}, dir).status, 0);
  // The file has to go first, as a folder cannot be created under a name that is taken.
  std::filesystem::remove(dir.File("kolt.INI"));
  std::filesystem::create_directory(dir.File("kolt.INI"));
  EXPECT_EQ(RunProgram(copy, {"song.qno", "--seconds=0.1"}, dir).status, 0);
}

}  // namespace
