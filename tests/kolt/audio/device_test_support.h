#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kolt/audio/sound_file_writer.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `count` bytes that run through every value, so that 0x00, 0x7F, 0x80 and 0xFF all occur.
inline Bytes Pattern(std::size_t count, std::uint8_t first = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
  return bytes;
}

inline Bytes Flipped(Bytes bytes) {
  for (std::uint8_t& byte : bytes) byte ^= 0x80;
  return bytes;
}

// A recording file in memory that keeps every write apart.
class MemoryWriter : public kolt::SoundFileWriter {
 public:
  void Write(const void* bytes, std::size_t count) override {
    const auto* start = static_cast<const std::uint8_t*>(bytes);
    data.insert(data.end(), start, start + count);
    writes.push_back(count);
  }
  void Close() override { closed = true; }
  bool Ok() const override { return error == 0; }
  int SystemError() const override { return error; }
  const std::string& Path() const override { return path; }

  Bytes data;
  std::vector<std::size_t> writes;
  bool closed = false;
  int error = 0;
  std::string path = "memory";
};

}  // namespace testing_support
