/*
 * Checks how compile messages are built from a code and an optional argument, how they are thrown
 * with a line number, and how status values become warnings. CompileMessage puts the argument into
 * the text, escapes its control bytes and limits the result to 79 bytes. CompileError adds the
 * line taken from a source installed for the whole program, so tests that set it must also remove
 * it. CheckStatus throws nothing here: it returns a result and may print a warning.
 */
#include "kolt/base/compile_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "captured_console.h"

namespace {

using kolt::CompileMessage;
using kolt::ErrorArgument;
using testing_support::CapturedConsole;

// Stands in for the scanner as a line source whose answer does not change.
class FixedLine : public kolt::LineCounter {
 public:
  explicit FixedLine(std::int32_t line) : line_(line) {}
  std::int32_t Line() const override { return line_; }

 private:
  std::int32_t line_;
};

// Installs a line source for one test and takes it away again.
class LineSourceScope {
 public:
  explicit LineSourceScope(const kolt::LineCounter* source) { kolt::SetErrorLineSource(source); }
  // The installed source is a plain pointer to an object of the test. Clearing it keeps later
  // tests from reading a destroyed one, so the source must be declared before this scope.
  ~LineSourceScope() { kolt::SetErrorLineSource(nullptr); }
};

struct MessageCase {
  int code;
  ErrorArgument argument;
  const char* message;
};

// GoogleTest finds this overload by argument type and shows the code in its output instead of the
// raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << c.code;
}

class MessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTable, FillsTheArgumentIn) {
  EXPECT_EQ(CompileMessage(GetParam().code, GetParam().argument), GetParam().message);
}

// The cases include texts with no placeholder, which ignore an argument given to them, and code
// 27, which has no text and falls back to its number.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTable,
    testing::Values(
        MessageCase{1, ErrorArgument::None(), "Out of memory"},
        MessageCase{2, ErrorArgument::Text("x.src"), "Could not open file \"x.src\""},
        MessageCase{3, ErrorArgument::Character(')'), "\")\" expected"},
        MessageCase{3, ErrorArgument::Character('%'), "\"%\" expected"},
        MessageCase{11, ErrorArgument::Text("default"), "Error opening device \"default\""},
        MessageCase{12, ErrorArgument::Text("KOLT.I"), "Could not create file \"KOLT.I\""},
        MessageCase{22, ErrorArgument::Text("frq"), "Unknown identifier \"frq\""},
        MessageCase{23, ErrorArgument::None(), "\";\" or \"}\" expected"},
        MessageCase{24, ErrorArgument::Text("y"), "Unresolved forward reference \"y\""},
        MessageCase{25, ErrorArgument::Text("a.wav"),
                    "Cannot resolve wave format of file \"a.wav\""},
        MessageCase{26, ErrorArgument::None(), "Note pitch must be a delta or pitch value"},
        MessageCase{2176, ErrorArgument::None(), "Invalid parameter passed"},
        MessageCase{2178, ErrorArgument::None(), "Program too complex"},
        MessageCase{2180, ErrorArgument::None(), "Device is busy"},
        // Without an argument the text stays as it stands, placeholder and all.
        MessageCase{2, ErrorArgument::None(), "Could not open file \"%s\""},
        // Directives in the argument are text, never formatting.
        MessageCase{22, ErrorArgument::Text("%s%n%c"), "Unknown identifier \"%s%n%c\""},
        MessageCase{6, ErrorArgument::Text("ignored"), "Syntax error"},
        MessageCase{27, ErrorArgument::None(), "Error 27"}));

// Codes 1 to 26 are compared pairwise, while 2176 to 2180 are checked only for having a text. The
// codes just outside, 0 and 2181, give an empty one.
TEST(CompileMessage, EveryCodeHasItsOwnText) {
  for (int code = 1; code <= 26; ++code) {
    EXPECT_FALSE(kolt::MessageText(code).empty()) << code;
    for (int other = 1; other < code; ++other) {
      EXPECT_NE(kolt::MessageText(code), kolt::MessageText(other)) << code << " " << other;
    }
  }
  for (int id = 2176; id <= 2180; ++id) EXPECT_FALSE(kolt::MessageText(id).empty()) << id;
  EXPECT_TRUE(kolt::MessageText(0).empty());
  EXPECT_TRUE(kolt::MessageText(2181).empty());
}

TEST(CompileMessage, ALongArgumentIsCutAt79Characters) {
  const std::string name(200, 'n');
  const std::string message = CompileMessage(2, ErrorArgument::Text(name));
  // The opening words and quote take 21 bytes, which leaves 58 for the name. The closing quote is
  // lost in the cut.
  EXPECT_EQ(message, "Could not open file \"" + std::string(79 - 21, 'n'));
}

