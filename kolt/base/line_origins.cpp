/*
 * Records which source line each line of preprocessed text came from and turns that into the line
 * shown under a message. File and Origin hand out numbers, NoteLine ties output lines to origins,
 * and Find follows the chain from lines_ to entries_ to the file name and text. Those numbers are
 * positions in vectors that only grow, so they stay valid.
 */
#include "kolt/base/line_origins.h"

#include <algorithm>

#include "common/printable_text.h"
#include "kolt/base/compile_error.h"

namespace kolt {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t end = text.size();
  while (end > start && IsBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

}  // namespace

std::uint32_t LineOrigins::File(const std::string& name) {
  const auto found = fileNumbers_.find(name);
  if (found != fileNumbers_.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(fileNames_.size());
  fileNames_.push_back(name);
  fileNumbers_.emplace(name, number);
  fileLines_.emplace_back();
  return number;
}

LineOrigins::Index LineOrigins::Origin(std::uint32_t file, std::int32_t line,
                                       std::string_view text) {
  std::vector<LineEntry>& known = fileLines_[file];
  auto at = known.end();
  if (!known.empty() && line <= known.back().line) {
    at = std::lower_bound(
        known.begin(), known.end(), line,
        [](const LineEntry& entry, std::int32_t value) { return entry.line < value; });
    if (at != known.end() && at->line == line) return at->index;
  }
  // No byte shows as less than one character, so the bytes a message can show are enough.
  const std::string_view kept = Trimmed(text).substr(0, kMaximumMessageLength);
  const auto index = static_cast<Index>(entries_.size());
  // The entry must be made before the text is appended, while the size of texts_ is still the
  // position where that text will begin.
  entries_.push_back({file, line, static_cast<std::uint32_t>(texts_.size()),
                      static_cast<std::uint32_t>(kept.size())});
  texts_.append(kept);
  known.insert(at, {line, index});
  return index;
}

void LineOrigins::NoteLine(std::int32_t outputLine, Index origin) {
  while (static_cast<std::int64_t>(lines_.size()) < outputLine) lines_.push_back(origin);
}

SourceLocation LineOrigins::At(Index origin) const {
  if (origin >= entries_.size()) return {};
  const Entry& entry = entries_[origin];
  return {fileNames_[entry.file], entry.line, texts_.substr(entry.textStart, entry.textLength)};
}

std::optional<SourceLocation> LineOrigins::Find(std::int32_t outputLine) const {
  // With 10 lines, 11 is read as 10 and 12 has no origin. With none, 1 becomes 0 and the next
  // check rejects it.
  if (outputLine == LineCount() + 1) outputLine = LineCount();
  if (outputLine < 1 || outputLine > LineCount()) return std::nullopt;
  const Index origin = lines_[static_cast<std::size_t>(outputLine - 1)];
  if (origin >= entries_.size()) return std::nullopt;
  return At(origin);
}

std::string LocationLine(const SourceLocation& location) {
  std::string text(Trimmed(location.text));
  // Done before PrintableText, which would show a tab as an escape.
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  std::string line = "  in " + common::PrintableText(location.fileName) + ", line " +
                     std::to_string(location.line);
  if (!text.empty()) line += ": " + common::PrintableText(text);
  return common::CutPrintable(line, kMaximumMessageLength);
}

}  // namespace kolt
