/*
 * Runs SourceScanner over small files in a scratch folder and pins how it cuts bytes into tokens,
 * counts lines, takes back a character and reports the end of the input. ScannerOver ties file,
 * stream and scanner together, and AllTokens drains a scanner into pairs of kind and text that can
 * be compared with an expected list. Tests of single calls run in a fixed order, because each
 * result depends on the position, the line count and the pushed-back character that the call
 * before it left behind.
 */
#include "kolt/frontend/source_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "scratch_dir.h"

namespace {

using namespace std::string_literals;
using common::BufferedStream;
using kolt::SourceScanner;
using Kind = SourceScanner::TokenKind;
using Token = std::pair<Kind, std::string>;

// A scanner over `bytes`, written to a file of the scratch folder.
class ScannerOver {
 public:
  explicit ScannerOver(const std::string& bytes)
      : stream_(scratch_.Write("KOLT.I", bytes), BufferedStream::Mode::Read, 2048) {
    // Fatal gtest assertions cannot be used in a constructor, so the result is kept and the test
    // asserts it through SetUpOk().
    set_up_ = scanner_.SetUp(stream_);
  }
  SourceScanner& operator*() { return scanner_; }
  SourceScanner* operator->() { return &scanner_; }
  bool SetUpOk() const { return set_up_; }

 private:
  // Members are built in this order and destroyed in reverse: the folder has to exist before
  // stream_ opens its file there, and has to outlive the stream.
  testing_support::ScratchDir scratch_;
  BufferedStream stream_;
  SourceScanner scanner_;
  bool set_up_ = false;
};

// Every token up to the empty one that marks the end of the input.
std::vector<Token> AllTokens(SourceScanner& scanner, std::size_t maximumLength = 63) {
  std::vector<Token> tokens;
  // The bound turns a scanner that never reports its end into a test failure instead of a hang.
  for (int guard = 0; guard < 10000; ++guard) {
    char buffer[SourceScanner::kMaximumTokenLength + 1];
    const Kind kind = scanner.ReadToken(buffer, maximumLength);
    // Both conditions are needed. A NUL byte in the text also yields an empty token, but before
    // the end; and the last real token can be returned with AtEnd() already true, and must still
    // be kept.
    if (buffer[0] == '\0' && scanner.AtEnd()) return tokens;
    tokens.emplace_back(kind, buffer);
  }
  ADD_FAILURE() << "the input did not end";
  return tokens;
}

struct TokenCase {
  const char* name;
  std::string input;
  std::vector<Token> tokens;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// TokenCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.name;
}

class SourceScannerTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(SourceScannerTokens, CutsTheInputIntoTheseTokens) {
  ScannerOver scanner(GetParam().input);
  ASSERT_TRUE(scanner.SetUpOk());
  EXPECT_EQ(AllTokens(*scanner), GetParam().tokens);
}

const Kind I = Kind::Identifier;
const Kind N = Kind::Number;
const Kind C = Kind::Character;

// White space before a token is skipped, yet a line feed that is the very last byte comes back as
// a character, hence the closing "\n" of the inputs ending in "\r\n". A name or number that
// reaches the last byte gives that byte back: "abc" yields "ab" and then "c", while the single
// byte "x" stays whole. The s suffix on the NUL case keeps all five bytes; a plain literal would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Rules, SourceScannerTokens,
    testing::Values(
        TokenCase{"IdentifierWithDigitsUnderscoreAndAt",
                  "abc_9@x;\r\n",
                  {{I, "abc_9@x"}, {C, ";"}, {C, "\n"}}},
        TokenCase{"NumberWithSeveralPoints", "12.5.3)\r\n", {{N, "12.5.3"}, {C, ")"}, {C, "\n"}}},
        TokenCase{"CharactersBetweenTheLetterRanges",
                  "[`\\^\r\n",
                  {{C, "["}, {C, "`"}, {C, "\\"}, {C, "^"}, {C, "\n"}}},
        TokenCase{
            "WhiteSpaceOfEveryKind", " \t\r\n x\t\r\ny \r\n", {{I, "x"}, {I, "y"}, {C, "\n"}}},
        TokenCase{"DigitEndsNoIdentifierButStartsANumber",
                  "x1 2y .5\r\n",
                  {{I, "x1"}, {N, "2"}, {I, "y"}, {C, "."}, {N, "5"}, {C, "\n"}}},
        TokenCase{"Expression",
                  "s=a+b*(c-1);\r\n",
                  {{I, "s"},
                   {C, "="},
                   {I, "a"},
                   {C, "+"},
                   {I, "b"},
                   {C, "*"},
                   {C, "("},
                   {I, "c"},
                   {C, "-"},
                   {N, "1"},
                   {C, ")"},
                   {C, ";"},
                   {C, "\n"}}},
        TokenCase{"QuoteIsASingleCharacter",
                  "\"a b\"\r\n",
                  {{C, "\""}, {I, "a"}, {I, "b"}, {C, "\""}, {C, "\n"}}},
        TokenCase{"OtherBytesAreSingleCharacters",
                  "\xe9t\xe9\x7f\r\n",
                  {{C, "\xe9"}, {I, "t"}, {C, "\xe9"}, {C, "\x7f"}, {C, "\n"}}},
        TokenCase{"NulInsideTheTextIsAnEmptyToken",
                  "a\0b\r\n"s,
                  {{I, "a"}, {C, ""}, {I, "b"}, {C, "\n"}}},
        TokenCase{"EmptyInput", "", {}}, TokenCase{"OnlyALineFeed", "\n", {{C, "\n"}}},
        TokenCase{"SingleCharacterAtTheEnd", ";", {{C, ";"}}},
        TokenCase{"IdentifierOfOneByteAtTheEnd", "x", {{I, "x"}}},
        TokenCase{"LastByteOfATokenIsPushedBack", "abc", {{I, "ab"}, {I, "c"}}},
        TokenCase{"LastDigitOfANumberIsPushedBack", "42", {{N, "4"}, {N, "2"}}}));

