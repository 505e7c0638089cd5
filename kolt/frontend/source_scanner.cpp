/*
 * Turns a stream into tokens, using one chunk of buffered text and one character of push-back. All
 * reading passes through ReadChar, which refills the chunk and counts lines. ReadToken lets
 * SkipWhiteSpace find the first character and note its line, then lets ReadTokenTail read on to
 * the first character that does not belong and hand it back with UnreadChar. SetUp has to succeed
 * first; until then reads give the end character.
 */
#include "kolt/frontend/source_scanner.h"

#include <limits>

#include "common/fatal_error.h"

namespace kolt {

bool SourceScanner::SetUp(common::BufferedStream& stream) {
  line_ = 1;
  // No token yet: errors before the program is read (a MIDI file named with -m) name no line.
  tokenLine_ = previousTokenLine_ = 0;
  lastStartedToken_ = false;
  pushedBack_ = false;
  current_ = kEndCharacter;
  atEnd_ = false;
  position_ = limit_ = 0;
  if (!stream.Ok()) {
    stream_ = nullptr;
    atEnd_ = true;
    return false;
  }
  stream_ = &stream;
  Refill();
  return true;
}

void SourceScanner::Refill() {
  position_ = 0;
  limit_ = stream_ == nullptr ? 0 : stream_->ReadSome(buffer_.data(), buffer_.size());
  if (limit_ == 0) atEnd_ = true;
}

char SourceScanner::ReadChar() {
  lastStartedToken_ = false;
  if (pushedBack_) {
    // The line feed of a character taken back was counted at its first read, so it must not be
    // counted again.
    pushedBack_ = false;
    return current_;
  }
  if (position_ >= limit_) {
    current_ = kEndCharacter;
    return current_;
  }
  current_ = buffer_[position_++];
  // Refilling as soon as the chunk is used up, not at the next read, lets AtEnd turn true together
  // with the last byte.
  if (position_ == limit_) Refill();
  if (current_ == '\n' && line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
  return current_;
}

void SourceScanner::UnreadChar() {
  if (pushedBack_) throw common::RuntimeFailure(common::kSecondPushBack);
  pushedBack_ = true;
  if (lastStartedToken_) tokenLine_ = previousTokenLine_;
  lastStartedToken_ = false;
}

char SourceScanner::SkipWhiteSpace() {
  char c = 0;
  do {
    c = ReadChar();
  } while (IsWhiteSpace(c) && !atEnd_);
  previousTokenLine_ = tokenLine_;
  tokenLine_ = line_;
  lastStartedToken_ = true;
  return c;
}

void SourceScanner::ReadTokenTail(char first, bool (*continues)(char), char* buffer,
                                  std::size_t maximumLength) {
  std::size_t length = 0;
  if (length < maximumLength) buffer[length++] = first;
  for (;;) {
    const char c = ReadChar();
    if (!continues(c) || atEnd_) break;
    if (length < maximumLength) buffer[length++] = c;
  }
  UnreadChar();
  buffer[length] = '\0';
}

SourceScanner::TokenKind SourceScanner::ReadToken(char* buffer, std::size_t maximumLength) {
  const char c = SkipWhiteSpace();
  if (IsIdentifierStart(c)) {
    ReadTokenTail(c, IsIdentifierPart, buffer, maximumLength);
    return TokenKind::Identifier;
  }
  if (IsDigit(c)) {
    ReadTokenTail(c, IsNumberPart, buffer, maximumLength);
    return TokenKind::Number;
  }
  // At the end of the input c is the zero character, which makes the text empty.
  std::size_t length = 0;
  if (maximumLength > 0) buffer[length++] = c;
  buffer[length] = '\0';
  return TokenKind::Character;
}

}  // namespace kolt
