/*
 * Stores a sample record under its name, replacing one already present instead of adding a
 * duplicate.
 */
#include "kolt/frontend/sample_name_table.h"

#include <utility>

namespace kolt {

void SampleNameTable::Insert(SampleNameRecord record) {
  std::size_t index = 0;
  if (Search(record, index)) return Put(index, std::move(record));
  AtInsert(index, std::move(record));
}

}  // namespace kolt
