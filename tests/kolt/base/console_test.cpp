/*
 * Checks how progress text, ordinary lines and error messages share a terminal without running
 * into each other. The console remembers whether a progress line is showing or written text has
 * left its line open, and ends that line before writing a whole line or an error. Output and
 * errors are captured separately, and the flag given to CapturedConsole says whether the output
 * counts as a terminal.
 */
#include "kolt/base/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "captured_console.h"

namespace {

using testing_support::CapturedConsole;

TEST(Console, ProgressOverwritesItselfOnATerminal) {
  CapturedConsole captured(true);
  kolt::Console& console = captured.Console();
  console.WriteLine("Compiling...");
  console.ShowProgress("    1");
  console.ShowProgress("   12");
  EXPECT_TRUE(console.ProgressLineShowing());
  console.EndProgressLine();
  // The second call must add nothing, since the first has already ended the line. The expected
  // text has a single line feed there.
  console.EndProgressLine();
  EXPECT_FALSE(console.ProgressLineShowing());
  console.WriteLine("Executing ...");
  // Progress text is followed by a carriage return and no line feed, so the next one is written
  // over it.
  EXPECT_EQ(captured.Output(), "Compiling...\n    1\r   12\r\nExecuting ...\n");
}

TEST(Console, ProgressIsNotShownWhenTheOutputIsNoTerminal) {
  CapturedConsole captured(false);
  kolt::Console& console = captured.Console();
  console.ShowProgress("   12");
  EXPECT_FALSE(console.ProgressLineShowing());
  // With no progress shown there is no line to end, so redirected output stays empty.
  console.EndProgressLine();
  console.ReportError("Syntax error at line 12");
  EXPECT_EQ(captured.Output(), "");
  EXPECT_EQ(captured.Errors(), "Syntax error at line 12\n");
}

TEST(Console, AnErrorDuringProgressStartsOnAFreshLine) {
  CapturedConsole captured(true);
  kolt::Console& console = captured.Console();
  console.ShowProgress("   12");
  console.ReportError("\")\" expected at line 12");
  // The line feed goes to the output stream although the error itself goes to the other one, since
  // the open line belongs to the output.
  EXPECT_EQ(captured.Output(), "   12\r\n") << "the digits stay on the line above";
  EXPECT_EQ(captured.Errors(), "\")\" expected at line 12\n");
  EXPECT_FALSE(console.ProgressLineShowing());
}

// WriteText ends a progress line just as WriteLine does, but leaves its own line open.
TEST(Console, TextWrittenDuringProgressStartsOnAFreshLine) {
  CapturedConsole captured(true);
  kolt::Console& console = captured.Console();
  console.ShowProgress("Load:  12.0");
  console.WriteLine("Twinkle, twinkle");
  console.ShowProgress("Load:  13.0");
  console.WriteText("little star");
  EXPECT_EQ(captured.Output(), "Load:  12.0\r\nTwinkle, twinkle\nLoad:  13.0\r\nlittle star");
}

struct OpenLineCase {
  const char* name;
  std::string lyrics;  // written without line ends, one WriteText each, split at '|'
  std::string expected;
};

// Lyrics decide their own line breaks; a line or an error written after them, such as "Done.",
// starts a fresh line when they left theirs open.
TEST(Console, ALineAfterTextWithoutALineEndStartsAFreshLine) {
  const OpenLineCase cases[] = {
      {"open text", "Hello|, world", "Hello, world\nDone.\n"},
      {"text that ended its line", "Hello\r\n|world\r\n", "Hello\r\nworld\r\nDone.\n"},
      {"no text", "", "Done.\n"},
  };
  for (const OpenLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole captured(false);
    kolt::Console& console = captured.Console();
    std::size_t start = 0;
    // Empty lyrics skip the loop, so that case makes no WriteText call at all.
    while (start < c.lyrics.size()) {
      // Without another bar, find returns npos and min turns it into the length. For "Hello|,
      // world" the pieces end at 5 and 13, and start then becomes 14, which ends the loop.
      const std::size_t bar = std::min(c.lyrics.find('|', start), c.lyrics.size());
      console.WriteText(c.lyrics.substr(start, bar - start));
      start = bar + 1;
    }
    console.WriteLine("Done.");
    EXPECT_EQ(captured.Output(), c.expected);
  }
  // A new console, so the line state left by the cases above cannot affect the warning.
  CapturedConsole captured(false);
  captured.Console().WriteText("la la");
  captured.Console().ReportWarning("late");
  EXPECT_EQ(captured.Output(), "la la\n") << "an error ends the open line too";
  EXPECT_EQ(captured.Errors(), "Warning: late\n");
}

TEST(Console, WarningsGoToTheErrorStream) {
  CapturedConsole captured(false);
  captured.Console().ReportWarning("Not enough memory to complete operation.");
  EXPECT_EQ(captured.Output(), "");
  EXPECT_EQ(captured.Errors(), "Warning: Not enough memory to complete operation.\n");
}

}  // namespace
