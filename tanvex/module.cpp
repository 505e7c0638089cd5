/*
 * Turns fixed-size text fields, which may fill their whole array without a zero byte, into
 * strings, and caps the order length: 200 gives 128.
 */
#include "tanvex/module.h"

#include <algorithm>

namespace tanvex {

namespace {

std::string TextField(const char* field, std::size_t size) {
  return std::string(field, std::find(field, field + size, '\0'));
}

}  // namespace

std::string InstrumentHeader::Name() const {
  return TextField(name, sizeof name);
}

std::string Module::Title() const {
  return TextField(title, sizeof title);
}

int Module::PlayedOrderLength() const {
  return std::min<int>(orderLength, kOrderTableSize);
}

}  // namespace tanvex
