#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// `text` as it may be shown on a terminal: every control character (bytes below 0x20, 0x7F,
// and U+0080 to U+009F in UTF-8) and every byte that is not part of a valid UTF-8 character is
// written as \xNN, so that names and texts from files and sources can neither move the cursor
// nor change the terminal's settings. All other text, UTF-8 letters included, is kept.
std::string PrintableText(std::string_view text);

// PrintableText(text) between double quotes, as names stand in messages.
std::string QuotedName(std::string_view text);

// The longest start of `shown` of at most `limit` bytes that splits neither a UTF-8 character
// nor a \xNN written by PrintableText.
std::string CutPrintable(std::string_view shown, std::size_t limit);

}  // namespace common
