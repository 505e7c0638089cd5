/*
 * Runs small programs through the preprocessor with files laid out in a scratch folder, and checks
 * the text written, the echo of include names and the errors reported. A test sets the Runner's
 * files, includePath and commandLine before it calls Run, because Run is what writes the files to
 * disk and passes the settings on. Failures are table driven: each IncludeFailure gives an include
 * file, a source and the outcome expected. Sources end their lines with LF, while the expected
 * output has CRLF and no blank lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/kolt/preprocessor/preprocessor_runner.h"

namespace {

using preprocessor_testing::Repeated;
using preprocessor_testing::Runner;

// A small program in three files: settings, a library of macros that includes the settings
// again, and the main program.
void SetUpOrganProgram(Runner& runner) {
  // voices.qno lies in lib but includes config.qno from inc, so a nested include has to search the
  // whole path and not just the folder of the file that includes it.
  runner.includePath = "inc;lib";
  runner.files = {
      {"inc/config.qno",
       "/* Settings shared by every patch */\n"
       "#define RATE 22050\n"
       "#define GAIN 0.25\n"
       "#ifndef DEVICE\n"
       "#define DEVICE 1\n"
       "#endif\n"},
      {"lib/voices.qno",
       "#include config.qno\n"
       "// One sine voice at frequency f, scaled by GAIN\n"
       "#define voice(f) wavegen(4, delta(f)) * GAIN\n"
       "#defblock output(sig)\n"
       "outdevice(DEVICE, RATE, 2, 1, sig)\n"
       "#enddef\n"},
  };
}

// #enddef closes both #repeat here and #defblock in voices.qno.
const char* const kOrganMain =
    "{\n"
    "  #include voices.qno\n"
    "  s = voice(440)\n"
    "    + voice(660);   // the fifth above\n"
    "  #repeat 2\n"
    "  echo = echo + voice(220);\n"
    "  #enddef\n"
    "  output(s)\n"
    "}\n";

TEST(PreprocessorIncludes, RealisticProgramWithNestedIncludesBlockMacrosAndRepeats) {
  Runner runner;
  SetUpOrganProgram(runner);
  const auto outcome = runner.Run(kOrganMain);
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  // voice(440) becomes wavegen(4, delta(440)) * GAIN, and GAIN in turn becomes 0.25. Indentation
  // is dropped, but the three blanks before the removed comment stay after the semicolon.
  EXPECT_EQ(outcome.output,
            "{\r\n"
            "s = wavegen(4, delta(440)) * 0.25\r\n"
            "+ wavegen(4, delta(660)) * 0.25;   \r\n"
            "echo = echo + wavegen(4, delta(220)) * 0.25;\r\n"
            "echo = echo + wavegen(4, delta(220)) * 0.25;\r\n"
            "outdevice(1, 22050, 2, 1, s)\r\n"
            "}\r\n");
  // The outer file is echoed before the one it includes, by the name in the directive and not by
  // the path found.
  EXPECT_EQ(outcome.console, "voices.qno\nconfig.qno\n");
}

TEST(PreprocessorIncludes, CommandLineDefinitionReachesTheIncludeFiles) {
  Runner runner;
  SetUpOrganProgram(runner);
  // The definition exists before config.qno is read, so the #ifndef there skips its default of 1.
  runner.commandLine = {{"DEVICE", "2"}};
  const auto outcome = runner.Run(kOrganMain);
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_NE(outcome.output.find("outdevice(2, 22050, 2, 1, s)\r\n"), std::string::npos)
      << outcome.output;
}

