#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/preprocessor/block.h"

namespace kolt {

// One macro definition. A simple macro replaces its name by `value` (nothing when the value is
// empty); a block macro replaces the line that uses it by the lines of `body`.
struct Macro {
  std::string name;
  std::string value;
  // Set for a block macro only.
  std::shared_ptr<const Block> body;
  // Empty when the definition has no parameter list, or an empty one.
  std::vector<std::string> parameters;
};

// The preprocessor's macros, held in name order (byte order, case-sensitive). A name has at most
// one entry: defining it again replaces the entry. Definitions are shared and never change, so a
// use in progress keeps the definition it started with when the entry is replaced meanwhile.
// Defining, finding and removing a name take logarithmic time, whatever the order the names
// come in.
class DefineTable {
 public:
  // Replaces the entry of the macro's name, or inserts the macro in name order.
  void Define(Macro macro);

  // A definition given on the command line: a simple macro without parameters. Given in
  // command-line order, the later of two equal names wins.
  void DefineFromCommandLine(const std::string& name, const std::string& value);

  // Removes the entry of `name`; nothing happens when there is none.
  void Undefine(std::string_view name);

  bool IsDefined(std::string_view name) const;

  // The definition of exactly `name`, or none.
  std::shared_ptr<const Macro> Find(std::string_view name) const;

  std::size_t Count() const { return entries_.size(); }
  // The definition at `index` in name order; it walks the names from the first (for listings
  // and tests).
  const Macro& At(std::size_t index) const;

 private:
  std::map<std::string, std::shared_ptr<const Macro>, std::less<>> entries_;
};

}  // namespace kolt
