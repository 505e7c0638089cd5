#pragma once

#include <cstdint>
#include <string>

#include "common/sorted_name_array.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file.h"

namespace kolt {

// What the header of a sample file said when it was first read: whether it was recognised, the
// format it gave, and otherwise why not.
struct SampleFileHeader {
  bool recognised = false;
  SoundFileInfo info;
  std::string problem;
};

// A sample file loaded by a `sample` statement: its full path, its range in sample memory, the
// number of sample bytes in it and its header, which later statements naming it use instead of
// reading the file again.
struct SampleNameRecord {
  std::string name;
  SampleHandle handle = 0;
  std::int32_t length = 0;
  SampleFileHeader header;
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
