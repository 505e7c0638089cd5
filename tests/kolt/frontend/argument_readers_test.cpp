/*
 * Exercises the parser's readers for single arguments: bit lists, quoted strings, skipped blocks,
 * single characters and constants. A test wraps a short source text in a Compilation, calls a
 * reader on its Parser and checks the value, and in places also the token that follows or the
 * nodes left behind. Failures arrive as CompileFailure exceptions, which ErrorCode turns into
 * numbers that the tables can hold. Reading uses up the text, so a second conversion of the same
 * constant starts from a new Compilation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compilation.h"

namespace {

using testing_support::Compilation;

// Returns 0 when the action ends normally, so the tables use 0 for success. Exceptions of other
// types pass through and fail the test.
template <typename Action>
int ErrorCode(Action action) {
  try {
    action();
  } catch (const kolt::CompileFailure& failure) {
    return failure.Code();
  }
  return 0;
}

// Bit n is bit n % 8 of byte n / 8, counted from the lowest: the byte 0x72 gives 1, 4, 5 and 6.
std::vector<int> BitsSet(const std::vector<std::uint8_t>& set) {
  std::vector<int> bits;
  for (std::size_t bit = 0; bit < set.size() * 8; ++bit) {
    if (set[bit / 8] & (1u << (bit % 8))) bits.push_back(static_cast<int>(bit));
  }
  return bits;
}

struct BitListCase {
  const char* text;
  std::uint32_t maximum;
  std::vector<int> bits;
  int error;
};

void PrintTo(const BitListCase& c, std::ostream* out) {
  *out << c.text;
}

class BitList : public testing::TestWithParam<BitListCase> {};

TEST_P(BitList, SetsItsBitsOrFails) {
  const BitListCase& c = GetParam();
  Compilation compilation(std::string(c.text) + " }\r\n");
  // The vector starts too long and full of ones, so the reader has to both resize and clear it. A
  // maximum of 15 must leave 15 / 8 + 1 = 2 bytes.
  std::vector<std::uint8_t> set(40, 0xFF);
  const int error = ErrorCode([&] { compilation.Parser().ParseBitList(set, c.maximum); });
  EXPECT_EQ(error, c.error) << c.text;
  // After an error the contents of the set are left unchecked, so callers should not count on
  // them.
  if (c.error != 0) return;
  EXPECT_EQ(set.size(), c.maximum / 8 + 1) << c.text;
  EXPECT_EQ(BitsSet(set), c.bits) << c.text;
}

// A range can be chained: [2:5:7] sets 2 to 5 and then goes on to 7. The maximum itself is
// allowed, so 127 passes and 128 is a range error, as is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitList,
    testing::Values(BitListCase{"[1, 4:6]", 15, {1, 4, 5, 6}, 0},
                    BitListCase{"[2:5:7]", 15, {2, 3, 4, 5, 6, 7}, 0},
                    BitListCase{"[]", 127, {}, 0}, BitListCase{"[ ]", 15, {}, 0},
                    BitListCase{"[6:3]", 15, {6}, 0},  // a backward range adds nothing to its start
                    BitListCase{"[0, 127]", 127, {0, 127}, 0},
                    BitListCase{"[3:3, 9]", 15, {3, 9}, 0}, BitListCase{"[1 + 1]", 15, {2}, 0},
                    BitListCase{"[128]", 127, {}, kolt::kErrorRange},
                    BitListCase{"[-1]", 127, {}, kolt::kErrorRange},
                    BitListCase{"[1 2]", 15, {}, kolt::kErrorSyntax},
                    BitListCase{"[1;2]", 15, {}, kolt::kErrorSyntax},
                    BitListCase{"[1,]", 15, {}, kolt::kErrorSyntax},
                    BitListCase{"1, 2]", 15, {}, kolt::kErrorCharacterExpected},
                    BitListCase{"[delta]", 15, {}, kolt::kErrorConstantExpected}));

struct StringCase {
  std::string text;
  std::string value;
  std::string rest;  // what the scanner reads next
};

void PrintTo(const StringCase& c, std::ostream* out) {
  *out << c.text;
}

class Strings : public testing::TestWithParam<StringCase> {};

TEST_P(Strings, AreCopiedUpToTheClosingQuote) {
  Compilation compilation(GetParam().text);
  EXPECT_EQ(compilation.Parser().ParseString(), GetParam().value);
  // The next token shows that reading stopped right behind the closing quote and took nothing
  // more.
  EXPECT_EQ(compilation.Parser().ReadToken(), GetParam().rest);
}

// A backslash is an ordinary character, not an escape: the two in the source text are both in the
// value. Line ends inside the quotes are kept as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Strings,
    testing::Values(StringCase{"  \"a.wav\", 1", "a.wav", ","}, StringCase{"\"\")", "", ")"},
                    StringCase{"\"with \\\\ and spaces \" x", "with \\\\ and spaces ", "x"},
                    StringCase{"\"two\r\nlines\")", "two\r\nlines", ")"},
                    // The end of the input ends an open text.
                    StringCase{"\"open to the end", "open to the end", ""},
                    StringCase{"\"", "", ""}));

// The limit is inclusive: a text of kMaximumStringLength characters passes and one more character
// is a range error.
TEST(Strings, AsLongAsAPathIsAcceptedAndLongerIsARangeError) {
  const std::string longest(kolt::Parser::kMaximumStringLength, 'n');
  Compilation fits("\"" + longest + "\"");
  EXPECT_EQ(fits.Parser().ParseString(), longest);
  Compilation tooLong("\"" + longest + "n\"");
  EXPECT_EQ(ErrorCode([&] { tooLong.Parser().ParseString(); }), kolt::kErrorRange);
  Compilation unquoted("name");
  EXPECT_EQ(ErrorCode([&] { unquoted.Parser().ParseString(); }), kolt::kErrorCharacterExpected);
}

// Braces do not nest here: the skip ends at the brace after c although two were opened, so d comes
// next. The open parenthesis does not matter either, and without a closing brace the skip runs to
// the end of the input with no error.
TEST(SkipBlock, EndsAtTheFirstClosingBrace) {
  Compilation compilation("{ a = (b { c } d }\r\n");
  compilation.Parser().SkipBlock();
  EXPECT_EQ(compilation.Parser().ReadToken(), "d");

  Compilation open("{ a = b\r\nc\r\n");
  open.Parser().SkipBlock();
  EXPECT_TRUE(open.Scanner().AtEnd());

  Compilation noBlock("a }");
  EXPECT_EQ(ErrorCode([&] { noBlock.Parser().SkipBlock(); }), kolt::kErrorCharacterExpected);
}

TEST(CharReaders, ExpectAndTryLookPastWhiteSpace) {
  Compilation compilation(" \t\r\n ( ,x");
  // A failed TryChar must leave the character in place, or the next line could not find the
  // parenthesis.
  EXPECT_FALSE(compilation.Parser().TryChar(')'));
  EXPECT_TRUE(compilation.Parser().TryChar('('));
  compilation.Parser().ExpectChar(',');
  try {
    compilation.Parser().ExpectChar(')');
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_STREQ(failure.what(), "\")\" expected at line 2");
  }
}

struct ConstantCase {
  const char* text;
  std::uint32_t intValue;
  int oneOrTwoError;  // 0 when OneOrTwo accepts it
  float realValue;
};

void PrintTo(const ConstantCase& c, std::ostream* out) {
  *out << c.text;
}

class ConstantArguments : public testing::TestWithParam<ConstantCase> {};

TEST_P(ConstantArguments, ConvertAsTheArgumentKindSays) {
  const ConstantCase& c = GetParam();
  Compilation integer(std::string(c.text) + " }");
  EXPECT_EQ(integer.Parser().IntValue(integer.Parser().ParseValue()), c.intValue) << c.text;
  EXPECT_TRUE(integer.Code().Nodes().empty()) << "the constant is disposed of";
  Compilation oneOrTwo(std::string(c.text) + " }");
  EXPECT_EQ(ErrorCode([&] { oneOrTwo.Parser().OneOrTwo(oneOrTwo.Parser().ParseValue()); }),
            c.oneOrTwoError)
      << c.text;
  Compilation real(std::string(c.text) + " }");
  EXPECT_FLOAT_EQ(real.Parser().RealValue(real.Parser().ParseValue()), c.realValue) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantArguments,
    testing::Values(ConstantCase{"1", 1, 0, 1.0f}, ConstantCase{"2", 2, 0, 2.0f},
                    ConstantCase{"2.75", 2, 0, 2.75f},
                    ConstantCase{"3", 3, kolt::kErrorRange, 3.0f},
                    ConstantCase{"0.5", 0, kolt::kErrorRange, 0.5f},
                    // A negative constant's bits shifted as an unsigned number.
                    ConstantCase{"-1", 131071, kolt::kErrorRange, -1.0f},
                    ConstantCase{"-2", 131070, kolt::kErrorRange, -2.0f},
                    ConstantCase{"8000", 8000, kolt::kErrorRange, 8000.0f}));

// A call is not folded into a constant even when its argument is one, so abs(1) is refused just
// like delta.
TEST(ConstantArguments, AValueThatIsNotAConstantNodeIsConstantExpected) {
  for (const char* text : {"delta }", "sec(1) }", "pitch(1) }", "abs(1) }"}) {
    Compilation compilation(text);
    EXPECT_EQ(ErrorCode([&] { compilation.Parser().IntValue(compilation.Parser().ParseValue()); }),
              kolt::kErrorConstantExpected)
        << text;
  }
}

}  // namespace
