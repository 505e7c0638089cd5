/*
 * Makes text fit for a terminal by walking it character by character, copying what one check
 * accepts and escaping the rest a byte at a time. Quoting builds on that result. Cutting expects
 * text already converted, because it looks for the escapes as written and backs up so that none is
 * split.
 */
#include "common/printable_text.h"

namespace common {

namespace {

constexpr std::size_t kEscapeLength = 4;  // \xNN

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The length of the valid UTF-8 character at `at` when it is no control character, else 0.
std::size_t PrintableCharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  // C0 and C1 are left out, as they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // C2 9B decodes to 0x9B, a control; E0 80 AF decodes to 0x2F, below 0x800, so it is overlong.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || control || code > 0x10FFFF) return 0;
  return length;
}

bool IsContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = PrintableCharacterLength(text, at);
    if (length == 0) {
      AppendEscaped(out, static_cast<unsigned char>(text[at]));
      // One byte only, so that what follows a broken lead is judged afresh: E2 41 becomes \xE2A.
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string QuotedName(std::string_view text) {
  return '"' + PrintableText(text) + '"';
}

std::string CutPrintable(std::string_view shown, std::size_t limit) {
  if (shown.size() <= limit) return std::string(shown);
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(shown[cut]); ++back) --cut;
  // A continuation byte here means invalid UTF-8, so the limit stands.
  if (IsContinuationByte(shown[cut])) cut = limit;
  // An escape that starts in the last three bytes before the cut goes as a whole.
  const std::size_t first = cut >= kEscapeLength - 1 ? cut - (kEscapeLength - 1) : 0;
  // With limit 4, ab\x1B is cut inside its escape, which is found at 2, so ab remains.
  for (std::size_t start = first; start < cut; ++start) {
    if (shown[start] == '\\' && shown[start + 1] == 'x') {
      cut = start;
      break;
    }
  }
  return std::string(shown.substr(0, cut));
}

}  // namespace common
