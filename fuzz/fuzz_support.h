#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "kolt/base/console.h"

namespace fuzz_support {

// A folder of this fuzz target's own under the temporary directory, made at the first call and
// removed with everything in it when the target exits. The inputs' files go there.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolt-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static const std::string created = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(created, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline std::string ScratchFile(const std::string& name) {
  return (ScratchFolder() / name).string();
}

// A console whose lines and warnings go nowhere; sanitizer reports still reach standard error.
inline kolt::Console& QuietConsole() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static kolt::Console console(sink, sink, false);
  return console;
}

}  // namespace fuzz_support