TEST(SourceScanner, LongTokensAreCutAndTheirRestDropped) {
  const std::string identifier = "v" + std::string(99, 'x');
  const std::string number = std::string(70, '7') + ".5";
  ScannerOver scanner(identifier + ";" + number + ")\r\n");
  // The guard lies directly behind the text, as char arrays need no padding, so a write beyond the
  // text array would change a 'G' and fail the last check.
  struct {
    char text[SourceScanner::kMaximumTokenLength + 1];
    char guard[16];
  } buffer;
  std::memset(buffer.guard, 'G', sizeof buffer.guard);
  EXPECT_EQ(scanner->ReadToken(buffer.text, 63), Kind::Identifier);
  EXPECT_EQ(std::string(buffer.text), identifier.substr(0, 63));
  // The identifier has 100 bytes and 63 were stored. The other 37 were consumed as well, so the
  // next token is ";" and not a second identifier.
  EXPECT_EQ(scanner->ReadToken(buffer.text, 63), Kind::Character);
  EXPECT_EQ(std::string(buffer.text), ";");
  EXPECT_EQ(scanner->ReadToken(buffer.text, 63), Kind::Number);
  EXPECT_EQ(std::string(buffer.text), number.substr(0, 63));
  EXPECT_EQ(scanner->ReadToken(buffer.text, 63), Kind::Character);
  EXPECT_EQ(std::string(buffer.text), ")");
  EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, 'G'));
}

TEST(SourceScanner, HonoursTheCallersMaximum) {
  ScannerOver scanner("abcdefgh+x 123456\r\n");
  EXPECT_EQ(AllTokens(*scanner, 5),
            (std::vector<Token>{{I, "abcde"}, {C, "+"}, {I, "x"}, {N, "12345"}, {C, "\n"}}));
  ScannerOver nothing("ab;\r\n");
  // With a maximum of 0 only the terminator is written. The kind is still reported and the whole
  // name consumed, so the second call finds ";", and buffer[1] stays untouched.
  char buffer[2] = {'x', 'G'};
  EXPECT_EQ(nothing->ReadToken(buffer, 0), Kind::Identifier);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(nothing->ReadToken(buffer, 0), Kind::Character);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'G');
}

TEST(SourceScanner, CountsLinesOnceEvenWhenALineFeedIsReadAgain) {
  ScannerOver scanner("a\nb");
  // A reference, so it follows the scanner's count through the reads below.
  const kolt::LineCounter& counter = *scanner;
  EXPECT_EQ(counter.Line(), 1);
  EXPECT_EQ(scanner->ReadChar(), 'a');
  EXPECT_EQ(counter.Line(), 1);
  EXPECT_EQ(scanner->ReadChar(), '\n');
  EXPECT_EQ(counter.Line(), 2);
  // The line feed was counted when first read; reading it again after the push-back leaves the
  // line at 2.
  scanner->UnreadChar();
  EXPECT_EQ(scanner->ReadChar(), '\n');
  EXPECT_EQ(counter.Line(), 2);
  EXPECT_EQ(scanner->ReadChar(), 'b');
  EXPECT_TRUE(scanner->AtEnd());
  EXPECT_EQ(counter.Line(), 2);
}

