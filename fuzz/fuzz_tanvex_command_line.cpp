#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tanvex/driver.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestInput = 1 << 18;
constexpr std::size_t kMostArguments = 8;

void Check(bool condition) {
  if (condition) return;
  fuzz_support::LeaveScratchFolder();
  __builtin_trap();
}

// The files of the scratch folder and below, with their contents.
std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fuzz_support::ScratchFolder())) {
    const std::string name = fs::relative(entry.path(), fuzz_support::ScratchFolder()).string();
    if (!entry.is_regular_file()) {
      files[name] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

void EmptyScratchFolder() {
  for (const auto& entry : fs::directory_iterator(fuzz_support::ScratchFolder())) {
    fs::remove_all(entry.path());
  }
}

void WriteInput(const std::string& name, const std::string& bytes) {
  if (bytes.empty()) return;
  std::ofstream(fuzz_support::ScratchFile(name), std::ios::binary) << bytes;
}

bool Printable(const std::string& text) {
  for (const char c : text) {
    if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

// A source file holds no control characters but tabs and line ends, and no text that a name
// could have brought in to end a quoted name or to start or end a comment.
void CheckSourceFile(const std::string& text) {
  std::size_t quotes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') ++quotes;
    if (c == '\n') {
      Check(quotes % 2 == 0);
      quotes = 0;
    }
    Check(c >= 0x20 ? c != 0x7F : c == '\t' || c == '\r' || c == '\n');
  }
  for (const char* comment : {"/*", "*/", "//"}) Check(text.find(comment) == std::string::npos);
}

}  // namespace

// The input is the arguments, one a line, a zero byte, the definition file tune.mdf, a zero
// byte and the module tune.mod. Arguments are kept inside the scratch folder: "/" becomes "_"
// and ".." is refused, and the scratch folder is the current directory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const fuzz_support::InScratchFolder here;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t argumentsEnd = std::min(input.find('\0'), input.size());
  const std::size_t definitionEnd = std::min(input.find('\0', argumentsEnd + 1), input.size());
  std::vector<std::string> arguments;
  std::istringstream lines(input.substr(0, argumentsEnd));
  for (std::string line; std::getline(lines, line) && arguments.size() < kMostArguments;) {
    if (line.find("..") != std::string::npos) return 0;
    for (char& c : line) {
      if (c == '/') c = '_';
    }
    arguments.push_back(line);
  }

  // The source file is named after the first file name; the second names the MIDI file, which
  // may end in ".part" itself.
  std::string sourceName;
  std::string midiName;
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] == '-') continue;
    if (sourceName.empty()) {
      sourceName = fs::path(argument).stem().string() + ".QNO";
    } else if (midiName.empty()) {
      midiName = argument;
    }
  }

  EmptyScratchFolder();
  if (argumentsEnd < input.size()) {
    WriteInput("tune.mdf", input.substr(argumentsEnd + 1, definitionEnd - argumentsEnd - 1));
  }
  if (definitionEnd < input.size()) WriteInput("tune.mod", input.substr(definitionEnd + 1));
  const auto before = Files();

  std::ostringstream out;
  std::ostringstream errors;
  const int status = tanvex::RunTanvex(arguments, out, errors);
  Check(status == 0 || status == 1 || status == 2);
  Check(Printable(out.str()) && Printable(errors.str()));

  const auto after = Files();
  for (const auto& [name, bytes] : before) {
    const auto kept = after.find(name);
    Check(kept != after.end() && kept->second == bytes);
  }
  for (const auto& [name, bytes] : after) {
    const bool part = name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    Check(!part || name == midiName);
    if (status != 0) Check(before.count(name) == 1);
    if (status == 0 && name == sourceName) CheckSourceFile(bytes);
  }
  return 0;
}
