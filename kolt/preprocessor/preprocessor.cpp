#include "kolt/preprocessor/preprocessor.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "kolt/audio/file_search.h"
#include "kolt/preprocessor/identifier_characters.h"
#include "kolt/preprocessor/macro_header.h"
#include "kolt/preprocessor/preprocessor_error.h"
#include "kolt/preprocessor/repeat_count.h"

namespace kolt {

namespace {

constexpr std::size_t kIncludeBufferSize = 4096;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view SkipSpacesAndTabs(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && IsSpaceOrTab(text[position])) ++position;
  return text.substr(position);
}

std::string_view FirstWord(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !IsSpaceOrTab(text[end])) ++end;
  return text.substr(0, end);
}

// Only regular files are read as include files: a device or a pipe could block or never end.
bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Makes a line source the current one for the lifetime of the guard.
class Preprocessor::SourceGuard {
 public:
  SourceGuard(Preprocessor& owner, LineSource& source, const FileLineSource* file = nullptr)
      : owner_(owner), file_(file) {
    owner_.sources_.push_back(&source);
    if (file_ != nullptr) owner_.files_.push_back(file_);
  }
  ~SourceGuard() {
    owner_.sources_.pop_back();
    if (file_ != nullptr) owner_.files_.pop_back();
  }
  SourceGuard(const SourceGuard&) = delete;
  SourceGuard& operator=(const SourceGuard&) = delete;

 private:
  Preprocessor& owner_;
  const FileLineSource* file_;
};

// Counts one level of nested conditional sections or #repeat replays.
class Preprocessor::DirectiveGuard {
 public:
  explicit DirectiveGuard(Preprocessor& owner) : owner_(owner) {
    if (owner_.directiveNesting_ >= kMaximumDirectiveNesting) {
      owner_.Fail("Directive nesting too deep");
    }
    ++owner_.directiveNesting_;
  }
  ~DirectiveGuard() { --owner_.directiveNesting_; }
  DirectiveGuard(const DirectiveGuard&) = delete;
  DirectiveGuard& operator=(const DirectiveGuard&) = delete;

 private:
  Preprocessor& owner_;
};

void Preprocess(common::BufferedStream& source, common::BufferedStream& output,
                DefineTable& defines, const std::string& includePath, Console& console,
                const PreprocessorOptions& options) {
  Preprocessor preprocessor(output, defines, includePath, console, options);
  try {
    preprocessor.PreprocessFile(source);
  } catch (const OutputStreamFailed&) {
    return;
  } catch (const PreprocessorError&) {
    output.Flush();
    throw;
  }
  output.Flush();
}

Preprocessor::Preprocessor(common::BufferedStream& output, DefineTable& defines,
                           std::string includePath, Console& console,
                           const PreprocessorOptions& options)
    : defines_(defines),
      includePath_(std::move(includePath)),
      console_(console),
      options_(options),
      output_(output, options.maximumOutputSize, *this),
      expander_(defines, output_, *this) {}

void Preprocessor::Fail(const std::string& message) {
  throw PreprocessorError(message, files_.empty() ? 0 : files_.back()->Line());
}

void Preprocessor::ChargeWork(std::uint64_t units) {
  work_ += units;
  if (work_ > options_.maximumIdleWork + output_.Size()) Fail("Expansion too large");
}

void Preprocessor::PreprocessFile(common::BufferedStream& input) {
  FileLineSource source(input, *this);
  SourceGuard guard(*this, source, &source);
  std::string line;
  while (source.ReadSourceLine(line)) ProcessLine(line);
}

bool Preprocessor::ReadSourceLine(std::string& line) {
  return !sources_.empty() && sources_.back()->ReadSourceLine(line);
}

void Preprocessor::ProcessLine(std::string_view line) {
  if (line.empty() || HandleDirective(line)) return;
  expander_.ExpandText(line);
  output_.EndLine();
}

