#pragma once

#include <cstdint>
#include <string_view>

#include "common/buffered_stream.h"
#include "kolt/base/line_origins.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// Thrown when the output stream fails to write; preprocessing then stops without a message and
// the stream's status tells the caller.
struct OutputStreamFailed {};

// The text written to KOLT.I: expanded text and the CR LF that ends a line, nothing else. Every
// line of it that text is written to gets the current origin in `origins`; lines are counted
// by their LF bytes, as the compiler counts them.
class PreprocessedOutput {
 public:
  PreprocessedOutput(common::BufferedStream& stream, std::uint64_t maximumSize,
                     PreprocessorHost& host, LineOrigins& origins);

  void Write(std::string_view text);

  // Ends the output line with CR LF, when text has been written since the last line end.
  void EndLine();

  // Bytes written so far.
  std::uint64_t Size() const { return size_; }

  // Where the text written from now on comes from.
  void SetOrigin(LineOrigins::Index origin) { origin_ = origin; }
  LineOrigins::Index Origin() const { return origin_; }

 private:
  void Put(std::string_view bytes);

  common::BufferedStream& stream_;
  std::uint64_t maximumSize_;
  PreprocessorHost& host_;
  LineOrigins& origins_;
  std::uint64_t size_ = 0;
  bool textSinceLineEnd_ = false;
  std::int32_t line_ = 1;
  LineOrigins::Index origin_ = LineOrigins::kNoOrigin;
};

}  // namespace kolt
