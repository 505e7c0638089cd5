#include "kolt/preprocessor/define_table.h"

#include <utility>

namespace kolt {

DefineTable::DefineTable() : entries_(kGrowthStep) {}

void DefineTable::Define(Macro macro) {
  Entry entry{macro.name, std::make_shared<const Macro>(std::move(macro))};
  std::size_t index = 0;
  if (entries_.SearchName(entry.name, index)) {
    entries_.Put(index, std::move(entry));
  } else {
    entries_.AtInsert(index, std::move(entry));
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
  std::size_t index = 0;
  return entries_.SearchName(name, index);
}

std::shared_ptr<const Macro> DefineTable::Find(std::string_view name) const {
  std::size_t index = 0;
  return entries_.SearchName(name, index) ? entries_.At(index).macro : nullptr;
}

}  // namespace kolt
