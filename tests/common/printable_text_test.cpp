/*
 * Tests how names from outside are made fit for a message: PrintableText escapes control bytes and
 * broken UTF-8, QuotedName puts quotes around the result, and CutPrintable shortens such a text
 * without leaving half a character or half an escape. Two parameterized suites hold the cases,
 * each with a name, an input and the expected text.
 */
#include "common/printable_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

using common::CutPrintable;
using common::PrintableText;

// `name` becomes part of the test's name through the lambda at the end of the instantiation, so it
// must be unique there and made of letters and digits.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const PrintableCase& c, std::ostream* out) {
  *out << c.name;
}

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ShowsControlBytesAndBrokenUtf8AsEscapes) {
  const std::string shown = common::PrintableText(GetParam().text);
  EXPECT_EQ(shown, GetParam().shown);
  // This check does not depend on the expected text, so a control byte copied by mistake into a
  // case's `shown` is caught as well.
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " reached the terminal";
  }
}

// Some literals are split, as in "\x9B" "2J", because a hex escape takes in every hex digit that
// follows and would swallow the 2. The text with a zero byte is given its length of 7, or it would
// end before its first character. In a malformed sequence each byte gets its own escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    testing::Values(PrintableCase{"PlainTextStays", "song 1/a.mid \\ \"x\" %s",
                                  "song 1/a.mid \\ \"x\" %s"},
                    PrintableCase{"EmptyStaysEmpty", "", ""},
                    PrintableCase{"EscapeSequence", "a\x1b[2Jb", "a\\x1B[2Jb"},
                    PrintableCase{"EveryC0ControlAndDelete", std::string("\0\x01\t\n\r\x1f\x7f", 7),
                                  "\\x00\\x01\\x09\\x0A\\x0D\\x1F\\x7F"},
                    PrintableCase{"Utf8LettersStay", "Fr\xC3\xA8re \xE2\x99\xAA \xF0\x9F\x8E\xB5",
                                  "Fr\xC3\xA8re \xE2\x99\xAA \xF0\x9F\x8E\xB5"},
                    // U+009B is CSI on terminals that take 8-bit controls.
                    PrintableCase{"C1ControlsInUtf8",
                                  "\xC2\x9B"
                                  "2J\xC2\x85",
                                  "\\xC2\\x9B2J\\xC2\\x85"},
                    PrintableCase{"BareC1Byte",
                                  "\x9B"
                                  "2J",
                                  "\\x9B2J"},
                    PrintableCase{"Latin1Letter", "Fr\xE8re", "Fr\\xE8re"},
                    PrintableCase{"LeadByteWithoutItsContinuation", "\xC3", "\\xC3"},
                    PrintableCase{"SequenceCutShort", "\xE2\x99", "\\xE2\\x99"},
                    PrintableCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                    PrintableCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
                    PrintableCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    PrintableCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                    PrintableCase{"StrayContinuation", "a\x80z", "a\\x80z"}),
    [](const testing::TestParamInfo<PrintableCase>& info) { return info.param.name; });

TEST(QuotedName, PutsThePrintableNameBetweenQuotes) {
  EXPECT_EQ(common::QuotedName("a\x1b.wav"), "\"a\\x1B.wav\"");
  EXPECT_EQ(common::QuotedName(""), "\"\"");
}

// `limit` counts bytes of the shown text, so an escape such as \x1B takes four and a letter such
// as \xC3\xA9 takes two.
struct CutCase {
  const char* name;
  std::string shown;
  std::size_t limit;
  std::string kept;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, NeverSplitsACharacterOrAnEscape) {
  EXPECT_EQ(common::CutPrintable(GetParam().shown, GetParam().limit), GetParam().kept);
}

// In "ab\x1Bc" the escape fills offsets 2 to 5: limits 3, 4 and 5 fall inside it and cut back to
// "ab", while 6 keeps it whole. When the first item is already too long, nothing remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cut,
    testing::Values(CutCase{"ShortTextStaysWhole", "abc", 3, "abc"},
                    CutCase{"PlainTextIsCutAtTheLimit", "abcdef", 4, "abcd"},
                    CutCase{"AnEscapeThatFitsStays", "ab\\x1Bc", 6, "ab\\x1B"},
                    CutCase{"AfterTheBackslash", "ab\\x1Bc", 3, "ab"},
                    CutCase{"AfterTheX", "ab\\x1Bc", 4, "ab"},
                    CutCase{"InsideTheDigits", "ab\\x1Bc", 5, "ab"},
                    CutCase{"EscapesBackToBack", "\\x1B\\x07", 7, "\\x1B"},
                    CutCase{"InsideATwoByteLetter", "a\xC3\xA9", 2, "a"},
                    CutCase{"InsideAFourByteLetter", "a\xF0\x9F\x8E\xB5", 4, "a"},
                    CutCase{"AtTheEndOfALetter", "a\xC3\xA9z", 3, "a\xC3\xA9"},
                    CutCase{"NothingFits", "\\x1B", 2, ""}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
