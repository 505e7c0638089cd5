#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/audio/sound_file_writer.h"

namespace bench_support {

// An output file that keeps only the bytes of the last block written, so that a benchmark can
// compare a graph's result with its yardstick's.
class LastBlockWriter : public kolt::SoundFileWriter {
 public:
  void Write(const void* bytes, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    last.assign(p, p + count);
  }
  void Close() override {}
  bool Ok() const override { return true; }
  int SystemError() const override { return 0; }
  const std::string& Path() const override { return path_; }

  std::vector<std::uint8_t> last;

 private:
  std::string path_ = "bench";
};

}  // namespace bench_support
