#include "kolt/preprocessor/define_table.h"

#include <utility>

namespace kolt {

DefineTable::DefineTable() : entries_(kGrowthStep) {}

void DefineTable::Define(Macro macro) {
  std::size_t index = 0;
  if (entries_.SearchName(macro.name, index)) {
    entries_.Put(index, std::move(macro));
  } else {
    entries_.AtInsert(index, std::move(macro));
  }
}

void DefineTable::DefineFromCommandLine(const std::string& name, const std::string& value) {
  Macro macro;
  macro.name = name;
  macro.value = value;
  Define(std::move(macro));
}

void DefineTable::Undefine(std::string_view name) {
  std::size_t index = 0;
  if (entries_.SearchName(name, index)) entries_.AtDelete(index);
}

bool DefineTable::IsDefined(std::string_view name) const {
  return Find(name) != nullptr;
}

const Macro* DefineTable::Find(std::string_view name) const {
  std::size_t index = 0;
  return entries_.SearchName(name, index) ? &entries_.At(index) : nullptr;
}

}  // namespace kolt
