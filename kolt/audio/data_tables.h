#pragma once

#include <cstdint>
#include <string>

#include "kolt/audio/sample_memory.h"

namespace kolt {

// Why a data table did not load.
enum class TableLoad {
  Loaded,
  NotFound,     // neither a built-in table nor a readable file on the sample path
  OutOfMemory,  // the sample memory cannot hold the table
};

struct TableLoadResult {
  TableLoad status = TableLoad::NotFound;
  SampleHandle handle = 0;
};

// Loads `size` bytes of the named table into a new range of sample memory: a built-in table
// (kolt/audio/builtin_tables.h) computed for size / 2 little-endian 16-bit entries, or else the
// file of that name found through `samplePath`, of 16-bit little-endian entries. A file shorter
// than the table leaves the rest zero; a longer one gives only its first `size` bytes.
TableLoadResult LoadTable(SampleMemory& memory, const std::string& name, std::uint64_t size,
                          const std::string& samplePath);

// The same, answering only the handle: 0 when the table could not be loaded.
SampleHandle LoadDataTable(SampleMemory& memory, const std::string& name, std::uint64_t size,
                           const std::string& samplePath);

// The sine table of 32768 entries, loaded at most once into `memory` (its handle is kept in
// memory.SineTable); 0 when it cannot be loaded.
SampleHandle LoadSineTable(SampleMemory& memory);

// The bytes of a transform table of `bits`: 2^(bits + 2), two bytes for each of 2^(bits + 1)
// entries.
std::uint32_t TransformTableBytes(std::uint32_t bits);

// The table of `transform(x, name, bits)`: compile error 5 "Range error" when bits is above 15,
// 2 "Could not open file" with the name when the table is neither built in nor a file, 1 "Out of
// memory" when the sample memory cannot hold it. Answers the table's handle.
SampleHandle LoadTransformTable(SampleMemory& memory, const std::string& name, std::uint32_t bits,
                                const std::string& samplePath);

}  // namespace kolt
