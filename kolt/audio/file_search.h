#pragma once

#include <string>

namespace kolt {

// True when `path` names a regular file (or a link to one): directories, devices and pipes do
// not count, so that nothing found through a search can block or be read without end.
bool FileExists(const std::string& path);

// Finds `name` as it stands, then in each directory of the ";"-separated `directoryList` from
// left to right. A directory and the name are joined with "/", unless the directory already ends
// in "/" (an empty entry thus names the root). Returns the first candidate that exists, or an
// empty string.
std::string LocateFile(const std::string& name, const std::string& directoryList);

}  // namespace kolt
