#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/buffered_stream.h"
#include "kolt/base/compile_error.h"

namespace kolt {

// The character and token source of the compiler, over the preprocessed text. It reads the
// stream in chunks, counts lines, takes back one character, and cuts the text into identifiers,
// numbers and single characters. Its line counter is the line of every compile error.
class SourceScanner : public LineCounter {
 public:
  static constexpr std::size_t kChunkSize = 4096;
  // The longest token the parser asks for; its buffers hold one byte more.
  static constexpr std::size_t kMaximumTokenLength = 63;
  // What ReadChar returns once the input is exhausted; it starts no token.
  static constexpr char kEndCharacter = '\0';

  enum class TokenKind {
    Identifier,  // "@", "A"-"Z", "_", "a"-"z", then these or digits
    Number,      // a digit, then digits or "." (1.2.3 is one token)
    Character,   // any other single character; empty text at the end of the input
  };

  // Line 0 and at the end until set up.
  SourceScanner() = default;
  SourceScanner(const SourceScanner&) = delete;
  SourceScanner& operator=(const SourceScanner&) = delete;

  // Starts reading `stream` from its current position at line 1. False when the stream's
  // status is not ok; the scanner then stays at its end and reads nothing.
  bool SetUp(common::BufferedStream& stream);

  std::int32_t Line() const override { return line_; }

  // The line of the first character of the last token read (by ReadToken or SkipWhiteSpace);
  // a character that is taken back gives the line of the token before it again; 0 before the
  // first. Line() has often passed the line end behind that token, which was read to see where
  // it ends.
  std::int32_t TokenLine() const override { return tokenLine_; }

  // The next character; once the input is exhausted, kEndCharacter.
  char ReadChar();

  // Takes back the character ReadChar returned last, so that the next ReadChar returns it again.
  // A second call before that read is the run-time error 234.
  void UnreadChar();

  // Reads past white space (tab, line feed, carriage return, space) and returns the first other
  // character, consumed; at the end of the input, whatever the last read gave.
  char SkipWhiteSpace();

  // Reads the next token into `buffer`, which holds maximumLength + 1 bytes, as a zero-terminated
  // text. A longer identifier or number is cut at maximumLength characters; the rest of it is
  // read and dropped.
  TokenKind ReadToken(char* buffer, std::size_t maximumLength);

  // Set once the last byte of the input has been returned.
  bool AtEnd() const { return atEnd_; }

  // The status of the stream (0 = ok); a failed read also ends the input.
  int StreamStatus() const { return stream_ == nullptr ? 0 : stream_->GetStatus(); }

  // The character ReadChar returned last.
  char Current() const { return current_; }

  static bool IsWhiteSpace(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
  static bool IsIdentifierStart(char c) {
    return c == '@' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || IsDigit(c); }
  static bool IsNumberPart(char c) { return IsDigit(c) || c == '.'; }

 private:
  void Refill();
  // Stores the characters that continue the token starting with `first`, as `continues` allows.
  void ReadTokenTail(char first, bool (*continues)(char), char* buffer, std::size_t maximumLength);

  common::BufferedStream* stream_ = nullptr;
  std::int32_t line_ = 0;
  std::int32_t tokenLine_ = 0;
  std::int32_t previousTokenLine_ = 0;
  // Whether the character read last started a token, so that taking it back restores the line.
  bool lastStartedToken_ = false;
  char current_ = kEndCharacter;
  bool pushedBack_ = false;
  bool atEnd_ = true;
  std::array<char, kChunkSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t limit_ = 0;
};

}  // namespace kolt
