#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolt {

// A settings file of sections ("[name]") and keys ("key=value"), looked up the way private
// profile files are: section and key names without regard to case, the first section of a name
// and the first key of a name in it; blanks around names and values do not count, and a value
// in a pair of matching quotes loses them. ";" starts a comment only as the first character of
// a line (after blanks), so "a; b" is a value. Lines that fit no rule are passed over.
class ProfileFile {
 public:
  // Files are read up to this size; the rest is passed over.
  static constexpr std::size_t kMaximumSize = 1 << 20;

  // The file at `path`; one that cannot be opened or read holds no sections.
  static ProfileFile Load(const std::string& path);
  static ProfileFile Parse(std::string_view text);

  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string String(std::string_view section, std::string_view key,
                     const std::string& fallback) const;
  // The integer at the start of the value (after blanks, with an optional sign), 0 when the
  // value does not start with one or it is beyond [minimum, maximum]; `fallback` when the key
  // is missing.
  std::int64_t Integer(std::string_view section, std::string_view key, std::int64_t fallback,
                       std::int64_t minimum, std::int64_t maximum) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };

  std::vector<Section> sections_;
};

}  // namespace kolt