void Preprocessor::ReplayBlock(const std::shared_ptr<const Block>& block) {
  ChargeWork(1);
  BlockLineSource source(block, *this);
  SourceGuard guard(*this, source);
  std::string line;
  while (source.ReadSourceLine(line)) ProcessLine(line);
}

bool Preprocessor::HandleDirective(std::string_view line) {
  if (line.empty() || line[0] != '#') return false;
  const std::string_view word = FirstWord(line.substr(1));
  const std::size_t wordEnd = 1 + word.size();
  const std::string_view rest =
      wordEnd < line.size() ? SkipSpacesAndTabs(line.substr(wordEnd + 1)) : std::string_view();
  if (word.empty()) return true;
  if (word == "define") {
    DefineMacro(false, rest);
  } else if (word == "defblock") {
    DefineMacro(true, rest);
  } else if (word == "undef") {
    const std::string_view name = FirstWord(rest);
    if (name.empty()) Fail("Identifier expected");
    defines_.Undefine(name);
  } else if (word == "include") {
    if (!rest.empty()) IncludeFile(rest);
  } else if (word == "repeat") {
    RepeatBlock(rest);
  } else if (word == "ifdef" || word == "ifndef") {
    const std::string_view name = FirstWord(rest);
    if (name.empty()) Fail("Identifier expected");
    ProcessConditional(defines_.IsDefined(name) == (word == "ifdef"));
  } else if (word == "enddef") {
    Fail("Unmatched #enddef directive");
  } else if (word != "pragma") {
    Fail("Unknown preprocessor directive \"#" + std::string(word) + "\"");
  }
  return true;
}

void Preprocessor::DefineMacro(bool isBlock, std::string_view rest) {
  MacroHeader header = ParseMacroHeader(rest, *this);
  Macro macro;
  macro.name = std::move(header.name);
  macro.parameters = std::move(header.parameters);
  if (isBlock) {
    macro.body = std::make_shared<const Block>(CollectBlock());
  } else {
    macro.value = std::move(header.value);
  }
  defines_.Define(std::move(macro));
}

Block Preprocessor::CollectBlock() {
  Block block;
  int depth = 1;
  std::string line;
  for (;;) {
    if (!ReadSourceLine(line)) Fail("#enddef directive missing");
    if (StartsWith(line, "#defblock") || StartsWith(line, "#repeat")) {
      ++depth;
    } else if (StartsWith(line, "#enddef") && --depth == 0) {
      return block;
    }
    block.push_back(line);
  }
}

void Preprocessor::ProcessConditional(bool active) {
  DirectiveGuard guard(*this);
  int depth = 1;
  std::string line;
  for (;;) {
    if (!ReadSourceLine(line)) Fail("#endif directive missing");
    if (StartsWith(line, "#endif")) {
      if (--depth == 0) return;
    } else if (StartsWith(line, "#if")) {
      if (active) {
        ProcessLine(line);
      } else {
        ++depth;
      }
    } else if (StartsWith(line, "#else")) {
      if (depth == 1) active = !active;
    } else if (active) {
      ProcessLine(line);
    }
  }
}

void Preprocessor::RepeatBlock(std::string_view countText) {
  const std::optional<std::int32_t> count = ParseRepeatCount(countText);
  if (!count) Fail("Expecting integer constant");
  DirectiveGuard guard(*this);
  const auto body = std::make_shared<const Block>(CollectBlock());
  for (std::int32_t pass = *count; pass > 0; --pass) ReplayBlock(body);
}

void Preprocessor::IncludeFile(std::string_view name) {
  const std::string written(name);
  console_.WriteLine(written);
  if (files_.size() > kMaximumIncludeNesting) Fail("Include nesting too deep");
  const std::string found = LocateFile(written, includePath_);
  const std::string cannotOpen = "Could not open include file \"" + written + "\"";
  if (found.empty() || !IsRegularFile(found)) Fail(cannotOpen);
  common::BufferedStream stream(found, common::BufferedStream::Mode::Read, kIncludeBufferSize);
  if (!stream.Ok()) Fail(cannotOpen);
  PreprocessFile(stream);
}

}  // namespace kolt
