#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/fatal_error.h"

namespace kolt {

class Console;

// The numbers of the compile errors; each names its message text.
enum CompileErrorCode : int {
  kErrorOutOfMemory = 1,
  kErrorCouldNotOpenFile = 2,   // %s: the file name
  kErrorCharacterExpected = 3,  // %c: the character
  kErrorConstantExpected = 4,
  kErrorRange = 5,
  kErrorSyntax = 6,
  kErrorExpectingDelayEffect = 7,
  kErrorIdentifierExpected = 8,
  kErrorCannotRedefineAsForward = 9,  // %s: the identifier
  kErrorInvalidDeviceNumber = 10,
  kErrorOpeningDevice = 11,       // %s: the device's product name
  kErrorCouldNotCreateFile = 12,  // %s: the file name
  kErrorOutsideMidiVoiceBlock = 13,
  kErrorTooManyMidiComponents = 14,
  kErrorMidiFileAlreadyDefined = 15,
  kErrorNestedMidiVoice = 16,
  kErrorInConstant = 17,
  kErrorConstantOverflow = 18,
  kErrorInvalidIndexing = 19,
  kErrorDivisionByZero = 20,
  kErrorInvalidReference = 21,
  kErrorUnknownIdentifier = 22,  // %s: the identifier
  kErrorSemicolonOrBraceExpected = 23,
  kErrorUnresolvedForward = 24,     // %s: the identifier
  kErrorUnresolvedWaveFormat = 25,  // %s: the file name
  kErrorInvalidNotePitch = 26,
};

// Messages longer than this are cut.
inline constexpr std::size_t kMaximumMessageLength = 79;

// What counts the lines of the program being compiled; every compile error reports its line.
class LineCounter {
 public:
  virtual ~LineCounter() = default;
  virtual std::int32_t Line() const = 0;
};

// The counter that compile errors report; none (line 0) until the scanner is set up.
void SetErrorLineSource(const LineCounter* source);
std::int32_t ErrorLine();

// The one argument of a compile message: none, a text for "%s", or a character for "%c".
struct ErrorArgument {
  enum class Kind { None, Text, Character } kind = Kind::None;
  std::string text;
  char character = 0;

  static ErrorArgument None() { return {}; }
  static ErrorArgument Text(std::string value) { return {Kind::Text, std::move(value), 0}; }
  static ErrorArgument Character(char value) { return {Kind::Character, {}, value}; }
};

// A compile error, or a failure to start execution: the message (at most 79 characters), then
// " at line " and the line. Ends the program with exit status 1 once it reaches main.
class CompileFailure : public common::FatalError {
 public:
  CompileFailure(int code, const std::string& message, std::int32_t line);

  int Code() const { return code_; }
  std::int32_t Line() const { return line_; }

 private:
  int code_;
  std::int32_t line_;
};

// The text of a message number as it stands, with its "%s" or "%c" unfilled: compile errors 1 to
// 26, start-of-execution texts 2176 to 2180, warning texts 1001 to 1004. Empty for any other
// number.
std::string MessageText(int id);

// The message text of a compile error code (1 to 26) or start-of-execution text (2176 to
// 2180), with the argument filled in, its control bytes shown as \xNN (PrintableText), and cut
// at 79 characters without splitting a character or an escape.
std::string CompileMessage(int code, const ErrorArgument& argument = {});

// Throws the CompileFailure of `code` at the current line.
[[noreturn]] void CompileError(int code, const ErrorArgument& argument = {});

// True when status >= 0; otherwise prints the warning text of the status, where one exists, as
// a line "Warning: <text>" on standard error, and returns false.
bool CheckStatus(std::int16_t status);
// The same, reporting on `console`.
bool CheckStatus(std::int16_t status, Console& console);

}  // namespace kolt
