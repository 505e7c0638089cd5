#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/fatal_error.h"
#include "fuzz_support.h"
#include "kolt/audio/data_tables.h"
#include "kolt/audio/sample_file_loader.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file.h"

namespace {

constexpr std::size_t kMaximumInput = 1 << 16;
// Small enough that the whole input, and any length the input claims, stays cheap to load.
constexpr std::uint32_t kMemoryLimit = 1 << 20;

const std::string& ScratchFile() {
  static const std::string path = fuzz_support::ScratchFile("sample.bin");
  return path;
}

std::uint32_t Word32(const std::uint8_t* data) {
  return data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24);
}

}  // namespace

// The first 9 bytes choose what to load: flags, a data offset and a data length (both as signed
// 32-bit values, as headers give them); the rest is the file. With flag bit 2 set, a recognised
// sound-file header gives the layout instead, as the `sample` built-in takes it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9 || size > kMaximumInput) return 0;
  const std::uint8_t flags = data[0];
  const auto dataOffset = static_cast<std::int32_t>(Word32(data + 1));
  const auto dataLength = static_cast<std::int32_t>(Word32(data + 5));
  {
    std::ofstream file(ScratchFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 9), static_cast<std::streamsize>(size - 9));
  }

  kolt::SampleMemory memory(kMemoryLimit);
  try {
    const kolt::LoadedSample sample =
        kolt::LoadSample(memory, ScratchFile(), dataOffset, dataLength, (flags & 1) + 1, flags & 2);
    if (sample.handle == 0 || sample.dataLength <= 0 ||
        static_cast<std::uint32_t>(sample.dataLength) > memory.SampleSize(sample.handle)) {
      std::abort();
    }
  } catch (const common::FatalError&) {
  }
  const std::string folder = fuzz_support::ScratchFolder().string();
  const kolt::SampleHandle table =
      kolt::LoadDataTable(memory, "sample.bin", kolt::TransformTableBytes(flags >> 4), folder);
  if (table == 0 && memory.Top() + kolt::TransformTableBytes(flags >> 4) < kMemoryLimit / 2) {
    std::abort();
  }
  return 0;
}
