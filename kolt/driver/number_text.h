#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolt {

// A decimal integer after optional leading blanks: an optional sign, then digits up to the end
// of the text, within the 32-bit range. None for anything else.
std::optional<std::int32_t> ParseDecimalInteger(std::string_view text);

// A decimal real after optional leading blanks: an optional sign, digits with an optional
// fraction, an optional exponent, up to the end of the text, finite. None for anything else.
std::optional<double> ParseDecimalReal(std::string_view text);

// The option numbers of the command line: a text that is not a valid number reads as 0.
std::int32_t IntegerOrZero(std::string_view text);
// The same for a 32-bit float; a value beyond the float range reads as 0 too.
float FloatOrZero(std::string_view text);

}  // namespace kolt
