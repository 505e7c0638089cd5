#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/buffered_stream.h"
#include "kolt/preprocessor/block.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// Where the next line to process comes from: a file being read, or a block being replayed.
class LineSource {
 public:
  virtual ~LineSource() = default;

  // The next line, ready for processing; false when the source has no more lines.
  virtual bool ReadSourceLine(std::string& line) = 0;
};

// The lines of one file: blank lines and leading blanks skipped, comments removed.
class FileLineSource : public LineSource {
 public:
  // The longest line accepted, counted after its leading blanks.
  static constexpr std::size_t kMaximumLineLength = 254;

  FileLineSource(common::BufferedStream& input, PreprocessorHost& host);

  bool ReadSourceLine(std::string& line) override;

  // The number of non-blank lines read so far.
  std::int32_t Line() const { return line_; }

 private:
  bool ReadRawLine(std::string& line);
  bool NextByte(std::uint8_t& byte);
  // Deletes the block comments that close on this line; true when one stays open at its end.
  bool RemoveBlockComments(std::string& line);

  common::BufferedStream& input_;
  PreprocessorHost& host_;
  std::int32_t line_ = 0;
  std::uint64_t bytesRead_ = 0;
  bool inComment_ = false;
  std::string textBeforeComment_;
};

// The lines of a stored block, from the first to the last.
class BlockLineSource : public LineSource {
 public:
  BlockLineSource(std::shared_ptr<const Block> block, PreprocessorHost& host);

  bool ReadSourceLine(std::string& line) override;

 private:
  std::shared_ptr<const Block> block_;
  PreprocessorHost& host_;
  std::size_t next_ = 0;
};

}  // namespace kolt
