/*
 * Parser methods that read single arguments: tokens, expected or optional characters, strings, bit
 * lists and numbers. Numbers are held as fixed point with 15 fraction bits: ParseNumber scales by
 * 32768 on the way in, and IntValue and RealValue undo that on the way out. Both go through
 * ConstValue, which uses up the node it is given. Bad input is reported through CompileError.
 */
#include <cmath>
#include <cstdlib>

#include "kolt/base/compile_error.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

// The limit itself is excluded: 65536 * 32768 is 2^31, one more than a signed 32-bit value can
// hold.
constexpr float kLargestNumber = 65536.0f;

// A number token is digits with at most one point among them.
bool IsWellFormedNumber(const std::string& token) {
  int points = 0;
  for (char c : token) {
    if (c == '.')
      ++points;
    else if (!SourceScanner::IsDigit(c))
      return false;
  }
  // The first character must be a digit, so "5." passes and ".5" does not.
  return !token.empty() && SourceScanner::IsDigit(token[0]) && points <= 1;
}

}  // namespace

std::string Parser::ReadToken(SourceScanner::TokenKind* kind) {
  char buffer[SourceScanner::kMaximumTokenLength + 1];
  const SourceScanner::TokenKind read =
      Scanner().ReadToken(buffer, SourceScanner::kMaximumTokenLength);
  if (kind != nullptr) *kind = read;
  return buffer;
}

SignalNode* Parser::RequireValue(SignalNode* node) {
  if (node == nullptr || node->IsMultiChannel()) CompileError(kErrorInvalidReference);
  return node;
}

void Parser::ExpectChar(char c) {
  if (Scanner().SkipWhiteSpace() != c) {
    CompileError(kErrorCharacterExpected, ErrorArgument::Character(c));
  }
}

bool Parser::TryChar(char c) {
  if (Scanner().SkipWhiteSpace() == c) return true;
  // Only the character that did not match goes back; white space before it stays consumed.
  Scanner().UnreadChar();
  return false;
}

std::int32_t Parser::ConstValue(SignalNode* node) {
  if (!IsConstantNode(node)) CompileError(kErrorConstantExpected);
  // The value is copied out before the node is disposed of, and callers must not use the node
  // afterwards.
  const std::int32_t value = node->value;
  Code().DisposeNode(node);
  return value;
}

std::uint32_t Parser::IntValue(SignalNode* node) {
  // The fraction is dropped: 2.75 is stored as 90112 and gives 2. The shift is unsigned, so a
  // negative value turns large, -1 into 131071, and fails an upper range check such as the one in
  // OneOrTwo.
  return static_cast<std::uint32_t>(ConstValue(node)) >> 15;
}

int Parser::OneOrTwo(SignalNode* node) {
  const std::uint32_t value = IntValue(node);
  if (value != 1 && value != 2) CompileError(kErrorRange);
  return static_cast<int>(value);
}

float Parser::RealValue(SignalNode* node) {
  return static_cast<float>(ConstValue(node)) / 32768.0f;
}

std::string Parser::ParseString() {
  ExpectChar('"');
  std::string text;
  for (;;) {
    const char c = Scanner().ReadChar();
    if (c == '"') break;
    // The end character closes the string only at the real end of the source; elsewhere it is kept
    // as text.
    if (c == SourceScanner::kEndCharacter && Scanner().AtEnd()) break;
    if (text.size() == kMaximumStringLength) CompileError(kErrorRange);
    text.push_back(c);
  }
  return text;
}

void Parser::ParseBitList(std::vector<std::uint8_t>& set, std::uint32_t maximum) {
  ExpectChar('[');
  // Bit `maximum` itself needs a place, hence the extra byte: a maximum of 127 gives 16 bytes, one
  // of 128 gives 17.
  set.assign(maximum / 8 + 1, 0);
  if (TryChar(']')) return;
  bool range = false;
  std::uint32_t start = 0;
  for (;;) {
    const std::uint32_t value = IntValue(ParseValue());
    if (value > maximum) CompileError(kErrorRange);
    // In "[1,4:6]" the 4 sets its own bit and the colon keeps it as start, so the 6 then sets bits
    // 4 to 6. A range that runs downwards, such as "6:4", adds nothing for its second number.
    const std::uint32_t first = range ? start : value;
    for (std::uint32_t bit = first; bit <= value; ++bit) {
      set[bit / 8] = static_cast<std::uint8_t>(set[bit / 8] | (1u << (bit % 8)));
    }
    const char c = Scanner().SkipWhiteSpace();
    if (c == ']') return;
    if (c == ':') {
      start = value;
      range = true;
    } else if (c == ',') {
      range = false;
    } else {
      CompileError(kErrorSyntax);
    }
  }
}

void Parser::SkipBlock() {
  ExpectChar('{');
  for (;;) {
    const std::string token = ReadToken();
    if (token == "}") return;
    if (token.empty() && Scanner().AtEnd()) return;
  }
}

SignalNode* Parser::ParseNumber(const std::string& token) {
  if (!IsWellFormedNumber(token)) CompileError(kErrorInConstant);
  const float number = std::strtof(token.c_str(), nullptr);
  // A number too long for a float becomes infinity in strtof and is refused here too, before the
  // conversion to 32 bits. What passes is scaled: 1.5 becomes 49152.
  if (!(std::fabs(number) < kLargestNumber)) CompileError(kErrorConstantOverflow);
  return NewConstant(RoundToInt32(static_cast<double>(number) * 32768.0));
}

}  // namespace kolt
