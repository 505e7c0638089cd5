#pragma once

#include <cstdint>
#include <string>

#include "common/sorted_name_array.h"
#include "kolt/audio/sample_memory.h"

namespace kolt {

// A sample file loaded by a `sample` statement: its full path, its range in sample memory and
// the number of sample bytes in it.
struct SampleNameRecord {
  std::string name;
  SampleHandle handle = 0;
  std::int32_t length = 0;
};

// The sample files of a run in path order, so that every file is loaded once however many
// `sample` statements name it.
class SampleNameTable : public common::SortedNameArray<SampleNameRecord> {
 public:
  static constexpr std::size_t kGrowthStep = 16;

  SampleNameTable() : common::SortedNameArray<SampleNameRecord>(kGrowthStep) {}

  void Insert(SampleNameRecord record);
};

}  // namespace kolt
