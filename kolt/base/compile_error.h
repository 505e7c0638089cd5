#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/fatal_error.h"

namespace kolt {

class Console;
class LineOrigins;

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
  // The line the error is about, which the location line names: Line() unless the counter
  // knows better (the scanner's Line() has often passed the line end behind the token at
  // fault).
  virtual std::int32_t TokenLine() const { return Line(); }
};

// The counter that compile errors report; none (line 0) until the scanner is set up.
void SetErrorLineSource(const LineCounter* source);
std::int32_t ErrorLine();
// Its TokenLine(), 0 while there is none.
std::int32_t ErrorTokenLine();

// Where the lines of the program came from, which compile errors and warnings name under their
// message; none until set.
void SetErrorLineOrigins(const LineOrigins* origins);

// The line under a compile error or warning about line `line` of the program: the source file,
// its line and the text of that line (LocationLine), or empty when the line has no known origin.
std::string ErrorLocation(std::int32_t line);

// Makes `origins` the error line origins for the lifetime of the scope.
class ErrorOriginsScope {
 public:
  explicit ErrorOriginsScope(const LineOrigins& origins) { SetErrorLineOrigins(&origins); }
  ~ErrorOriginsScope() { SetErrorLineOrigins(nullptr); }
  ErrorOriginsScope(const ErrorOriginsScope&) = delete;
  ErrorOriginsScope& operator=(const ErrorOriginsScope&) = delete;
};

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
// " at line " and the line; when `location` is given, a line break and the location line that
// points into the source. Ends the program with exit status 1 once it reaches main.
class CompileFailure : public common::FatalError {
 public:
  CompileFailure(int code, const std::string& message, std::int32_t line,
                 const std::string& location = {});

  int Code() const { return code_; }
  std::int32_t Line() const { return line_; }
  const std::string& Location() const { return location_; }

 private:
  int code_;
  std::int32_t line_;
  std::string location_;
};

// The text of a message number as it stands, with its "%s" or "%c" unfilled: compile errors 1 to
// 26, start-of-execution texts 2176 to 2180, warning texts 1001 to 1004. Empty for any other
// number.
std::string MessageText(int id);

// The message text of a compile error code (1 to 26) or start-of-execution text (2176 to
// 2180), with the argument filled in, its control bytes shown as \xNN (PrintableText), and cut
// at 79 characters without splitting a character or an escape.
std::string CompileMessage(int code, const ErrorArgument& argument = {});

// Throws the CompileFailure of `code` at the current line, with the location of ErrorTokenLine.
[[noreturn]] void CompileError(int code, const ErrorArgument& argument = {});

// True when status >= 0; otherwise prints the warning text of the status, where one exists, as
// a line "Warning: <text>" on standard error, followed by its ErrorLocation line when there is
// one, and returns false.
bool CheckStatus(std::int16_t status);
// The same, reporting on `console`.
bool CheckStatus(std::int16_t status, Console& console);

}  // namespace kolt
