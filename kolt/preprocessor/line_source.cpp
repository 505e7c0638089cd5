#include "kolt/preprocessor/line_source.h"

#include <limits>
#include <utility>

namespace kolt {

namespace {

bool IsBlank(std::uint8_t byte) {
  return byte == 9 || byte == 10 || byte == 13 || byte == 32;
}

bool EndsLine(std::uint8_t byte) {
  return byte == 0 || byte == 10 || byte == 13;
}

// A line read costs one unit of work, and one more for every 256 bytes it took to read it.
constexpr std::uint64_t kBytesPerWorkUnit = 256;

}  // namespace

FileLineSource::FileLineSource(common::BufferedStream& input, PreprocessorHost& host)
    : input_(input), host_(host) {}

bool FileLineSource::NextByte(std::uint8_t& byte) {
  if (input_.ReadSome(&byte, 1) != 1) return false;
  ++bytesRead_;
  return true;
}

bool FileLineSource::ReadRawLine(std::string& line) {
  line.clear();
  bytesRead_ = 0;
  std::uint8_t byte = 0;
  bool found = false;
  while (NextByte(byte)) {
    if (!IsBlank(byte)) {
      found = true;
      break;
    }
  }
  host_.ChargeWork(1 + bytesRead_ / kBytesPerWorkUnit);
  if (!found) return false;
  if (line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
  while (!EndsLine(byte)) {
    if (line.size() == kMaximumLineLength) host_.Fail("Line too long");
    line.push_back(static_cast<char>(byte));
    if (!NextByte(byte)) break;
  }
  return true;
}

bool FileLineSource::RemoveBlockComments(std::string& line) {
  for (;;) {
    const std::size_t open = line.find("/*");
    if (open == std::string::npos) return false;
    const std::size_t close = line.find("*/", open + 2);
    if (close == std::string::npos) {
      textBeforeComment_ = line.substr(0, open);
      inComment_ = true;
      return true;
    }
    line.erase(open, close + 2 - open);
  }
}

bool FileLineSource::ReadSourceLine(std::string& line) {
  std::string raw;
  for (;;) {
    if (!ReadRawLine(raw)) {
      if (inComment_) host_.Fail("Comment not closed");
      return false;
    }
    if (inComment_) {
      const std::size_t close = raw.find("*/");
      if (close == std::string::npos) continue;
      line = textBeforeComment_;
      line.append(raw, close + 2);
      inComment_ = false;
      if (line.size() > kMaximumLineLength) host_.Fail("Line too long");
    } else {
      line = std::move(raw);
    }
    if (RemoveBlockComments(line)) continue;
    const std::size_t lineComment = line.find("//");
    if (lineComment != std::string::npos) line.resize(lineComment);
    return true;
  }
}

BlockLineSource::BlockLineSource(std::shared_ptr<const Block> block, PreprocessorHost& host)
    : block_(std::move(block)), host_(host) {}

bool BlockLineSource::ReadSourceLine(std::string& line) {
  if (next_ >= block_->size()) return false;
  host_.ChargeWork(1);
  line = (*block_)[next_++];
  return true;
}

}  // namespace kolt
