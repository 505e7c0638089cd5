#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace disassembly {

// The bytes as lowercase hex pairs separated by spaces, as the tables write them.
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

inline bool ObjdumpAvailable() {
  static const bool available = std::system("objdump --version >/dev/null 2>&1") == 0;
  return available;
}

// What binutils' objdump reads in the bytes, in Intel syntax: one instruction after another
// separated by "; ", each with its operands after one space. Nothing when objdump cannot run.
inline std::optional<std::string> Objdump(const std::vector<std::uint8_t>& bytes) {
  if (!ObjdumpAvailable()) return std::nullopt;
  char path[] = "/tmp/kolt-disassembly-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  std::optional<std::string> listing;
  const std::string command =
      std::string("objdump -D -b binary -mi386:x86-64 -M intel --no-show-raw-insn ") + path;
  if (FILE* pipe = written ? ::popen(command.c_str(), "r") : nullptr) {
    listing.emplace();
    char line[512];
    bool inCode = false;
    while (std::fgets(line, sizeof line, pipe)) {
      const std::string text(line);
      if (text.find("<.data>:") != std::string::npos) {
        inCode = true;
        continue;
      }
      const std::size_t tab = text.find(":\t");
      if (!inCode || tab == std::string::npos) continue;
      std::string instruction;
      for (std::size_t i = tab + 2; i < text.size() && text[i] != '\n'; ++i) {
        const bool space = text[i] == ' ' || text[i] == '\t';
        if (space && (instruction.empty() || instruction.back() == ' ')) continue;
        instruction += space ? ' ' : text[i];
      }
      while (!instruction.empty() && instruction.back() == ' ') instruction.pop_back();
      if (!listing->empty()) *listing += "; ";
      *listing += instruction;
    }
    if (::pclose(pipe) != 0) listing.reset();
  }
  ::unlink(path);
  return listing;
}

}  // namespace disassembly
