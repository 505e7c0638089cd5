/*
 * Answers path questions on plain strings through std::filesystem. Errors the file system reports
 * do not throw: the queries return false, and AbsolutePath gives the name back unchanged.
 */
#include "tanvex/paths.h"

#include <filesystem>
#include <system_error>

#include "common/buffered_stream.h"

namespace tanvex {

namespace fs = std::filesystem;

std::string AbsolutePath(const std::string& name) {
  std::error_code error;
  const fs::path full = name.empty() ? fs::current_path(error) : fs::absolute(name, error);
  if (error) return name;
  fs::path result = full.root_path();
  // A trailing separator shows up as an empty element. In /work, "x/./y/" becomes "/work/x/y".
  for (const fs::path& element : full.relative_path()) {
    if (element.empty() || element == ".") continue;
    result /= element;
  }
  return result.string();
}

std::string BaseName(const std::string& path) {
  // Only the last extension goes: "/m/song.v2.mod" gives "song.v2".
  return fs::path(path).stem().string();
}

std::string DirectoryOf(const std::string& path) {
  const std::string directory = fs::path(path).parent_path().string();
  if (directory.empty() || directory.back() == '/') return directory;
  return directory + "/";
}

bool HasExtension(const std::string& path) {
  // A leading dot starts no extension, so ".mod" alone has none.
  return fs::path(path).has_extension();
}

bool PathExists(const std::string& path) {
  std::error_code error;
  // Asks about the link itself, not its target, unlike IsRegularFile below.
  return fs::exists(fs::symlink_status(path, error));
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool SameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return fs::equivalent(first, second, error);
}

bool CanOpenForReading(const std::string& path) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, 16);
  return stream.Ok();
}

}  // namespace tanvex
