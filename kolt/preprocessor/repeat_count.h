#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolt {

// The count of a #repeat line, a signed 32-bit integer: optional leading spaces, an optional
// "+" or "-", then decimal digits or "$" and hexadecimal digits, and nothing behind. A decimal
// count outside the 32-bit range is no count; a hexadecimal one of up to 8 digits is taken as
// the 32-bit pattern it writes ($FFFFFFFF is -1).
std::optional<std::int32_t> ParseRepeatCount(std::string_view text);

}  // namespace kolt
