#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "kolt/base/console.h"
#include "tanvex/conversion.h"
#include "tanvex/tanvex_error.h"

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

// The directory a target was started in, while InScratchFolder has left it; -1 otherwise.
inline int& StartingDirectory() {
  static int directory = -1;
  return directory;
}

// Returns to the starting directory, so that libFuzzer writes a crashing input where it was asked
// to; a target calls it before it traps.
inline void LeaveScratchFolder() {
  if (StartingDirectory() >= 0 && ::fchdir(StartingDirectory()) != 0) std::abort();
}

// Makes the scratch folder the current directory for its lifetime, for targets whose program
// writes there; the previous directory, where libFuzzer keeps its corpus, is restored after.
class InScratchFolder {
 public:
  InScratchFolder() {
    StartingDirectory() = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (StartingDirectory() < 0 || ::chdir(ScratchFolder().c_str()) != 0) std::abort();
  }
  ~InScratchFolder() {
    LeaveScratchFolder();
    ::close(StartingDirectory());
    StartingDirectory() = -1;
  }
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;
};

// A console whose lines and warnings go nowhere; sanitizer reports still reach standard error.
inline kolt::Console& QuietConsole() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static kolt::Console console(sink, sink, false);
  return console;
}

// Turns the module's patterns into event tracks through every step of the converter in order,
// without progress dots; false when the converter refuses the module with a TANVEX error.
inline bool ConvertModule(tanvex::Converter& converter) {
  try {
    converter.PrepareNotes();
    converter.AssignResources();
    converter.InitTracks();
    converter.AddTitle();
    converter.ConvertPatterns(nullptr);
  } catch (const tanvex::TanvexError&) {
    return false;
  }
  return true;
}

}  // namespace fuzz_support
