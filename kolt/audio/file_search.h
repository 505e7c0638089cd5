#pragma once

#include <string>

namespace kolt {

// True when `path` names something that exists and is not a directory.
bool FileExists(const std::string& path);

// Finds `name` as it stands, then in each directory of the ";"-separated `directoryList` from
// left to right. A directory and the name are joined with "/", unless the directory already ends
// in "/" (an empty entry thus names the root). Returns the first candidate that exists, or an
// empty string.
std::string LocateFile(const std::string& name, const std::string& directoryList);

}  // namespace kolt
