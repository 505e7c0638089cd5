#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/sorted_name_array.h"

namespace kolt {

class Parser;
class SignalNode;

// A built-in's handler: reads the built-in's arguments through the parser (its name has been
// read), creates what it stands for and returns its node, or none for built-ins that act only
// as statements. A handler never returns a ConstantNode that it keeps a reference to.
using BuiltinHandler = SignalNode* (*)(Parser& parser);

struct BuiltinRecord {
  std::string name;
};

// The 19 built-in names of the language in name order, each with the handler at the same
// position of the handler table (builtin_handlers.h). A handler of none is a syntax error when
// called.
class BuiltinTable : public common::SortedNameArray<BuiltinRecord> {
 public:
  static constexpr std::size_t kBuiltinCount = 19;
  static constexpr std::array<const char*, kBuiltinCount> kNames = {
      "abs",    "average", "comp",     "delay",     "delta",     "forward",   "indevice",
      "infile", "midi",    "midictrl", "midifile",  "midivoice", "outdevice", "outfile",
      "pitch",  "sample",  "sec",      "transform", "wavegen"};

  // Filled with the names and the handlers of StandardBuiltinHandlers.
  BuiltinTable();

  // The position of `name`, or kBuiltinCount when it is no built-in.
  std::size_t Position(std::string_view name) const;
  BuiltinHandler Handler(std::size_t position) const { return handlers_[position]; }
  // Replaces the handler of the built-in `name` (which must be one); false when it is none.
  bool SetHandler(std::string_view name, BuiltinHandler handler);

 private:
  std::array<BuiltinHandler, kBuiltinCount> handlers_{};
};

// The handler table of the language, in the order of BuiltinTable::kNames.
const std::array<BuiltinHandler, BuiltinTable::kBuiltinCount>& StandardBuiltinHandlers();

}  // namespace kolt
