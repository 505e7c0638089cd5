#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captured_console.h"
#include "common/buffered_stream.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "kolt/preprocessor/preprocessor_error.h"
#include "scratch_dir.h"

namespace preprocessor_testing {

// A file the test places in the scratch folder before preprocessing, by its relative path.
struct FileInFolder {
  std::string path;
  std::string bytes;
};

struct Outcome {
  std::string output;   // the bytes of KOLT.I
  std::string console;  // the include echo
  std::optional<std::string> message;
  std::int32_t line = -1;
  std::string what;  // the full text of the error
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Preprocesses `source` (as main.qno in a scratch folder, beside `files`) into KOLT.I in that
// folder. The include path is the folder itself unless `includePath` names folders in it
// (";"-separated, relative to the folder).
class Runner {
 public:
  std::vector<FileInFolder> files;
  std::vector<std::pair<std::string, std::string>> commandLine;
  std::optional<std::string> includePath;
  kolt::PreprocessorOptions options;

  Outcome Run(const std::string& source) {
    for (const FileInFolder& file : files) {
      const std::filesystem::path path = scratch_.Path() / file.path;
      std::filesystem::create_directories(path.parent_path());
      scratch_.Write(file.path, file.bytes);
    }
    kolt::DefineTable defines;
    for (const auto& [name, value] : commandLine) defines.DefineFromCommandLine(name, value);
    testing_support::CapturedConsole console(false);
    Outcome outcome;
    {
      common::BufferedStream in(scratch_.Write("main.qno", source),
                                common::BufferedStream::Mode::Read, 2048);
      common::BufferedStream out(scratch_.File("KOLT.I"), common::BufferedStream::Mode::Create,
                                 2048);
      try {
        kolt::Preprocess(in, out, defines, IncludePath(), console.Console(), options);
      } catch (const kolt::PreprocessorError& error) {
        outcome.message = error.Message();
        outcome.line = error.Line();
        outcome.what = error.what();
      }
      // Read while the stream is still open: what was written must be in the file already.
      outcome.output = ReadWholeFile(scratch_.Path() / "KOLT.I");
    }
    outcome.console = console.Output();
    EXPECT_EQ(console.Errors(), "");
    return outcome;
  }

  const testing_support::ScratchDir& Scratch() const { return scratch_; }

 private:
  std::string IncludePath() const {
    if (!includePath) return scratch_.Path().string();
    std::string list;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = includePath->find(';', start);
      const std::string entry = includePath->substr(start, end - start);
      if (!list.empty()) list += ';';
      list += (scratch_.Path() / entry).string();
      if (end == std::string::npos) return list;
      start = end + 1;
    }
  }

  testing_support::ScratchDir scratch_;
};

inline std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace preprocessor_testing
