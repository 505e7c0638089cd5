/*
 * Finds a file by trying its bare name, then each directory of a list.
 */
#include "kolt/audio/file_search.h"

#include <sys/stat.h>

namespace kolt {

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string LocateFile(const std::string& name, const std::string& directoryList) {
  if (FileExists(name)) return name;
  std::string::size_type start = 0;
  // With "a;;b/" and x.wav this tries a/x.wav, /x.wav and b/x.wav. A trailing ";" gives one last
  // empty entry, but an empty list gives none.
  while (start <= directoryList.size() && !directoryList.empty()) {
    std::string::size_type end = directoryList.find(';', start);
    if (end == std::string::npos) end = directoryList.size();
    const std::string entry = directoryList.substr(start, end - start);
    const std::string candidate =
        entry.empty() || entry.back() != '/' ? entry + "/" + name : entry + name;
    if (FileExists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace kolt