TEST(CompileMessage, TheCutNeverSplitsACharacterOfSeveralBytes) {
  // "Could not open file \"" is 21 bytes; after "x" the two-byte letters put the cut inside the
  // 29th of them, which goes as a whole.
  std::string name = "x";
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9";
  const std::string message = CompileMessage(2, ErrorArgument::Text(name));
  // 21 bytes and the "x" leave room for 57 more, which is 28 whole letters or 56 bytes. The total
  // is 78, one below the limit.
  EXPECT_EQ(message.size(), 78u);
  EXPECT_EQ(message.substr(21), name.substr(0, 57));
  // A message of exactly 79 bytes is kept whole.
  const std::string exact = CompileMessage(2, ErrorArgument::Text(std::string(57, 'a')));
  EXPECT_EQ(exact.size(), 79u);
  EXPECT_EQ(exact.back(), '"');
}

// Names come from the source and from files: they must not drive the terminal.
TEST(CompileMessage, ShowsControlBytesOfTheArgumentAsEscapes) {
  EXPECT_EQ(CompileMessage(2, ErrorArgument::Text("a\x1b[2J\x07.mid")),
            "Could not open file \"a\\x1B[2J\\x07.mid\"");
  // The length is passed explicitly, because a string built from the bare literal would end at its
  // zero byte.
  EXPECT_EQ(CompileMessage(25, ErrorArgument::Text(std::string("x\0\n", 3))),
            "Cannot resolve wave format of file \"x\\x00\\x0A\"");
  EXPECT_EQ(CompileMessage(3, ErrorArgument::Character('\x1b')), "\"\\x1B\" expected");
  // The message text itself is the program's own and stays as it is.
  EXPECT_EQ(CompileMessage(23, ErrorArgument::Text("\x1b")), "\";\" or \"}\" expected");
}

TEST(CompileMessage, TheCutNeverSplitsAnEscape) {
  // "Could not open file \"" is 21 bytes; 56 letters leave two bytes for the escape at 77.
  const std::string message =
      CompileMessage(2, ErrorArgument::Text(std::string(56, 'n') + "\x1b" + "tail"));
  // An escape takes four bytes and only two are left, so it is dropped whole. The text after it
  // goes as well, although a letter or two would fit.
  EXPECT_EQ(message, "Could not open file \"" + std::string(56, 'n'));
  const std::string fits =
      CompileMessage(2, ErrorArgument::Text(std::string(54, 'n') + "\x1b" + "tail"));
  // 21 + 54 + 4 is exactly 79, so the escape stays while the tail and the closing quote are cut.
  EXPECT_EQ(fits, "Could not open file \"" + std::string(54, 'n') + "\\x1B");
}

TEST(CompileError, ThrowsTheMessageAtTheCurrentLine) {
  FixedLine line(12);
  LineSourceScope scope(&line);
  try {
    kolt::CompileError(kolt::kErrorCharacterExpected, ErrorArgument::Character(')'));
    // Reached only if CompileError returns. FAIL does not throw by default, so the handler below
    // cannot hide it.
    FAIL() << "CompileError returned";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_STREQ(failure.what(), "\")\" expected at line 12");
    EXPECT_EQ(failure.Code(), 3);
    EXPECT_EQ(failure.Line(), 12);
    EXPECT_EQ(failure.ExitStatus(), 1);
  }
}

TEST(CompileError, BeforeTheScannerExistsTheLineIsZero) {
  // The source is shared by the whole program, so the test clears it rather than rely on what ran
  // before.
  kolt::SetErrorLineSource(nullptr);
  EXPECT_EQ(kolt::ErrorLine(), 0);
  try {
    kolt::CompileError(2, ErrorArgument::Text("x.src"));
    // The handler names the base type, which shows that code knowing only common::FatalError still
    // receives the full message and line.
    FAIL() << "CompileError returned";
  } catch (const common::FatalError& failure) {
    EXPECT_STREQ(failure.what(), "Could not open file \"x.src\" at line 0");
  }
}

// Holds a status, the expected result and the exact error output. An empty text means that nothing
// may be printed.
struct StatusCase {
  std::int16_t status;
  bool result;
  const char* errors;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.status;
}

class CheckStatusTable : public testing::TestWithParam<StatusCase> {};

TEST_P(CheckStatusTable, WarnsWhereAWarningTextExists) {
  CapturedConsole captured(false);
  // The result and the warning are separate: a negative status gives false even where no warning
  // text exists, as with -5.
  EXPECT_EQ(kolt::CheckStatus(GetParam().status, captured.Console()), GetParam().result);
  EXPECT_EQ(captured.Errors(), GetParam().errors);
  EXPECT_EQ(captured.Output(), "");
}

// Zero and positive values count as success. -32768 is the lowest std::int16_t and its negation
// does not fit that type, so it checks the range of the code computed from a status.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStatusTable,
    testing::Values(StatusCase{0, true, ""}, StatusCase{5, true, ""},
                    StatusCase{-1, false, "Warning: Invalid parameter passed to program.\n"},
                    StatusCase{-2, false, "Warning: Not enough memory to complete operation.\n"},
                    StatusCase{-3, false, "Warning: Out of temporary heap space.\n"},
                    StatusCase{-4, false, "Warning: Could not load data table.\n"},
                    StatusCase{-5, false, ""}, StatusCase{-128, false, ""},
                    // 1000 + 1176 would be a start-of-execution text, which is no warning.
                    StatusCase{-1176, false, ""}, StatusCase{-32768, false, ""}));

}  // namespace
