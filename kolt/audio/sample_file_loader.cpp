#include "kolt/audio/sample_file_loader.h"

#include <cstdint>

#include "common/buffered_stream.h"
#include "kolt/base/compile_error.h"

namespace kolt {

namespace {

constexpr std::size_t kSampleFileBuffer = 32768;
constexpr int kOutOfMemory = 1;
constexpr int kCouldNotOpen = 2;
constexpr int kUnresolvedFormat = 25;

}  // namespace

LoadedSample LoadSampleFile(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                            std::int64_t dataLength) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, kSampleFileBuffer);
  if (!stream.Ok()) CompileError(kCouldNotOpen, ErrorArgument::Text(path));
  const std::uint64_t fileSize = stream.Size();
  if (!stream.Ok()) CompileError(kCouldNotOpen, ErrorArgument::Text(path));
  if (dataOffset < 0 || static_cast<std::uint64_t>(dataOffset) > fileSize) {
    CompileError(kUnresolvedFormat, ErrorArgument::Text(path));
  }
  stream.Seek(static_cast<std::uint64_t>(dataOffset));
  std::int64_t length = dataLength;
  if (length == 0) length = static_cast<std::int64_t>(fileSize - dataOffset);
  if (length <= 0) CompileError(kUnresolvedFormat, ErrorArgument::Text(path));
  if (length > INT32_MAX) CompileError(kOutOfMemory);

  SampleHandle handle = memory.SampleAlloc(static_cast<std::uint64_t>(length));
  if (handle == 0) CompileError(kOutOfMemory);
  const auto count = static_cast<std::uint32_t>(length);
  memory.ReadHuge(stream, memory.SampleOffset(handle), count);
  if (!stream.Ok()) {
    memory.SampleFree(handle);
    CompileError(kCouldNotOpen, ErrorArgument::Text(path));
  }
  stream.Close();
  return {handle, static_cast<std::int32_t>(count)};
}

void ConvertUnsignedToSigned(SampleMemory& memory, SampleHandle handle, std::uint32_t length,
                             unsigned bytesPerSample) {
  std::uint8_t* data = memory.Data(handle);
  if (data == nullptr) return;
  if (length > memory.SampleSize(handle)) length = memory.SampleSize(handle);
  if (bytesPerSample == 1) {
    for (std::uint32_t i = 0; i < length; ++i) data[i] ^= 0x80;
  } else {
    for (std::uint32_t i = 1; i < length; i += 2) data[i] ^= 0x80;
  }
}

LoadedSample LoadSample(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                        std::int64_t dataLength, unsigned bytesPerSample, bool isUnsigned) {
  const LoadedSample sample = LoadSampleFile(memory, path, dataOffset, dataLength);
  if (isUnsigned) {
    ConvertUnsignedToSigned(memory, sample.handle, static_cast<std::uint32_t>(sample.dataLength),
                            bytesPerSample);
  }
  return sample;
}

}  // namespace kolt
