#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kolt {

// A line of a source file: the file's name, the line's number as an editor counts it, and its
// text without the blanks around it.
struct SourceLocation {
  std::string fileName;
  std::int32_t line = 0;
  std::string text;
};

// Where each line of the preprocessed text came from. The preprocessor fills it while it writes
// KOLT.I, whose lines have lost comments, blank lines and directives; compile errors, which count
// lines of KOLT.I, name the source line behind theirs. The text of each line is kept (cut to what
// a message can show) rather than read again when an error is reported: the source may be a
// pipe, or may have changed since it was compiled.
class LineOrigins {
 public:
  using Index = std::uint32_t;
  // The origin of text written before any line was read.
  static constexpr Index kNoOrigin = 0xFFFFFFFF;

  // The number of the file named `name`; a name seen before keeps its number.
  std::uint32_t File(const std::string& name);
  const std::string& FileName(std::uint32_t file) const { return fileNames_[file]; }

  // The origin of line `line` of `file`, whose text is `text`; a line seen before keeps its
  // index and its first text.
  Index Origin(std::uint32_t file, std::int32_t line, std::string_view text);

  // Gives line `outputLine` of the preprocessed text (1-based) the origin `origin` unless it has
  // one; lines before it that have none get it too.
  void NoteLine(std::int32_t outputLine, Index origin);

  // The number of lines of the preprocessed text that have an origin.
  std::int32_t LineCount() const { return static_cast<std::int32_t>(lines_.size()); }

  // Where `origin` stands; empty for kNoOrigin.
  SourceLocation At(Index origin) const;

  // Where line `outputLine` of the preprocessed text came from. The line just behind the last,
  // where the compiler stands once it has read everything, is the last line; other lines without
  // an origin have none.
  std::optional<SourceLocation> Find(std::int32_t outputLine) const;

 private:
  // A few bytes a source line: its text lives in one shared buffer.
  struct Entry {
    std::uint32_t file;
    std::int32_t line;
    std::uint32_t textStart;
    std::uint32_t textLength;
  };
  struct LineEntry {
    std::int32_t line;
    Index index;
  };

  std::vector<std::string> fileNames_;
  std::unordered_map<std::string, std::uint32_t> fileNumbers_;
  // For each file, its lines entered so far in line order; a file is read from its start to
  // its end, so a new line nearly always goes at the end.
  std::vector<std::vector<LineEntry>> fileLines_;
  std::vector<Entry> entries_;
  std::string texts_;
  std::vector<Index> lines_;
};

// The line under a message that points into the source, e.g. "  in song.qno, line 7: b = w":
// the name and the text printable (a tab shown as a blank), the whole cut at 79 characters.
std::string LocationLine(const SourceLocation& location);

}  // namespace kolt
