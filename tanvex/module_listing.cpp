/*
 * Prints a module's title and instrument table as fixed-width text, with strings from the module
 * passed through PrintableText first.
 */
#include "tanvex/module_listing.h"

#include <string>

#include "common/printable_text.h"

namespace tanvex {

namespace {

std::string RightAligned(unsigned long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  // A number wider than its column is printed whole, never cut, and pushes the rest of the row to
  // the right.
  return digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

void ListModuleInfo(const Module& module, std::ostream& out) {
  out << "\n";
  out << "Title: " << common::PrintableText(module.Title()) << "\n";
  out << std::string(42, ' ') << "Loop  Loop\n";
  out << "Inst  Name" << std::string(24, ' ') << "  Size   Start   End\n";
  out << std::string(60, '-') << "\n";
  for (int i = 1; i <= module.instrumentCount; ++i) {
    const InstrumentHeader& header = module.instruments[i];
    if (header.length == 0) continue;
    // The header counts in words, hence the doubling; the UL factor makes the product unsigned
    // long, so 65535 words print as 131070 bytes.
    out << RightAligned(i, 4) << "  " << LeftAligned(common::PrintableText(header.Name()), 25)
        << "  " << RightAligned(header.length * 2UL, 7) << RightAligned(header.loopStart * 2UL, 7)
        << RightAligned(header.loopLength * 2UL, 7) << "\n";
  }
}

}  // namespace tanvex
