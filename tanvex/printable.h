#pragma once

#include <string>
#include <string_view>

namespace tanvex {

// `text` as it may be shown on a terminal: every control character (bytes below 0x20, 0x7F,
// and U+0080 to U+009F in UTF-8) and every byte that is not part of a valid UTF-8 character is
// written as \xNN, so that names and lines from files can neither move the cursor nor change
// the terminal's settings. All other text, UTF-8 letters included, is kept as it is.
std::string Printable(std::string_view text);

// Printable(text) between double quotes, as names stand in messages.
std::string Quoted(std::string_view text);

}  // namespace tanvex
