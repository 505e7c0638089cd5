#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/base/line_origins.h"
#include "kolt/preprocessor/block.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// Where the next line to process comes from: a file being read, or a block being replayed.
class LineSource {
 public:
  virtual ~LineSource() = default;

  // The next line, ready for processing; false when the source has no more lines.
  virtual bool ReadSourceLine(std::string& line) = 0;

  // The origin of the line read last; none when it takes the origin of the line being
  // processed, as the lines of a block macro take that of the line that uses the macro.
  virtual std::optional<LineOrigins::Index> Origin() const = 0;
};

// The lines of one file: blank lines and leading blanks skipped, comments removed. Each line it
// returns is entered in `origins` under `file` at the physical line where it starts, counted as
// an editor counts them: every line ended by LF, CR LF or CR, blank ones included.
class FileLineSource : public LineSource {
 public:
  // The longest line accepted, counted after its leading blanks.
  static constexpr std::size_t kMaximumLineLength = 254;

  FileLineSource(common::BufferedStream& input, PreprocessorHost& host, LineOrigins& origins,
                 std::uint32_t file);

  bool ReadSourceLine(std::string& line) override;
  std::optional<LineOrigins::Index> Origin() const override { return origin_; }

  // The number of non-blank lines read so far.
  std::int32_t Line() const { return line_; }

  std::uint32_t File() const { return file_; }
  // The physical line read last, or being read, and its text after its leading blanks (as far
  // as it was read).
  std::int32_t RawLine() const { return rawLine_; }
  const std::string& RawText() const { return raw_; }

 private:
  bool ReadRawLine();
  bool NextByte(std::uint8_t& byte);
  // Deletes the block comments that close on this line; true when one stays open at its end.
  bool RemoveBlockComments(std::string& line);

  common::BufferedStream& input_;
  PreprocessorHost& host_;
  LineOrigins& origins_;
  std::uint32_t file_;
  std::int32_t line_ = 0;
  std::uint64_t bytesRead_ = 0;
  bool inComment_ = false;
  std::string textBeforeComment_;
  // Line ends passed, and whether the byte before was a CR, whose LF ends no further line.
  std::int64_t linesEnded_ = 0;
  bool afterCarriageReturn_ = false;
  std::string raw_;
  std::int32_t rawLine_ = 0;
  // The physical line where the line being joined across a block comment starts, and its text.
  std::int32_t startLine_ = 0;
  std::string startText_;
  LineOrigins::Index origin_ = LineOrigins::kNoOrigin;
};

// The lines of a stored block, from the first to the last. With `origins` (one for each line,
// as for a #repeat body) every line names its own origin; without, the lines take the origin of
// the line being processed.
class BlockLineSource : public LineSource {
 public:
  BlockLineSource(std::shared_ptr<const Block> block, PreprocessorHost& host,
                  const std::vector<LineOrigins::Index>* origins = nullptr);

  bool ReadSourceLine(std::string& line) override;
  std::optional<LineOrigins::Index> Origin() const override;

 private:
  std::shared_ptr<const Block> block_;
  PreprocessorHost& host_;
  const std::vector<LineOrigins::Index>* origins_;
  std::size_t next_ = 0;
};

}  // namespace kolt
