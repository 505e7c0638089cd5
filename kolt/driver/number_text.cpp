/*
 * Reads numbers from text strictly: after leading blanks the whole rest must be a number, or the
 * Parse functions answer none. The two OrZero functions build on them and turn that none into 0,
 * so their callers cannot tell a bad text from a real zero.
 */
#include "kolt/driver/number_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kolt {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view SkipBlanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

// Moves `at` past a run of digits and tells how many there were.
std::size_t SkipDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at - start;
}

}  // namespace

std::optional<std::int32_t> ParseDecimalInteger(std::string_view text) {
  text = SkipBlanks(text);
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  // A sign alone, or nothing but blanks, is no number.
  if (at == text.size()) return std::nullopt;
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return std::nullopt;
    value = value * 10 + (text[at] - '0');
    // Testing after each digit keeps `value` within the limit before the next multiplication by
    // 10, so the 64-bit sum cannot overflow however long the text is.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<double> ParseDecimalReal(std::string_view text) {
  text = SkipBlanks(text);
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::size_t digits = SkipDigits(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += SkipDigits(text, at);
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (SkipDigits(text, at) == 0) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The text has been checked to be a plain decimal number, which strtod reads exactly.
  const std::string checked(text);
  const double value = std::strtod(checked.c_str(), nullptr);
  // A well-formed text can still be too large for a double: "1e999" becomes infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::int32_t IntegerOrZero(std::string_view text) {
  return ParseDecimalInteger(text).value_or(0);
}

float FloatOrZero(std::string_view text) {
  const std::optional<double> value = ParseDecimalReal(text);
  // The range is tested before the cast, because converting a double beyond the float range is
  // undefined. "1e39" therefore gives 0.
  if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(*value);
}

}  // namespace kolt