TEST(SourceScanner, LinesCountPastSixteenBits) {
  ScannerOver scanner(std::string(40000, '\n') + "x");
  EXPECT_EQ(AllTokens(*scanner), (std::vector<Token>{{I, "x"}}));
  EXPECT_EQ(scanner->Line(), 40001);
}

TEST(SourceScanner, SecondPushBackIsRunTimeError234) {
  ScannerOver scanner("ab cd");
  EXPECT_EQ(scanner->ReadChar(), 'a');
  scanner->UnreadChar();
  try {
    scanner->UnreadChar();
    FAIL() << "a second push-back was accepted";
  } catch (const common::RuntimeFailure& failure) {
    EXPECT_EQ(failure.Code(), 234);
  }
  // The refused push-back changed nothing: the first one still holds, and 'a' is followed by 'b'.
  EXPECT_EQ(scanner->ReadChar(), 'a');
  EXPECT_EQ(scanner->ReadChar(), 'b');
}

TEST(SourceScanner, TokenLeavesItsEndPushedBack) {
  ScannerOver scanner("ab cd");
  char buffer[64];
  scanner->ReadToken(buffer, 63);
  // ReadToken had to read the blank to see that "ab" was over, and pushed it back. That takes the
  // single push-back place, so a further UnreadChar throws until another character is read.
  EXPECT_EQ(scanner->Current(), ' ');
  EXPECT_THROW(scanner->UnreadChar(), common::RuntimeFailure);
  EXPECT_EQ(scanner->SkipWhiteSpace(), 'c');
  scanner->UnreadChar();
  EXPECT_EQ(scanner->ReadChar(), 'c');
}

TEST(SourceScanner, EndIsSetWhenTheLastByteOfAChunkMultipleIsReturned) {
  // Sizes on and beside multiples of 4096, plus a single byte. AtEnd() has to turn true together
  // with the last byte, even if that byte also closes a chunk, and not one read later.
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{8192}}) {
    ScannerOver scanner(std::string(size, 'a'));
    for (std::size_t i = 1; i < size; ++i) {
      ASSERT_EQ(scanner->ReadChar(), 'a') << size << " at " << i;
      ASSERT_FALSE(scanner->AtEnd()) << size << " at " << i;
    }
    EXPECT_EQ(scanner->ReadChar(), 'a');
    EXPECT_TRUE(scanner->AtEnd()) << size;
    EXPECT_EQ(scanner->ReadChar(), SourceScanner::kEndCharacter);
    EXPECT_EQ(scanner->ReadChar(), SourceScanner::kEndCharacter);
  }
}

TEST(SourceScanner, EmptyInputIsAtTheEndRightAfterSetUp) {
  ScannerOver scanner("");
  ASSERT_TRUE(scanner.SetUpOk());
  EXPECT_TRUE(scanner->AtEnd());
  EXPECT_EQ(scanner->Line(), 1);
  // Reading the end character does not count as a line.
  EXPECT_EQ(scanner->SkipWhiteSpace(), SourceScanner::kEndCharacter);
  EXPECT_EQ(scanner->Line(), 1);
}

TEST(SourceScanner, ReadsAFileLongerThan65535BytesCompletely) {
  std::string text;
  int lineFeeds = 0;
  // The text holds only '!' to 'z' and line feeds, and grows past the range of an unsigned 16-bit
  // offset.
  for (int i = 0; text.size() < 70000; ++i) {
    text += static_cast<char>('!' + i % 90);
    if (i % 97 == 96) {
      text += '\n';
      ++lineFeeds;
    }
  }
  ScannerOver scanner(text);
  std::string back;
  while (!scanner->AtEnd()) back += scanner->ReadChar();
  EXPECT_EQ(back, text);
  EXPECT_EQ(scanner->Line(), 1 + lineFeeds);
}

