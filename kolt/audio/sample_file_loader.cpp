/*
 * Brings the sample bytes of a file into sample memory and makes unsigned samples signed in place.
 * LoadSample does both, the second on the block the first returned. Failures to load leave through
 * CompileError instead of a return value, so a caller that gets a result has a filled block, which
 * is then its own.
 */
#include "kolt/audio/sample_file_loader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/buffered_stream.h"
#include "common/printable_text.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"

namespace kolt {

namespace {

constexpr std::size_t kSampleFileBuffer = 32768;
constexpr int kOutOfMemory = 1;
constexpr int kCouldNotOpen = 2;
constexpr int kUnresolvedFormat = 25;

// Compile error `code` with the path, after the line that says why when there is a console and
// a reason.
[[noreturn]] void FailWith(int code, const std::string& path, Console* console,
                           const std::string& problem) {
  if (console != nullptr && !problem.empty())
    console->ReportError(common::QuotedName(path) + problem);
  CompileError(code, ErrorArgument::Text(path));
}

// A file that is not there needs no other word than the message.
std::string ReadProblem(const common::BufferedStream& stream) {
  if (stream.SystemError() == ENOENT) return {};
  if (stream.SystemError() == 0) return " ends before the samples it is to give";
  return std::string(" cannot be read: ") + std::strerror(stream.SystemError());
}

}  // namespace

// A `dataLength` of 0 means everything from `dataOffset` to the end: a file of 1044 bytes with
// offset 44 gives 1000.
LoadedSample LoadSampleFile(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                            std::int64_t dataLength, Console* console) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, kSampleFileBuffer);
  if (!stream.Ok()) FailWith(kCouldNotOpen, path, console, ReadProblem(stream));
  const std::uint64_t fileSize = stream.Size();
  // Finding the size can fail too, so the stream is asked again before the size is used.
  if (!stream.Ok()) FailWith(kCouldNotOpen, path, console, ReadProblem(stream));
  // This also keeps the subtraction below from wrapping. An offset equal to the size passes here
  // and is refused as a length of 0.
  if (dataOffset < 0 || static_cast<std::uint64_t>(dataOffset) > fileSize) {
    FailWith(kUnresolvedFormat, path, console,
             " holds " + std::to_string(fileSize) + " bytes; its samples were to start at byte " +
                 std::to_string(dataOffset));
  }
  stream.Seek(static_cast<std::uint64_t>(dataOffset));
  std::int64_t length = dataLength;
  if (length == 0) length = static_cast<std::int64_t>(fileSize - dataOffset);
  if (length <= 0) {
    FailWith(kUnresolvedFormat, path, console,
             fileSize == 0 ? " is empty" : " holds no samples after its header");
  }
  // The length is returned as a signed 32-bit number, so anything above 2147483647 bytes is
  // reported as out of memory without trying.
  if (length > INT32_MAX) CompileError(kOutOfMemory);

  SampleHandle handle = memory.SampleAlloc(static_cast<std::uint64_t>(length));
  if (handle == 0) CompileError(kOutOfMemory);
  const auto count = static_cast<std::uint32_t>(length);
  memory.ReadHuge(stream, memory.SampleOffset(handle), count);
  if (!stream.Ok()) {
    // Freed first, because FailWith does not return.
    memory.SampleFree(handle);
    FailWith(kCouldNotOpen, path, console, ReadProblem(stream));
  }
  stream.Close();
  return {handle, static_cast<std::int32_t>(count)};
}

// Flipping the top bit of a sample takes half the range off it: in 8 bits the middle value 0x80
// becomes 0, and 0 becomes 0x80, which is -128. A length beyond the block is cut to its size.
void ConvertUnsignedToSigned(SampleMemory& memory, SampleHandle handle, std::uint32_t length,
                             unsigned bytesPerSample) {
  std::uint8_t* data = memory.Data(handle);
  if (data == nullptr) return;
  if (length > memory.SampleSize(handle)) length = memory.SampleSize(handle);
  if (bytesPerSample == 1) {
    for (std::uint32_t i = 0; i < length; ++i) data[i] ^= 0x80;
  } else {
    // Samples here are little-endian 16-bit, with the sign in the second byte, so bytes 1, 3, 5
    // and so on change. In an odd length the last byte stays as it is.
    for (std::uint32_t i = 1; i < length; i += 2) data[i] ^= 0x80;
  }
}

LoadedSample LoadSample(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                        std::int64_t dataLength, unsigned bytesPerSample, bool isUnsigned,
                        Console* console) {
  const LoadedSample sample = LoadSampleFile(memory, path, dataOffset, dataLength, console);
  if (isUnsigned) {
    ConvertUnsignedToSigned(memory, sample.handle, static_cast<std::uint32_t>(sample.dataLength),
                            bytesPerSample);
  }
  return sample;
}

}  // namespace kolt
