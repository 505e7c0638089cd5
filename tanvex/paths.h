#pragma once

#include <string>

namespace tanvex {

// The absolute form of `name`, keeping its case; "." components and doubled or trailing
// separators are dropped, ".." is kept so that symbolic links resolve as the system does.
std::string AbsolutePath(const std::string& name);

// The file name of `path` without its directory and without its extension.
std::string BaseName(const std::string& path);

// The directory part of `path`, ending in "/", or empty when `path` names no directory.
std::string DirectoryOf(const std::string& path);

// True when the file name of `path` (not its directory) has an extension.
bool HasExtension(const std::string& path);

// True when something exists under `path`, a dangling symbolic link included.
bool PathExists(const std::string& path);

// True when `path` is a regular file or a symbolic link to one.
bool IsRegularFile(const std::string& path);

// True when both paths name one existing file.
bool SameFile(const std::string& first, const std::string& second);

// True when `path` can be opened for reading.
bool CanOpenForReading(const std::string& path);

}  // namespace tanvex
