/*
 * Starts the built KOLT program as a separate process on faulty sources and compares its error
 * stream with the expected text. The parameterized test expects exactly two lines: the message
 * with its line number, and below it the file, line and text where the fault stands. The two
 * numbers often differ, because the message counts lines after preprocessing and the location
 * counts those of the source file. A last test covers errors that must keep a single line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// A set of source files and the two error lines that running the first of them must give.
struct LocationCase {
  // Becomes part of the GoogleTest name, so it must be unique and consist of letters and digits.
  const char* name;
  // The files of the scratch folder by their relative paths; the first is the program.
  std::vector<std::pair<std::string, std::string>> files;
  // Placed before the program name on the command line.
  std::vector<std::string> options;
  // The design's message line, as it read before errors named their source line.
  std::string message;
  // The line under it.
  std::string location;
};

// Zero times gives an empty string.
std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// GoogleTest finds this function by its name and argument type and uses it to show a parameter;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorLocation : public testing::TestWithParam<LocationCase> {};

// The real program, run in a scratch folder on the first file of the case.
TEST_P(ErrorLocation, TheMessageLineStaysAndTheNextLineNamesTheSourceLine) {
  const LocationCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [path, text] : c.files) {
    // A path such as "inc/lib.qno" needs its folder before the file can be written. For a plain
    // name the parent is the scratch folder itself, which already exists, and the call does
    // nothing.
    std::filesystem::create_directories((dir.Path() / path).parent_path());
    dir.Write(path, text);
  }
  std::vector<std::string> arguments = c.options;
  // The list of files must not be empty, since front() is used without a check.
  arguments.push_back(c.files.front().first);
  // The scratch folder is the working folder of the process, so the paths in the messages stay
  // relative and the expected texts do not depend on where the folder lies.
  const ProcessResult run = RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, c.message + "\n" + c.location + "\n");
  // The run prints "Executing" once a program has compiled, so its absence shows that the fault
  // stopped the run before any sound was computed.
  EXPECT_EQ(run.out.find("Executing"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ErrorLocation,
    testing::Values(
        // The name is read past its line end, to see whether "=" follows: the message counts
        // that line, the location names the line of the name.
        LocationCase{"ATypoAfterComments",
                     {{"song.qno", "// a song\n\n/* two\n   lines */\n{\n  a = 1\n  b = w\n}\n"}},
                     {},
                     "Unknown identifier \"w\" at line 4",
                     "  in song.qno, line 7: b = w"},
        LocationCase{"AfterBlankLines",
                     {{"song.qno", "{\n\n\n  x = 1 / 0\n\n\n}\n"}},
                     {},
                     "Division by zero at line 3",
                     "  in song.qno, line 4: x = 1 / 0"},
        LocationCase{"AtTheEndOfAProgramWithoutItsBrace",
                     {{"song.qno", "{\n  x = 1\n\n// the end\n"}},
                     {},
                     "Syntax error at line 3",
                     "  in song.qno, line 2: x = 1"},
        LocationCase{"InAnIncludedFile",
                     {{"song.qno", "{\n// the library\n#include lib.qno\n  y = 1\n}\n"},
                      {"lib.qno", "/* levels */\n\n  a = 0.5 * * 2\n"}},
                     {},
                     "Syntax error at line 2",
                     "  in lib.qno, line 3: a = 0.5 * * 2"},
        LocationCase{"InAFileFoundInTheIncludeFolders",
                     {{"song.qno", "{\n#include lib.qno\n\n  y = 1\n}\n"},
                      {"inc/lib.qno", "\n\n  a = 1\n  b = c\n"}},
                     {"-iother;inc"},
                     "Unknown identifier \"c\" at line 4",
                     "  in inc/lib.qno, line 4: b = c"},
        LocationCase{
            "AfterAnIncludedFile",
            {{"song.qno", "{\n#include lib.qno\n\n  y = 1 +\n}\n"}, {"lib.qno", "a = 1\nb = 2\n"}},
            {},
            "Syntax error at line 5",
            "  in song.qno, line 5: }"},
        LocationCase{"InTheLinesOfABlockMacro",
                     {{"song.qno",
                       "#defblock VOICE(f)\n  o = wavegen(4, delta(f))\n  p = o * volume\n"
                       "#enddef\n{\n\n  VOICE(440)\n}\n"}},
                     {},
                     "Unknown identifier \"volume\" at line 4",
                     "  in song.qno, line 7: VOICE(440)"},
        LocationCase{"InARepeatBody",
                     {{"song.qno", "{\n#repeat 2\n  a = 1\n\n  b = a +* 2\n#enddef\n}\n"}},
                     {},
                     "Syntax error at line 3",
                     "  in song.qno, line 5: b = a +* 2"},
        LocationCase{"AProgramInAFolder",
                     {{"songs/song.qno", "/* one */\n{ x = (1 }\n"}},
                     {},
                     "\")\" expected at line 1",
                     "  in songs/song.qno, line 2: { x = (1 }"},
        LocationCase{"AControlByteInTheLine",
                     {{"song.qno", "\n{ x = \x1b[31m }\n"}},
                     {},
                     "Syntax error at line 1",
                     "  in song.qno, line 2: { x = \\x1B[31m }"},
        LocationCase{"ALongLineIsCut",
                     {{"song.qno", "\n{ x = 1" + Repeated(" + 1", 50) + " + w }\n"}},
                     {},
                     "Unknown identifier \"w\" at line 1",
                     ("  in song.qno, line 2: { x = 1" + Repeated(" + 1", 50)).substr(0, 79)},
        LocationCase{
            "APreprocessorErrorInAnIncludedFile",
            {{"song.qno", "#include lib.qno\n{ }\n"}, {"lib.qno", "\n#define X 1\n#ifdef X\n"}},
            {},
            "Preprocessor error: #endif directive missing in line 2",
            "  in lib.qno, line 3: #ifdef X"},
        LocationCase{"APreprocessorErrorAfterBlankLines",
                     {{"song.qno", "\n\n#defin X 1\n{ }\n"}},
                     {},
                     "Preprocessor error: Unknown preprocessor directive \"#defin\" in line 1",
                     "  in song.qno, line 3: #defin X 1"}),
    [](const testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

// Errors that are about no line of the program keep their one line.
TEST(ErrorLocation, AnErrorAboutNoSourceLineStaysOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    // The complete error stream, so a location line below the message would fail the comparison.
    std::string errors;
  };
  const Case cases[] = {
      // The message already gives the line.
      {"a preprocessor error in the main file",
       {"song.qno"},
       "Preprocessor error: #endif directive missing in line 2\n"},
      {"a source that does not exist",
       {"missing.qno"},
       "Could not open file \"missing.qno\" at line 0\n"},
      // The MIDI file of -m is read before the first token of the program.
      {"a MIDI file that does not exist",
       {"-mnone.mid", "fine.qno"},
       "Could not open file \"none.mid\" at line 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.Write("song.qno", "#define X 1\n#ifdef X\n");
    // A program without a fault, so that the missing MIDI file is what makes the run fail.
    dir.Write("fine.qno", "// fine\n{ x = 1 }\n");
    const ProcessResult run = RunProcess(KOLT_EXECUTABLE, c.arguments, dir.Path().string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.errors);
  }
}

}  // namespace
