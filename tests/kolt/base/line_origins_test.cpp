/*
 * Checks the table that leads from a line of the text being compiled back to the file, line and
 * wording it came from, and the message line built from such an entry. A file name gives a number,
 * that number with a line and its text gives an origin, and the origin is noted for an output line
 * that can later be looked up. The last tests raise compile errors and warnings on top of this,
 * through a line counter and an origins scope that the error code reads. They show that the
 * token's line, not the counter's current line, picks the source line.
 */
#include "kolt/base/line_origins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "captured_console.h"
#include "kolt/base/compile_error.h"

namespace {

using kolt::LineOrigins;
using kolt::LocationLine;
using kolt::SourceLocation;

TEST(LineOrigins, EachFileAndEachLineOfAFileIsEnteredOnce) {
  LineOrigins origins;
  const std::uint32_t song = origins.File("song.qno");
  const std::uint32_t library = origins.File("inc/lib.qno");
  EXPECT_NE(song, library);
  EXPECT_EQ(origins.File("song.qno"), song);
  EXPECT_EQ(origins.FileName(library), "inc/lib.qno");

  // The blanks and the tab around the text are part of the test: the entry read back further down
  // holds only "b = w".
  const LineOrigins::Index first = origins.Origin(song, 7, "  b = w\t ");
  // The same line read again (an include file included twice) keeps its entry and first text.
  EXPECT_EQ(origins.Origin(song, 7, "changed since"), first);
  const LineOrigins::Index other = origins.Origin(library, 7, "x");
  EXPECT_NE(other, first);
  // Lines of a file come in order; one before the last entered is still found or entered.
  const LineOrigins::Index nine = origins.Origin(song, 9, "nine");
  const LineOrigins::Index two = origins.Origin(song, 2, "two");
  EXPECT_EQ(origins.Origin(song, 2, "again"), two);
  EXPECT_EQ(origins.Origin(song, 7, "again"), first);
  EXPECT_EQ(origins.Origin(song, 9, "again"), nine);
  EXPECT_EQ(origins.At(two).line, 2);
  EXPECT_EQ(origins.At(two).text, "two");

  const SourceLocation at = origins.At(first);
  EXPECT_EQ(at.fileName, "song.qno");
  EXPECT_EQ(at.line, 7);
  EXPECT_EQ(at.text, "b = w");
  // The "no origin" index is a valid argument here and gives a location with an empty file name.
  EXPECT_EQ(origins.At(LineOrigins::kNoOrigin).fileName, "");
}

TEST(LineOrigins, ALineKeepsTheFirstOriginItIsGivenAndSkippedLinesTakeTheNext) {
  LineOrigins origins;
  const std::uint32_t file = origins.File("a.qno");
  const LineOrigins::Index three = origins.Origin(file, 3, "three");
  const LineOrigins::Index nine = origins.Origin(file, 9, "nine");
  origins.NoteLine(1, three);
  origins.NoteLine(1, nine);
  origins.NoteLine(3, nine);
  EXPECT_EQ(origins.LineCount(), 3);

  struct Case {
    std::int32_t outputLine;
    std::optional<std::int32_t> sourceLine;
  };
  // Three lines are noted, so 1 to 3 are found and 4, one past the count, still gives the last.
  // Numbers below 1 or beyond 4 have no location.
  const Case cases[] = {
      {0, std::nullopt},
      {1, 3},
      {2, 9},
      {3, 9},
      // Where the compiler stands after the last line end: the last line.
      {4, 9},
      {5, std::nullopt},
      {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputLine);
    const std::optional<SourceLocation> found = origins.Find(c.outputLine);
    // The assertion leaves the test on a mismatch, so the expected line is read below only when
    // both sides hold a value.
    ASSERT_EQ(found.has_value(), c.sourceLine.has_value());
    if (found) {
      EXPECT_EQ(found->line, *c.sourceLine);
    }
  }
}

TEST(LineOrigins, ALineWrittenBeforeAnyOriginHasNone) {
  LineOrigins origins;
  origins.NoteLine(1, LineOrigins::kNoOrigin);
  // A line without an origin still counts, which keeps the numbers of later lines right, but
  // looking it up gives no location instead of an empty one.
  EXPECT_EQ(origins.LineCount(), 1);
  EXPECT_FALSE(origins.Find(1).has_value());
}

TEST(LineOrigins, TheKeptTextIsAsLongAsAMessageCanShow) {
  LineOrigins origins;
  const std::uint32_t file = origins.File("a.qno");
  // The two leading blanks show the order of the steps: trimming first leaves 79 letters after the
  // cut, while cutting first would leave 77.
  const std::string text = "  " + std::string(200, 'x');
  EXPECT_EQ(origins.At(origins.Origin(file, 1, text)).text, std::string(79, 'x'));
}

TEST(LocationLine, NamesTheFileAndLineAndShowsThePrintableText) {
  struct Case {
    const char* what;
    SourceLocation location;
    std::string line;
  };
  // "  in " and the 70 letters take 75 of the 79 bytes, so only ", li" of the rest fits.
  const std::string longName(70, 'n');
  const Case cases[] = {
      {"the example", {"song.qno", 7, "b = w"}, "  in song.qno, line 7: b = w"},
      {"blanks around are trimmed", {"a.qno", 12, " \t x = 1 \t"}, "  in a.qno, line 12: x = 1"},
      {"a tab inside is a blank", {"a.qno", 1, "x\t=\t1"}, "  in a.qno, line 1: x = 1"},
      {"control bytes are escaped",
       {"a.qno", 2, "x = \x1b[2J"},
       "  in a.qno, line 2: x = \\x1B[2J"},
      {"a name with a control byte", {"a\n.qno", 3, "x"}, "  in a\\x0A.qno, line 3: x"},
      {"UTF-8 stays",
       {"s\xc3\xa4.qno", 4, "\xc3\xa4 = 1"},
       "  in s\xc3\xa4.qno, line 4: \xc3\xa4 = 1"},
      {"no text, no colon", {"a.qno", 5, "  "}, "  in a.qno, line 5"},
      {"a relative path stays as given",
       {"../inc/lib.qno", 6, "y"},
       "  in ../inc/lib.qno, line 6: y"},
      {"the whole line is cut at 79",
       {"a.qno", 1, std::string(100, 'z')},
       "  in a.qno, line 1: " + std::string(79 - 20, 'z')},
      {"a long name pushes the text out",
       {longName, 123, "x = 1"},
       ("  in " + longName + ", line 123: x = 1").substr(0, 79)},
      {"an escape is not split by the cut",
       {"a.qno", 1, std::string(58, 'z') + "\x01"},
       "  in a.qno, line 1: " + std::string(58, 'z')},
      {"a character is not split by the cut",
       {"a.qno", 1, std::string(58, 'z') + "\xc3\xa4"},
       "  in a.qno, line 1: " + std::string(58, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = LocationLine(c.location);
    EXPECT_EQ(line, c.line);
    // The size counts bytes, not characters, so the limit holds for UTF-8 text as well.
    EXPECT_LE(line.size(), kolt::kMaximumMessageLength);
  }
}

// A line counter whose token line is behind its line, as the scanner's is after a look-ahead.
class LookedAhead : public kolt::LineCounter {
 public:
  std::int32_t Line() const override { return 3; }
  std::int32_t TokenLine() const override { return 2; }
};

// The line source and origins that compile errors use, for one test.
class ErrorLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::uint32_t file = origins_.File("song.qno");
    origins_.NoteLine(1, origins_.Origin(file, 4, "{"));
    origins_.NoteLine(2, origins_.Origin(file, 7, "b = w"));
    origins_.NoteLine(3, origins_.Origin(file, 8, "}"));
    kolt::SetErrorLineSource(&counter_);
  }
  // The registered pointer refers to a member of this fixture, so it has to be cleared before the
  // fixture is destroyed.
  void TearDown() override { kolt::SetErrorLineSource(nullptr); }

  LineOrigins origins_;
  LookedAhead counter_;
};

TEST_F(ErrorLocationTest, ACompileErrorKeepsItsLineAndNamesTheSourceLineOfItsToken) {
  kolt::ErrorOriginsScope scope(origins_);
  try {
    kolt::CompileError(kolt::kErrorUnknownIdentifier, kolt::ErrorArgument::Text("w"));
    // Reached only if the call returns, which it must not do: it has to leave by throwing.
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Line(), 3);
    EXPECT_EQ(failure.Location(), "  in song.qno, line 7: b = w");
    // The message and the location are joined by one line break, with none at the end.
    EXPECT_STREQ(failure.what(),
                 "Unknown identifier \"w\" at line 3\n  in song.qno, line 7: b = w");
  }
}

