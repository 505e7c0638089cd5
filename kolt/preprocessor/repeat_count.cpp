/*
 * Turns the text of a repeat count into a 32-bit number, or into nothing when any character does
 * not fit. ParseRepeatCount strips spaces and the sign, then hands the remaining text to one of
 * two digit parsers, which reject empty text themselves.
 */
#include "kolt/preprocessor/repeat_count.h"

namespace kolt {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> ParseHexadecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps value below 2^32 before the next step, so the 64-bit sum
    // cannot wrap however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> ParseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one more than INT32_MAX, because "-2147483648" needs it; without a
    // minus the range check in ParseRepeatCount refuses it.
    if (value > 0x80000000LL) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> ParseRepeatCount(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && text[position] == ' ') ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  std::int64_t value = 0;
  if (position < text.size() && text[position] == '$') {
    const auto pattern = ParseHexadecimal(text.substr(position + 1));
    if (!pattern) return std::nullopt;
    value = static_cast<std::int32_t>(*pattern);
  } else {
    const auto magnitude = ParseDecimal(text.substr(position));
    if (!magnitude) return std::nullopt;
    value = *magnitude;
  }
  if (negative) value = -value;
  // Also catches "-$80000000": the pattern is -2147483648, and its negation no longer fits.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace kolt
