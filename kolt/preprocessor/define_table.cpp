/*
 * Keeps macros in a name-ordered map of shared, constant definitions; command-line definitions
 * take the same path as others.
 */
#include "kolt/preprocessor/define_table.h"

#include <iterator>
#include <utility>

namespace kolt {

void DefineTable::Define(Macro macro) {
  // Copied first, because the macro holding the name is moved from in the next statement.
  std::string name = macro.name;
  entries_.insert_or_assign(std::move(name), std::make_shared<const Macro>(std::move(macro)));
}

void DefineTable::DefineFromCommandLine(const std::string& name, const std::string& value) {
  Macro macro;
  macro.name = name;
  macro.value = value;
  Define(std::move(macro));
}

void DefineTable::Undefine(std::string_view name) {
  const auto found = entries_.find(name);
  if (found != entries_.end()) entries_.erase(found);
}

bool DefineTable::IsDefined(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::shared_ptr<const Macro> DefineTable::Find(std::string_view name) const {
  const auto found = entries_.find(name);
  // The caller gets shared ownership, so the definition outlives an Undefine.
  return found == entries_.end() ? nullptr : found->second;
}

const Macro& DefineTable::At(std::size_t index) const {
  // The index must be below Count(), as nothing checks it here.
  return *std::next(entries_.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

}  // namespace kolt
