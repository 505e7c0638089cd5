/*
 * Supplies lines to the preprocessor, either from the bytes of a file or from a stored block. For
 * a file, bytes are gathered into one physical line, and its comments are then removed; while a
 * block comment stays open, reading goes on and the text on both sides of it is joined. The
 * comment state therefore lives on between physical lines, and a running count of line ends gives
 * each line its number.
 */
#include "kolt/preprocessor/line_source.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kolt {

namespace {

bool IsBlank(std::uint8_t byte) {
  return byte == 9 || byte == 10 || byte == 13 || byte == 32;
}

// A zero byte ends the text of a line too, but NextByte counts no line end for it.
bool EndsLine(std::uint8_t byte) {
  return byte == 0 || byte == 10 || byte == 13;
}

bool IsBlankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A line read costs one unit of work, and one more for every 256 bytes it took to read it.
constexpr std::uint64_t kBytesPerWorkUnit = 256;

}  // namespace

FileLineSource::FileLineSource(common::BufferedStream& input, PreprocessorHost& host,
                               LineOrigins& origins, std::uint32_t file)
    : input_(input), host_(host), origins_(origins), file_(file) {}

bool FileLineSource::NextByte(std::uint8_t& byte) {
  if (!input_.ReadNextByte(byte)) return false;
  ++bytesRead_;
  // CR LF counts once, at the CR; LF CR counts twice.
  if (byte == 13 || (byte == 10 && !afterCarriageReturn_)) ++linesEnded_;
  afterCarriageReturn_ = byte == 13;
  return true;
}

bool FileLineSource::ReadRawLine() {
  bytesRead_ = 0;
  std::uint8_t byte = 0;
  bool found = false;
  while (NextByte(byte)) {
    if (!IsBlank(byte)) {
      found = true;
      break;
    }
  }
  // Charged before the text is read, so it covers the blanks skipped: 600 bytes cost 1 + 600 / 256
  // = 3.
  host_.ChargeWork(1 + bytesRead_ / kBytesPerWorkUnit);
  if (!found) return false;
  if (line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
  rawLine_ = static_cast<std::int32_t>(
      std::min<std::int64_t>(linesEnded_ + 1, std::numeric_limits<std::int32_t>::max()));
  raw_.clear();
  while (!EndsLine(byte)) {
    if (raw_.size() == kMaximumLineLength) host_.Fail("Line too long");
    raw_.push_back(static_cast<char>(byte));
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
  for (;;) {
    if (!ReadRawLine()) {
      if (inComment_) host_.Fail("Comment not closed");
      return false;
    }
    if (inComment_) {
      const std::size_t close = raw_.find("*/");
      if (close == std::string::npos) continue;
      // The joined line starts where its first text stands.
      if (IsBlankText(textBeforeComment_)) {
        startLine_ = rawLine_;
        startText_ = raw_;
      }
      line = textBeforeComment_;
      line.append(raw_, close + 2);
      inComment_ = false;
      // Two parts within the limit can exceed it once joined, such as 200 and 100 characters.
      if (line.size() > kMaximumLineLength) host_.Fail("Line too long");
    } else {
      startLine_ = rawLine_;
      startText_ = raw_;
      line = raw_;
    }
    // The joined text may open another comment, so it is searched again.
    if (RemoveBlockComments(line)) continue;
    const std::size_t lineComment = line.find("//");
    if (lineComment != std::string::npos) line.resize(lineComment);
    origin_ = origins_.Origin(file_, startLine_, startText_);
    return true;
  }
}

BlockLineSource::BlockLineSource(std::shared_ptr<const Block> block, PreprocessorHost& host,
                                 const std::vector<LineOrigins::Index>* origins)
    : block_(std::move(block)), host_(host), origins_(origins) {}

bool BlockLineSource::ReadSourceLine(std::string& line) {
  if (next_ >= block_->size()) return false;
  host_.ChargeWork(1);
  line = (*block_)[next_++];
  return true;
}

std::optional<LineOrigins::Index> BlockLineSource::Origin() const {
  // next_ has already moved past the line read last.
  if (origins_ == nullptr || next_ == 0 || next_ > origins_->size()) return std::nullopt;
  return (*origins_)[next_ - 1];
}

}  // namespace kolt
