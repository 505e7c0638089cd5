/*
 * Fills ranges of sample memory with 16-bit tables, either computed or read from a file, and hands
 * out their handles. The loaders go through LoadTable, except the sine table, which is computed
 * directly and cached in the SampleMemory itself. Failures travel as a status with handle 0;
 * LoadDataTable drops the status, while LoadTransformTable turns it into a compile error.
 */
#include "kolt/audio/data_tables.h"

#include <vector>

#include "common/buffered_stream.h"
#include "common/byte_order.h"
#include "kolt/audio/builtin_tables.h"
#include "kolt/audio/file_search.h"
#include "kolt/base/compile_error.h"

namespace kolt {

namespace {

constexpr std::size_t kTableFileBuffer = 4096;
constexpr std::uint32_t kMaximumTransformBits = 15;

void StoreEntriesLittleEndian(const std::vector<std::int16_t>& entries, std::uint8_t* destination) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    common::StoreLittleEndian16(destination + 2 * i, static_cast<std::uint16_t>(entries[i]));
  }
}

TableLoadResult LoadBuiltin(SampleMemory& memory, const std::string& name, std::uint64_t size) {
  const SampleHandle handle = memory.SampleAlloc(size);
  if (handle == 0) return {TableLoad::OutOfMemory, 0};
  // An odd size rounds down, so its last byte gets no entry.
  const auto entries = static_cast<std::uint32_t>(size / 2);
  StoreEntriesLittleEndian(ComputeBuiltinTable(name, entries), memory.Data(handle));
  return {TableLoad::Loaded, handle};
}

TableLoadResult LoadFile(SampleMemory& memory, const std::string& path, std::uint64_t size) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, kTableFileBuffer);
  if (!stream.Ok()) return {TableLoad::NotFound, 0};
  const std::uint64_t fileSize = stream.Size();
  if (!stream.Ok()) return {TableLoad::NotFound, 0};
  // Allocated only after the file has opened and told its size, so a missing file takes no sample
  // memory.
  SampleHandle handle = memory.SampleAlloc(size);
  if (handle == 0) return {TableLoad::OutOfMemory, 0};
  const auto count = static_cast<std::uint32_t>(fileSize < size ? fileSize : size);
  memory.ReadHuge(stream, memory.SampleOffset(handle), count);
  if (!stream.Ok()) {
    // A failed read gives the range back, since the caller gets handle 0 and could not free it.
    memory.SampleFree(handle);
    return {TableLoad::NotFound, 0};
  }
  return {TableLoad::Loaded, handle};
}

}  // namespace

TableLoadResult LoadTable(SampleMemory& memory, const std::string& name, std::uint64_t size,
                          const std::string& samplePath) {
  // Built-in names are tested first, so a file of the same name on the sample path is not used.
  if (IsBuiltinTable(name)) return LoadBuiltin(memory, name, size);
  if (name.empty()) return {TableLoad::NotFound, 0};
  const std::string path = LocateFile(name, samplePath);
  if (path.empty()) return {TableLoad::NotFound, 0};
  return LoadFile(memory, path, size);
}

SampleHandle LoadDataTable(SampleMemory& memory, const std::string& name, std::uint64_t size,
                           const std::string& samplePath) {
  return LoadTable(memory, name, size, samplePath).handle;
}

SampleHandle LoadSineTable(SampleMemory& memory) {
  // A kept handle that is no longer live is not reused; the table is computed again and the new
  // handle replaces it.
  if (memory.IsLive(memory.SineTable)) return memory.SineTable;
  memory.SineTable = LoadBuiltin(memory, kSineTableName, 2 * kSineTableEntries).handle;
  return memory.SineTable;
}

std::uint32_t TransformTableBytes(std::uint32_t bits) {
  return 4u << bits;
}

SampleHandle LoadTransformTable(SampleMemory& memory, const std::string& name, std::uint32_t bits,
                                const std::string& samplePath) {
  // Checked before the size is computed, which also bounds the shift: 15 bits give 4 << 15 =
  // 131072 bytes, or 65536 entries, one for each 16-bit input.
  if (bits > kMaximumTransformBits) CompileError(5);
  const TableLoadResult result = LoadTable(memory, name, TransformTableBytes(bits), samplePath);
  switch (result.status) {
    case TableLoad::Loaded:
      return result.handle;
    case TableLoad::OutOfMemory:
      // Relies on CompileError not returning; otherwise control would run on into the NotFound
      // case.
      CompileError(1);
    case TableLoad::NotFound:
      break;
  }
  CompileError(2, ErrorArgument::Text(name));
}

}  // namespace kolt