TEST(SourceScanner, UnusableStreamFailsSetUpAndReadsNothing) {
  SourceScanner idle;
  // Before SetUp the line is 0; after a successful SetUp it is 1, even for empty input.
  EXPECT_EQ(idle.Line(), 0);
  EXPECT_TRUE(idle.AtEnd());
  EXPECT_EQ(idle.ReadChar(), SourceScanner::kEndCharacter);
  testing_support::ScratchDir scratch;
  BufferedStream missing(scratch.File("none"), BufferedStream::Mode::Read, 2048);
  SourceScanner scanner;
  EXPECT_FALSE(scanner.SetUp(missing));
  EXPECT_TRUE(scanner.AtEnd());
  EXPECT_EQ(scanner.ReadChar(), SourceScanner::kEndCharacter);
}

// The driver writes KOLT.I, rewinds the same stream and scans it.
TEST(SourceScanner, ScansAStreamThatWasWrittenAndRewound) {
  testing_support::ScratchDir scratch;
  BufferedStream stream(scratch.File("KOLT.I"), BufferedStream::Mode::Create, 2048);
  std::string text;
  for (int i = 0; i < 300; ++i) {
    const std::string number = std::to_string(i);
    text += 'x';
    text += number + " = " + number + ";\r\n";
  }
  stream.WriteText(text);
  // Writing leaves the stream behind the text, so it goes back to the start before SetUp.
  stream.Seek(0);
  SourceScanner scanner;
  ASSERT_TRUE(scanner.SetUp(stream));
  const std::vector<Token> tokens = AllTokens(scanner);
  // Each line such as "x7 = 7;" gives four tokens, and the final line feed gives one more: 1201.
  ASSERT_EQ(tokens.size(), 300u * 4 + 1);
  EXPECT_EQ(tokens[4 * 299], (Token{I, "x299"}));
  EXPECT_EQ(tokens[4 * 299 + 2], (Token{N, "299"}));
  EXPECT_EQ(scanner.Line(), 301);
}

}  // namespace

// The parser reads past the line end behind a name to see whether "=" or "[" follows; the
// token line stays on the name's line, while Line() has moved on.
TEST(SourceScanner, TokenLineIsTheLineOfTheLastTokenNotTakenBack) {
  ScannerOver scanner("{\n  b = w\n\n}\n");
  char buffer[64];
  EXPECT_EQ(scanner->TokenLine(), 0);
  EXPECT_EQ(scanner->SkipWhiteSpace(), '{');
  EXPECT_EQ(scanner->TokenLine(), 1);
  scanner->ReadToken(buffer, 63);
  EXPECT_STREQ(buffer, "b");
  EXPECT_EQ(scanner->TokenLine(), 2);
  EXPECT_EQ(scanner->SkipWhiteSpace(), '=');
  scanner->ReadToken(buffer, 63);
  EXPECT_STREQ(buffer, "w");
  // Reading the name read its line end.
  EXPECT_EQ(scanner->Line(), 3);
  EXPECT_EQ(scanner->TokenLine(), 2);
  // A look at the next character, taken back.
  EXPECT_EQ(scanner->SkipWhiteSpace(), '}');
  // SkipWhiteSpace makes '}' the current token and moves the token line from 2 to 4. Taking it
  // back restores 2, though Line() stays at 4 because the line feeds were read.
  EXPECT_EQ(scanner->TokenLine(), 4);
  scanner->UnreadChar();
  EXPECT_EQ(scanner->Line(), 4);
  EXPECT_EQ(scanner->TokenLine(), 2);
  const kolt::LineCounter& counter = *scanner;
  EXPECT_EQ(counter.TokenLine(), 2);
  // Read again, it is the token.
  EXPECT_EQ(scanner->SkipWhiteSpace(), '}');
  EXPECT_EQ(scanner->TokenLine(), 4);
  // At the end of the input, the line behind the last line end.
  scanner->ReadToken(buffer, 63);
  EXPECT_TRUE(scanner->AtEnd());
  EXPECT_EQ(scanner->TokenLine(), 5);
}

TEST(SourceScanner, TakingBackAnyOtherCharacterKeepsTheTokenLine) {
  ScannerOver scanner("ab\ncd\n");
  char buffer[64];
  scanner->ReadToken(buffer, 63);
  EXPECT_EQ(scanner->TokenLine(), 1);
  // This line feed is read by ReadChar and is no token, so neither reading it nor taking it back
  // moves the token line.
  EXPECT_EQ(scanner->ReadChar(), '\n');
  scanner->UnreadChar();
  EXPECT_EQ(scanner->TokenLine(), 1);
  scanner->ReadToken(buffer, 63);
  EXPECT_STREQ(buffer, "cd");
  EXPECT_EQ(scanner->TokenLine(), 2);
}
