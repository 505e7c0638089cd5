#include "kolt/preprocessor/preprocessed_output.h"

namespace kolt {

PreprocessedOutput::PreprocessedOutput(common::BufferedStream& stream, std::uint64_t maximumSize,
                                       PreprocessorHost& host)
    : stream_(stream), maximumSize_(maximumSize), host_(host) {}

void PreprocessedOutput::Put(std::string_view bytes) {
  if (bytes.size() > maximumSize_ - size_) host_.Fail("Output too large");
  stream_.Write(bytes.data(), bytes.size());
  size_ += bytes.size();
  if (!stream_.Ok()) throw OutputStreamFailed{};
}

void PreprocessedOutput::Write(std::string_view text) {
  if (text.empty()) return;
  Put(text);
  textSinceLineEnd_ = true;
}

void PreprocessedOutput::EndLine() {
  if (!textSinceLineEnd_) return;
  Put("\r\n");
  textSinceLineEnd_ = false;
}

}  // namespace kolt
