/*
 * Checks two ways of tracing preprocessed text back to its source: the LineOrigins table filled
 * while KOLT.I is written, and the location line added under an error message. For the table, the
 * fixture hands its own origins_ to the preprocessor in Run, and Described then turns the entries
 * into strings to compare, so it has to be called after Run. For errors, the whole text of what()
 * is compared. Both count lines as an editor does, blank ones included, unlike the line number
 * inside the message itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kolt/base/compile_error.h"
#include "kolt/base/line_origins.h"
#include "preprocessor_runner.h"

namespace {

using preprocessor_testing::FileInFolder;
using preprocessor_testing::Runner;

// Origins are listed in output order, so a source line that is replayed or yields several lines
// appears several times.
struct OriginCase {
  const char* name;
  std::string source;
  std::vector<FileInFolder> files;
  std::vector<std::pair<std::string, std::string>> commandLine;
  // For each line of KOLT.I: the file (main.qno, or an include file by its name in the scratch
  // folder) and the line there, as "file:line".
  std::vector<std::string> origins;
};

// Keeps a failure report to the case's name, as GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << c.name;
}

// Preprocesses `source` as main.qno and gives the origins of the lines written.
class PreprocessorOrigins : public testing::TestWithParam<OriginCase> {
 protected:
  preprocessor_testing::Outcome Run(const std::string& source) {
    // This name stands for the main program in the origins, which is why the expected entries read
    // "main.qno:5" without a folder.
    runner_.options.sourceName = "main.qno";
    // The options keep a plain pointer; both objects are members of the fixture, so the table is
    // alive during the call.
    runner_.options.origins = &origins_;
    return runner_.Run(source);
  }

  // "file:line" for every line of KOLT.I, include files named without the scratch folder.
  std::vector<std::string> Described() const {
    // The slash belongs to the prefix, so that cutting it off leaves "inc.qno" and not "/inc.qno".
    const std::string folder = runner_.Scratch().Path().string() + "/";
    std::vector<std::string> lines;
    // Lines are numbered from 1, so the last one is LineCount() itself.
    for (std::int32_t line = 1; line <= origins_.LineCount(); ++line) {
      const std::optional<kolt::SourceLocation> found = origins_.Find(line);
      if (!found) {
        // A line without an origin keeps its place in the list; leaving it out would shift the
        // later entries and hide which line is wrong.
        lines.push_back("none");
        continue;
      }
      std::string file = found->fileName;
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. The name main.qno has none and passes unchanged.
      if (file.rfind(folder, 0) == 0) file = file.substr(folder.size());
      lines.push_back(file + ":" + std::to_string(found->line));
    }
    return lines;
  }

  Runner runner_;
  kolt::LineOrigins origins_;
};

std::size_t CountLines(const std::string& output) {
  std::size_t count = 0;
  // The comparison adds 1 for a line feed and 0 otherwise. A CRLF thus counts once, and text after
  // the last line feed is not counted.
  for (char c : output) count += c == '\n';
  return count;
}

TEST_P(PreprocessorOrigins, EveryLineWrittenNamesWhereItCameFrom) {
  const OriginCase& c = GetParam();
  runner_.files = c.files;
  runner_.commandLine = c.commandLine;
  const auto outcome = Run(c.source);
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  // Described covers just the lines the table knows of, so the number of lines in the output is
  // checked on its own.
  EXPECT_EQ(CountLines(outcome.output), c.origins.size()) << outcome.output;
  EXPECT_EQ(Described(), c.origins);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PreprocessorOrigins,
    testing::Values(
        OriginCase{"AfterCommentsAndBlankLines",
                   "// a song\n\n/* two\n   lines */\nx = 1\n\n  y = 2 // last\n",
                   {},
                   {},
                   {"main.qno:5", "main.qno:7"}},
        // Blank lines count as an editor counts them, whatever ends them.
        OriginCase{"EveryKindOfLineEnd",
                   "a\r\n\r\nb\rc\r\r\nd\n",
                   {},
                   {},
                   {"main.qno:1", "main.qno:3", "main.qno:4", "main.qno:6"}},
        OriginCase{"AJoinedLineStartsWhereItsTextStarts",
                   "a = /* one\n two\n */ b\n/* three\n */ c\n",
                   {},
                   {},
                   {"main.qno:1", "main.qno:5"}},
        OriginCase{"AnIncludeFileNamesItsOwnLines",
                   "x\n\n#include inc.qno\ny\n",
                   {{"inc.qno", "// library\n\nz\n\nw\n"}},
                   {},
                   {"main.qno:1", "inc.qno:3", "inc.qno:5", "main.qno:4"}},
        OriginCase{"NestedIncludeFiles",
                   "#include a.qno\nm\n",
                   {{"a.qno", "\n#include b.qno\na\n"}, {"b.qno", "\n\nb\n"}},
                   {},
                   {"b.qno:3", "a.qno:3", "main.qno:2"}},
        OriginCase{"ABlockMacroNamesTheLineThatUsesIt",
                   "#defblock M\nm1\n\nm2\n#enddef\n\nM\nx\nM\n",
                   {},
                   {},
                   {"main.qno:7", "main.qno:7", "main.qno:8", "main.qno:9", "main.qno:9"}},
        OriginCase{"ABlockMacroFromAnIncludeFileNamesTheUse",
                   "#include lib.qno\n\nM\n",
                   {{"lib.qno", "#defblock M\nm1\nm2\n#enddef\n"}},
                   {},
                   {"main.qno:3", "main.qno:3"}},
        OriginCase{"ARepeatBodyNamesItsOwnLines",
                   "#repeat 2\nr1\n\nr2\n#enddef\nafter\n",
                   {},
                   {},
                   {"main.qno:2", "main.qno:4", "main.qno:2", "main.qno:4", "main.qno:6"}},
        OriginCase{
            "ANestedRepeatBody",
            "#repeat 2\na\n#repeat 2\nb\n#enddef\n#enddef\n",
            {},
            {},
            {"main.qno:2", "main.qno:4", "main.qno:4", "main.qno:2", "main.qno:4", "main.qno:4"}},
        OriginCase{"ARepeatInABlockMacroNamesTheUse",
                   "#defblock M\n#repeat 2\nq\n#enddef\n#enddef\nx\nM\n",
                   {},
                   {},
                   {"main.qno:6", "main.qno:7", "main.qno:7"}},
        OriginCase{"ABlockMacroThatUsesABlockMacro",
                   "#defblock A\na\n#enddef\n#defblock B\nA\nb\n#enddef\n\nB\n",
                   {},
                   {},
                   {"main.qno:9", "main.qno:9"}},
        OriginCase{"AnIncludeInABlockMacroThenTheRestOfItsBody",
                   "#defblock M\n#include inc.qno\nafter\n#enddef\nM\n",
                   {{"inc.qno", "\nz\n"}},
                   {},
                   {"inc.qno:2", "main.qno:5"}},
        OriginCase{"ARepeatUsingABlockMacro",
                   "#defblock M\nm\n#enddef\n#repeat 2\nM\nr\n#enddef\n",
                   {},
                   {},
                   {"main.qno:5", "main.qno:6", "main.qno:5", "main.qno:6"}},
        OriginCase{"OnlyTheTakenBranchOfAConditional",
                   "#ifdef X\nno\n#else\n\nyes\n#endif\n",
                   {},
                   {},
                   {"main.qno:5"}},
        OriginCase{"ALineBreakInACommandLineValue",
                   "x = V\ny\n",
                   {},
                   {{"V", "a\nb"}},
                   {"main.qno:1", "main.qno:1", "main.qno:2"}}),
    [](const testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

// TEST_F may share the parameterised fixture as long as it does not call GetParam, which has no
// value here.
TEST_F(PreprocessorOrigins, TheTextIsTheSourceLineAsWritten) {
  Run("\n\t  a = 1 /* one */ + 2   // two  \n");
  const std::optional<kolt::SourceLocation> found = origins_.Find(1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->fileName, "main.qno");
  EXPECT_EQ(found->line, 2);
  // Blanks at both ends are trimmed, but the comments stay, although the preprocessor removes them
  // from the output.
  EXPECT_EQ(found->text, "a = 1 /* one */ + 2   // two");
}

// The two texts are kept apart because they number lines differently, and the location is left out
// when it would add nothing.
struct ErrorCase {
  const char* name;
  std::string source;
  std::vector<FileInFolder> files;
  std::string message;  // the design's line: "Preprocessor error: ..."
  // The line under it, "INC/" standing for the scratch folder; empty for none.
  std::string location;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// Uses a Runner of its own without an origins table, so locations in errors do not depend on one
// being asked for.
class PreprocessorErrorLocation : public testing::TestWithParam<ErrorCase> {};

TEST_P(PreprocessorErrorLocation, NamesTheFileAndLineUnderTheMessage) {
  const ErrorCase& c = GetParam();
  Runner runner;
  runner.files = c.files;
  runner.options.sourceName = "main.qno";
  const auto outcome = runner.Run(c.source);
  ASSERT_TRUE(outcome.message.has_value()) << outcome.output;
  // A copy is needed, as the parameter is const and the placeholder has to be replaced.
  std::string location = c.location;
  const std::size_t folder = location.find("INC/");
  if (folder != std::string::npos) {
    // Only the three letters are replaced; the slash after them stays as the separator.
    location.replace(folder, 3, runner.Scratch().Path().string());
    // The scratch path differs in length between machines, so the cut to the maximum length can be
    // made only once the real path is in place.
    location = location.substr(0, kolt::kMaximumMessageLength);
  }
  EXPECT_EQ(outcome.what, c.message + (location.empty() ? "" : "\n" + location));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PreprocessorErrorLocation,
    testing::Values(
        ErrorCase{"InAnIncludeFile",
                  "x\n#include inc.qno\n",
                  {{"inc.qno", "\n// library\n\n  #bogus  \n"}},
                  "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 2",
                  "  in INC/inc.qno, line 4: #bogus"},
        ErrorCase{"AnIncludeFileThatIsMissing",
                  "#include inc.qno\n",
                  {{"inc.qno", "a\n#include missing.qno\n"}},
                  "Preprocessor error: Could not open include file \"missing.qno\" in line 2",
                  "  in INC/inc.qno, line 2: #include missing.qno"},
        ErrorCase{"ALineTooLongInAnIncludeFile",
                  "#include inc.qno\n",
                  {{"inc.qno", "ok\n\n" + std::string(300, 'b') + "\n"}},
                  "Preprocessor error: Line too long in line 2",
                  "  in INC/inc.qno, line 3: " + std::string(100, 'b')},
        ErrorCase{"ACommentNotClosedInAnIncludeFile",
                  "#include inc.qno\n",
                  {{"inc.qno", "a\n/* open\n\nmore\n"}},
                  "Preprocessor error: Comment not closed in line 3",
                  "  in INC/inc.qno, line 4: more"},
        ErrorCase{"AnEnddefMissingInAnIncludeFile",
                  "#include inc.qno\nx\n",
                  {{"inc.qno", "#repeat 2\na\n\n"}},
                  "Preprocessor error: #enddef directive missing in line 2",
                  "  in INC/inc.qno, line 2: a"},
        // The message finds the line by itself: no second line.
        ErrorCase{"InTheMainFileWithoutBlankLines",
                  "x\n#bogus\n",
                  {},
                  "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 2",
                  ""},
        // The message counts non-blank lines; the second line gives the line's number.
        ErrorCase{"InTheMainFileAfterBlankLines",
                  "\n\nx\n\n#bogus\n",
                  {},
                  "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 2",
                  "  in main.qno, line 5: #bogus"},
        // The file stands at the #enddef; the body line replayed is where the error is.
        ErrorCase{"InARepeatBody",
                  "#repeat 1\nok\n#bogus\n#enddef\n",
                  {},
                  "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 4",
                  "  in main.qno, line 3: #bogus"},
        ErrorCase{"InABlockMacroUsedInAnIncludeFile",
                  "#defblock M\n#bogus\n#enddef\n#include inc.qno\n",
                  {{"inc.qno", "\nM\n"}},
                  "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 1",
                  "  in INC/inc.qno, line 2: M"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
