/*
 * Writes the preprocessed text while keeping its size within a limit and recording which source
 * line each output line comes from.
 */
#include "kolt/preprocessor/preprocessed_output.h"

#include <limits>

namespace kolt {

PreprocessedOutput::PreprocessedOutput(common::BufferedStream& stream, std::uint64_t maximumSize,
                                       PreprocessorHost& host, LineOrigins& origins)
    : stream_(stream), maximumSize_(maximumSize), host_(host), origins_(origins) {}

void PreprocessedOutput::Put(std::string_view bytes) {
  // size_ stays at or below the limit, so the subtraction cannot wrap; with 90 of 100 bytes
  // written, 10 more pass and 11 fail.
  if (bytes.size() > maximumSize_ - size_) host_.Fail("Output too large");
  stream_.Write(bytes.data(), bytes.size());
  size_ += bytes.size();
  if (!stream_.Ok()) throw OutputStreamFailed{};
  // A value given with -d can hold line breaks of its own.
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    origins_.NoteLine(line_, origin_);
    if (line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
  }
}

void PreprocessedOutput::Write(std::string_view text) {
  if (text.empty()) return;
  origins_.NoteLine(line_, origin_);
  Put(text);
  textSinceLineEnd_ = true;
}

void PreprocessedOutput::EndLine() {
  // A source line that expands to nothing thus leaves no blank line.
  if (!textSinceLineEnd_) return;
  Put("\r\n");
  textSinceLineEnd_ = false;
}

}  // namespace kolt