TEST(PreprocessorIncludes, SearchesTheDirectoriesInOrder) {
  Runner runner;
  // No folder "none" is created, so an entry that does not exist must not end the search. a.qno is
  // in both other folders and the earlier one wins; b.qno is found only in the last.
  runner.includePath = "none;first;second";
  runner.files = {{"first/a.qno", "from first\n"},
                  {"second/a.qno", "from second\n"},
                  {"second/b.qno", "b from second\n"},
                  {"second/sub/c.qno", "c in sub\n"}};
  const auto outcome = runner.Run("#include a.qno\n#include b.qno\n#include sub/c.qno\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, "from first\r\nb from second\r\nc in sub\r\n");
}

TEST(PreprocessorIncludes, NameIsTakenLiterallyQuotesIncluded) {
  Runner runner;
  // The quotes are part of the file's name on disk; a lookup that stripped them would not find it.
  runner.files = {{"\"q.qno\"", "quoted\n"}};
  const auto outcome = runner.Run("#include \"q.qno\"\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, "quoted\r\n");
  EXPECT_EQ(outcome.console, "\"q.qno\"\n");
}

TEST(PreprocessorIncludes, IncludeInARepeatIsReadOnEveryPass) {
  Runner runner;
  // N is defined anew on each pass, so defining it again must not fail, and the N after #enddef
  // shows that the definition outlives the repeat.
  runner.files = {{"part.qno", "#define N 7\npart N\n"}};
  const auto outcome = runner.Run("#repeat 3\n#include part.qno\n#enddef\nN\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, Repeated("part 7\r\n", 3) + "7\r\n");
  EXPECT_EQ(outcome.console, Repeated("part.qno\n", 3));
}

TEST(PreprocessorIncludes, IncludeInABlockMacroBody) {
  Runner runner;
  // The parameter v is replaced in the included text as well, with the argument of the current
  // use: 1 first, then 2.
  runner.files = {{"body.qno", "x = v;\n"}};
  const auto outcome = runner.Run("#defblock use(v)\n#include body.qno\n#enddef\nuse(1)\nuse(2)\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, "x = 1;\r\nx = 2;\r\n");
}

struct IncludeFailure {
  const char* name;
  std::string includeFile;  // the text of inc.qno
  std::string source;
  std::string message;
  std::int32_t line;
  std::string writtenBefore;
};

// GoogleTest finds this overload through the parameter's type and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const IncludeFailure& c, std::ostream* os) {
  *os << c.name;
}

class PreprocessorIncludeFailure : public testing::TestWithParam<IncludeFailure> {};

TEST_P(PreprocessorIncludeFailure, ReportsTheLineOfTheInnermostFile) {
  const IncludeFailure& c = GetParam();
  Runner runner;
  runner.files = {{"inc.qno", c.includeFile}};
  const auto outcome = runner.Run(c.source);
  // This has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(outcome.message.has_value()) << outcome.output;
  EXPECT_EQ(*outcome.message, c.message);
  EXPECT_EQ(outcome.line, c.line);
  EXPECT_EQ(outcome.output, c.writtenBefore);
}

INSTANTIATE_TEST_SUITE_P(
    AcrossFiles, PreprocessorIncludeFailure,
    testing::Values(
        IncludeFailure{"ErrorInTheIncludeFile", "x\n\ny\n#oops\n", "a\n#include inc.qno\nb\n",
                       "Unknown preprocessor directive \"#oops\"", 3, "a\r\nx\r\ny\r\n"},
        IncludeFailure{"ErrorAfterTheIncludeCountsOnlyTheMainFile", "x\ny\nz\n",
                       "a\n#include inc.qno\n#oops\n", "Unknown preprocessor directive \"#oops\"",
                       3, "a\r\nx\r\ny\r\nz\r\n"},
        IncludeFailure{"CommentCannotLeaveTheFile", "x\n/* open\n", "#include inc.qno\n*/\n",
                       "Comment not closed", 2, "x\r\n"},
        IncludeFailure{"SectionCannotLeaveTheFile", "#ifdef A\n", "#include inc.qno\n#endif\n",
                       "#endif directive missing", 1, ""},
        IncludeFailure{"SectionCannotBeClosedByTheFile", "#endif\n",
                       "#ifndef A\n#include inc.qno\n", "Unknown preprocessor directive \"#endif\"",
                       1, ""},
        IncludeFailure{"BlockCannotLeaveTheFile", "#repeat 2\nx\n", "#include inc.qno\n#enddef\n",
                       "#enddef directive missing", 2, ""},
        IncludeFailure{"MissingFileIsNamedAsWritten", "", "#include  nothing here.qno\n",
                       "Could not open include file \"nothing here.qno\"", 1, ""},
        IncludeFailure{"FileIncludingItself", "#include inc.qno\n", "ok\n#include inc.qno\n",
                       "Include nesting too deep", 1, "ok\r\n"}));

// inc1.qno includes inc2.qno and so on; the last one writes "deep".
void SetUpIncludeChain(Runner& runner, int length) {
  // With length 3 this gives inc1 including inc2 and inc2 including inc3; inc3 is added after the
  // loop. Length 1 skips the loop and leaves a single file.
  for (int i = 1; i < length; ++i) {
    runner.files.push_back(
        {"inc" + std::to_string(i) + ".qno", "#include inc" + std::to_string(i + 1) + ".qno\n"});
  }
  runner.files.push_back({"inc" + std::to_string(length) + ".qno", "deep\n"});
}

TEST(PreprocessorIncludes, ThirtyTwoNestedIncludeFilesAreReadThirtyThreeAreNot) {
  Runner deepest;
  // The main program does not count towards the limit: 32 include files below it are accepted.
  SetUpIncludeChain(deepest, 32);
  const auto allowed = deepest.Run("#include inc1.qno\n");
  EXPECT_FALSE(allowed.message.has_value()) << allowed.what;
  EXPECT_EQ(allowed.output, "deep\r\n");
  Runner tooDeep;
  SetUpIncludeChain(tooDeep, 33);
  const auto refused = tooDeep.Run("#include inc1.qno\n");
  ASSERT_TRUE(refused.message.has_value());
  EXPECT_EQ(*refused.message, "Include nesting too deep");
  EXPECT_EQ(refused.line, 1);
  EXPECT_EQ(refused.output, "");
}

TEST(PreprocessorIncludes, PipeOrFolderIsNoIncludeFile) {
  Runner runner;
  runner.files = {{"folder.qno/x", "x\n"}};
  // Nothing writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of giving the error expected.
  ASSERT_EQ(::mkfifo(runner.Scratch().File("pipe.qno").c_str(), 0600), 0);
  // folder.qno comes into being as the parent folder of the file x when Run places the files.
  for (const std::string name : {"pipe.qno", "folder.qno"}) {
    const auto outcome = runner.Run("#include " + name + "\n");
    ASSERT_TRUE(outcome.message.has_value()) << name;
    EXPECT_EQ(*outcome.message, "Could not open include file \"" + name + "\"");
  }
}

}  // namespace

// The include echo shows a name from the source without its control bytes: an escape sequence
// in a name must not reach the terminal.
TEST(PreprocessorIncludes, TheEchoedIncludeNameHasNoControlBytes) {
  Runner runner;
  // The hex escape in the literal ends at '[', which is no hex digit. The file is still found by
  // its raw name; only the echo shows the byte as the four characters \x1B.
  runner.files = {{"a\x1b[2Jb.qno", "x = 1;\n"}};
  const auto outcome = runner.Run("{\n#include a\x1b[2Jb.qno\n}\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.console, "a\\x1B[2Jb.qno\n");
}
