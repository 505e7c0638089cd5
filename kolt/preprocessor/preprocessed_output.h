#pragma once

#include <cstdint>
#include <string_view>

#include "common/buffered_stream.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// Thrown when the output stream fails to write; preprocessing then stops without a message and
// the stream's status tells the caller.
struct OutputStreamFailed {};

// The text written to KOLT.I: expanded text and the CR LF that ends a line, nothing else.
class PreprocessedOutput {
 public:
  PreprocessedOutput(common::BufferedStream& stream, std::uint64_t maximumSize,
                     PreprocessorHost& host);

  void Write(std::string_view text);

  // Ends the output line with CR LF, when text has been written since the last line end.
  void EndLine();

  // Bytes written so far.
  std::uint64_t Size() const { return size_; }

 private:
  void Put(std::string_view bytes);

  common::BufferedStream& stream_;
  std::uint64_t maximumSize_;
  PreprocessorHost& host_;
  std::uint64_t size_ = 0;
  bool textSinceLineEnd_ = false;
};

}  // namespace kolt
