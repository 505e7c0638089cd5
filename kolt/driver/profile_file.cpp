/*
 * Reads a settings file into sections of key and value texts and answers lookups in them. Load
 * reads the file and hands its text to Parse, which keeps sections and keys in file order,
 * duplicates included; Value settles duplicates by taking the first match, and String and Integer
 * build on Value. A file that cannot be read gives an empty ProfileFile, so each lookup then
 * yields its fallback or none.
 */
#include "kolt/driver/profile_file.h"

#include "common/buffered_stream.h"

namespace kolt {

namespace {

// The carriage return counts as a blank so that lines ending in CR LF read like those ending in
// LF.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only A to Z are folded, independent of the locale; other bytes must match exactly.
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string ValueText(std::string_view text) {
  text = Trim(text);
  // A text with a zero byte ends there, as it would in the platform's string buffers.
  text = text.substr(0, text.find('\0'));
  // Blanks were trimmed before the quotes come off, so those inside the quotes survive. The size
  // test keeps a lone quote character from serving as both opening and closing quote.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  if (path.empty()) return {};
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, 2048);
  if (!stream.Ok()) return {};
  std::string text(kMaximumSize, '\0');
  // Cuts the buffer to the bytes that were read, so that its zero filling is not parsed.
  text.resize(stream.ReadSome(text.data(), text.size()));
  if (!stream.Ok()) return {};
  return Parse(text);
}

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile file;
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        // After a header without "]" the keys that follow belong to no section and are skipped
        // until the next complete header.
        current = nullptr;
        continue;
      }
      file.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      // push_back may move the sections in memory, so the pointer is taken anew after each one.
      current = &file.sections_.back();
      continue;
    }
    // The first "=" divides the line: "a=b=c" is key "a" with value "b=c".
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    current->keys.emplace_back(std::string(Trim(line.substr(0, equals))),
                               ValueText(line.substr(equals + 1)));
  }
  return file;
}

std::optional<std::string> ProfileFile::Value(std::string_view section,
                                              std::string_view key) const {
  for (const Section& candidate : sections_) {
    if (!SameName(candidate.name, section)) continue;
    for (const auto& [name, value] : candidate.keys) {
      if (SameName(name, key)) return value;
    }
    // The search ends with the first section of that name, even if a later one of the same name
    // holds the key.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ProfileFile::String(std::string_view section, std::string_view key,
                                const std::string& fallback) const {
  return Value(section, key).value_or(fallback);
}

std::int64_t ProfileFile::Integer(std::string_view section, std::string_view key,
                                  std::int64_t fallback, std::int64_t minimum,
                                  std::int64_t maximum) const {
  const std::optional<std::string> value = Value(section, key);
  // Only a missing key gives the fallback; a key with an empty value reads as 0.
  if (!value) return fallback;
  std::size_t at = 0;
  while (at < value->size() && IsBlank((*value)[at])) ++at;
  const bool negative = at < value->size() && (*value)[at] == '-';
  if (at < value->size() && ((*value)[at] == '-' || (*value)[at] == '+')) ++at;
  std::int64_t number = 0;
  // Reading stops at the first character that is no digit, so "12ms" counts as 12.
  for (; at < value->size() && (*value)[at] >= '0' && (*value)[at] <= '9'; ++at) {
    number = number * 10 + ((*value)[at] - '0');
    if (number > maximum - minimum) return 0;
  }
  if (negative) number = -number;
  return number < minimum || number > maximum ? 0 : number;
}

}  // namespace kolt
