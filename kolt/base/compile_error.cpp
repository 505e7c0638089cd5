/*
 * Turns compile error numbers and negative status values into messages that name the program line
 * and, where known, the source line. CompileError looks up the text, fills in its argument and
 * throws, while CheckStatus prints a warning where one exists and returns to its caller. Both find
 * their place through two file-wide pointers, lineSource for the line numbers and lineOrigins for
 * the source line; with neither set, the line is 0 and the location is empty.
 */
#include "kolt/base/compile_error.h"

#include <cstring>

#include "common/printable_text.h"
#include "kolt/base/console.h"
#include "kolt/base/line_origins.h"

namespace kolt {

namespace {

struct NumberedText {
  int id;
  const char* text;
};

// Searched from the top by number, so the order does not matter while the numbers are unique. A
// text can hold at most one placeholder, since FillPlaceholder replaces just the first.
constexpr NumberedText kMessageTexts[] = {
    {kErrorOutOfMemory, "Out of memory"},
    {kErrorCouldNotOpenFile, "Could not open file \"%s\""},
    {kErrorCharacterExpected, "\"%c\" expected"},
    {kErrorConstantExpected, "Constant expected"},
    {kErrorRange, "Range error"},
    {kErrorSyntax, "Syntax error"},
    {kErrorExpectingDelayEffect, "Expecting delay effect"},
    {kErrorIdentifierExpected, "Identifier expected"},
    {kErrorCannotRedefineAsForward, "Cannot redefine identifier \"%s\" as forward"},
    {kErrorInvalidDeviceNumber, "Invalid device number"},
    {kErrorOpeningDevice, "Error opening device \"%s\""},
    {kErrorCouldNotCreateFile, "Could not create file \"%s\""},
    {kErrorOutsideMidiVoiceBlock, "Statement invalid outside of midivoice block"},
    {kErrorTooManyMidiComponents, "Too many midi components"},
    {kErrorMidiFileAlreadyDefined, "MIDI file already defined"},
    {kErrorNestedMidiVoice, "Cannot nest midivoice statements"},
    {kErrorInConstant, "Error in constant"},
    {kErrorConstantOverflow, "Constant overflow"},
    {kErrorInvalidIndexing, "Invalid indexing"},
    {kErrorDivisionByZero, "Division by zero"},
    {kErrorInvalidReference, "Invalid reference"},
    {kErrorUnknownIdentifier, "Unknown identifier \"%s\""},
    {kErrorSemicolonOrBraceExpected, "\";\" or \"}\" expected"},
    {kErrorUnresolvedForward, "Unresolved forward reference \"%s\""},
    {kErrorUnresolvedWaveFormat, "Cannot resolve wave format of file \"%s\""},
    {kErrorInvalidNotePitch, "Note pitch must be a delta or pitch value"},
    {1001, "Invalid parameter passed to program."},
    {1002, "Not enough memory to complete operation."},
    {1003, "Out of temporary heap space."},
    {1004, "Could not load data table."},
    {2176, "Invalid parameter passed"},
    {2177, "Not enough memory"},
    {2178, "Program too complex"},
    {2179, "Could not load data table"},
    {2180, "Device is busy"},
};

constexpr int kFirstWarningText = 1001;
constexpr int kLastWarningText = 1004;

// Neither object is owned: each must outlive its use here or be replaced by null first.
const LineCounter* lineSource = nullptr;
const LineOrigins* lineOrigins = nullptr;

// The first "%s" or "%c" of `text` replaced by the argument, made printable because it is a
// name from the source or a file; the rest of the text, including any "%" in the argument,
// stays as it is.
std::string FillPlaceholder(const std::string& text, const ErrorArgument& argument) {
  if (argument.kind == ErrorArgument::Kind::None) return text;
  // The bound keeps the look at the second character inside the text. Returning at the first match
  // means that a file named "a%s" is not scanned for placeholders itself.
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '%' || (text[at + 1] != 's' && text[at + 1] != 'c')) continue;
    const std::string value = argument.kind == ErrorArgument::Kind::Text
                                  ? common::PrintableText(argument.text)
                                  : common::PrintableText(std::string(1, argument.character));
    return text.substr(0, at) + value + text.substr(at + 2);
  }
  return text;
}

}  // namespace

void SetErrorLineSource(const LineCounter* source) {
  lineSource = source;
}

std::int32_t ErrorLine() {
  return lineSource ? lineSource->Line() : 0;
}

std::int32_t ErrorTokenLine() {
  return lineSource ? lineSource->TokenLine() : 0;
}

void SetErrorLineOrigins(const LineOrigins* origins) {
  lineOrigins = origins;
}

std::string ErrorLocation(std::int32_t line) {
  if (lineOrigins == nullptr) return {};
  const std::optional<SourceLocation> location = lineOrigins->Find(line);
  return location ? LocationLine(*location) : std::string();
}

CompileFailure::CompileFailure(int code, const std::string& message, std::int32_t line,
                               const std::string& location)
    : common::FatalError(message + " at line " + std::to_string(line) +
                         (location.empty() ? "" : "\n" + location)),
      code_(code),
      line_(line),
      location_(location) {}

std::string MessageText(int id) {
  for (const NumberedText& entry : kMessageTexts) {
    if (entry.id == id) return entry.text;
  }
  return {};
}

std::string CompileMessage(int code, const ErrorArgument& argument) {
  std::string text = MessageText(code);
  // A number without a text still gives a message: 30 becomes "Error 30".
  if (text.empty()) text = "Error " + std::to_string(code);
  // The cut comes after the filling, so a long name can push out the end of the text.
  // CompileFailure adds the line and location later, so this cut does not touch them.
  return common::CutPrintable(FillPlaceholder(text, argument), kMaximumMessageLength);
}

void CompileError(int code, const ErrorArgument& argument) {
  // The two lines can differ: the message gives the line the counter has reached, the location the
  // line of the token at fault.
  throw CompileFailure(code, CompileMessage(code, argument), ErrorLine(),
                       ErrorLocation(ErrorTokenLine()));
}

bool CheckStatus(std::int16_t status) {
  return CheckStatus(status, StandardConsole());
}

bool CheckStatus(std::int16_t status, Console& console) {
  if (status >= 0) return true;
  // Maps -1 to 1001 and -4 to 1004; -5 gives 1005, which has no warning text, so the result is
  // false with nothing printed.
  const int id = 1000 - status;
  if (id < kFirstWarningText || id > kLastWarningText) return false;
  console.ReportWarning(MessageText(id));
  const std::string location = ErrorLocation(ErrorTokenLine());
  if (!location.empty()) console.ReportError(location);
  return false;
}

}  // namespace kolt