TEST_F(ErrorLocationTest, WithoutOriginsTheErrorIsTheMessageLineAlone) {
  try {
    kolt::CompileError(kolt::kErrorSyntax);
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Location(), "");
    // With an empty location the line break is left out too.
    EXPECT_STREQ(failure.what(), "Syntax error at line 3");
  }
}

TEST_F(ErrorLocationTest, AWarningOfCheckStatusNamesTheSourceLineToo) {
  kolt::ErrorOriginsScope scope(origins_);
  struct Case {
    std::int16_t status;
    bool result;
    std::string errors;
  };
  const Case cases[] = {
      {0, true, ""},
      {-2, false,
       "Warning: Not enough memory to complete operation.\n  in song.qno, line 7: b = w\n"},
      {-4, false, "Warning: Could not load data table.\n  in song.qno, line 7: b = w\n"},
      // The code buffer's own statuses have no warning text, so nothing is written.
      {-128, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new console for each status keeps the text of one case out of the next.
    testing_support::CapturedConsole console(false);
    // Status 0 passes silently. The negative ones give false whether or not they have a warning
    // text, and a warning is followed by the location on a line of its own.
    EXPECT_EQ(kolt::CheckStatus(c.status, console.Console()), c.result);
    EXPECT_EQ(console.Errors(), c.errors);
  }
}

}  // namespace
