#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/record_array.h"

namespace common {

// A sorted record array whose records begin with an owned name text (a member `name` of type
// std::string), compared byte by byte and case-sensitively, as zero-terminated texts compare.
template <typename Record>
class SortedNameArray : public SortedRecordArray<Record> {
 public:
  using SortedRecordArray<Record>::SortedRecordArray;

  int Compare(const Record& a, const Record& b) const override { return a.name.compare(b.name); }

  // Search by name alone; the other fields of the key record are left default.
  bool SearchName(std::string_view name, std::size_t& index) const {
    Record key{};
    key.name = std::string(name);
    return this->Search(key, index);
  }

  // The record of `name`, or nullptr.
  Record* Find(std::string_view name) {
    std::size_t index = 0;
    return SearchName(name, index) ? &this->At(index) : nullptr;
  }
};

}  // namespace common
