/*
 * Drives preprocessing as a loop that reads a line from the source on top of a stack and either
 * carries it out as a directive or writes it expanded. Includes, #repeat passes and block macros
 * push a source of their own and run the same loop until it is used up. Directives that span
 * several lines read the lines that follow them from the current source themselves. Errors are
 * thrown, and guards restore the stacks, the nesting count and the origin on the way out.
 */
#include "kolt/preprocessor/preprocessor.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/printable_text.h"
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
  // With an error code passed, a path that cannot be examined gives false instead of an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Makes a line source the current one for the lifetime of the guard; afterwards the origin is
// again that of the line that pushed it.
class Preprocessor::SourceGuard {
 public:
  SourceGuard(Preprocessor& owner, LineSource& source, const FileLineSource* file = nullptr)
      : owner_(owner), file_(file), origin_(owner.output_.Origin()) {
    owner_.sources_.push_back(&source);
    if (file_ != nullptr) owner_.files_.push_back(file_);
  }
  // Also runs while an error unwinds; Fail has worked out the error's location from both stacks
  // before it throws.
  ~SourceGuard() {
    owner_.sources_.pop_back();
    if (file_ != nullptr) owner_.files_.pop_back();
    owner_.output_.SetOrigin(origin_);
  }
  SourceGuard(const SourceGuard&) = delete;
  SourceGuard& operator=(const SourceGuard&) = delete;

 private:
  Preprocessor& owner_;
  const FileLineSource* file_;
  LineOrigins::Index origin_;
};

// Counts one level of nested conditional sections or #repeat replays.
class Preprocessor::DirectiveGuard {
 public:
  explicit DirectiveGuard(Preprocessor& owner) : owner_(owner) {
    // Checked before counting: when the constructor throws, the destructor does not run, so a
    // level counted here would stay counted.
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
    preprocessor.PreprocessFile(source, options.sourceName);
  } catch (const OutputStreamFailed&) {
    return;
  } catch (const PreprocessorError&) {
    // Text written ahead of the error still reaches the file.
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
      origins_(options.origins != nullptr ? *options.origins : ownOrigins_),
      output_(output, options.maximumOutputSize, *this, origins_),
      expander_(defines, output_, *this) {}

void Preprocessor::Fail(const std::string& message) {
  // The innermost file counts, by its non-blank lines; without an open file the line is 0.
  const std::int32_t line = files_.empty() ? 0 : files_.back()->Line();
  throw PreprocessorError(message, line, FailureLocation(line));
}

std::string Preprocessor::FailureLocation(std::int32_t line) const {
  if (files_.empty()) return {};
  const FileLineSource& file = *files_.back();
  // While a block is replayed, the line replayed says where the error is; the file being read
  // stands at the block's end.
  const SourceLocation location =
      sources_.back() != static_cast<const LineSource*>(&file)
          ? origins_.At(output_.Origin())
          : SourceLocation{origins_.FileName(file.File()), file.RawLine(), file.RawText()};
  if (location.fileName.empty() || location.line == 0) return {};
  const bool messageFindsIt =
      location.fileName == origins_.FileName(mainFile_) && location.line == line;
  return messageFindsIt ? std::string() : LocationLine(location);
}

void Preprocessor::ChargeWork(std::uint64_t units) {
  work_ += units;
  // Each byte written allows one more unit: with the default limit of 16777216 and 1000 bytes
  // written, 16778216 units pass.
  if (work_ > options_.maximumIdleWork + output_.Size()) Fail("Expansion too large");
}

void Preprocessor::PreprocessFile(common::BufferedStream& input, const std::string& name) {
  const std::uint32_t file = origins_.File(name);
  // Must come before the guard adds this file to files_; for an include file the list is no longer
  // empty.
  if (files_.empty()) mainFile_ = file;
  FileLineSource source(input, *this, origins_, file);
  SourceGuard guard(*this, source, &source);
  std::string line;
  while (ReadSourceLine(line)) ProcessLine(line);
}

bool Preprocessor::ReadSourceLine(std::string& line) {
  // Reading does not fall back to the source below, so a block or conditional section must end in
  // the same file or block in which it began.
  if (sources_.empty() || !sources_.back()->ReadSourceLine(line)) return false;
  // A source without an origin leaves the current one in place, which is how the lines of a block
  // macro keep that of its use.
  if (const std::optional<LineOrigins::Index> origin = sources_.back()->Origin()) {
    output_.SetOrigin(*origin);
  }
  return true;
}

void Preprocessor::ProcessLine(std::string_view line) {
  if (line.empty() || HandleDirective(line)) return;
  expander_.ExpandText(line);
  output_.EndLine();
}

void Preprocessor::ReplayBlock(const std::shared_ptr<const Block>& block) {
  ReplayLines(block, nullptr);
}

void Preprocessor::ReplayLines(const std::shared_ptr<const Block>& block,
                               const std::vector<LineOrigins::Index>* origins) {
  // An empty block charges nothing for lines, so this unit is what makes a huge #repeat of one run
  // into the work limit.
  ChargeWork(1);
  // The source shares ownership of the block, which therefore outlives a redefinition of its macro
  // during the replay.
  BlockLineSource source(block, *this, origins);
  SourceGuard guard(*this, source);
  std::string line;
  while (ReadSourceLine(line)) ProcessLine(line);
}

bool Preprocessor::HandleDirective(std::string_view line) {
  // The "#" must be the first character; lines from a file have already lost their leading blanks.
  if (line.empty() || line[0] != '#') return false;
  const std::string_view word = FirstWord(line.substr(1));
  const std::size_t wordEnd = 1 + word.size();
  const std::string_view rest =
      wordEnd < line.size() ? SkipSpacesAndTabs(line.substr(wordEnd + 1)) : std::string_view();
  // A lone "#" is accepted and does nothing.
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
    // For #ifndef the right side is false, so an undefined name gives false == false and the
    // section is active.
    ProcessConditional(defines_.IsDefined(name) == (word == "ifdef"));
  } else if (word == "enddef") {
    // CollectBlock takes the #enddef that closes a body, so one that arrives here closes nothing.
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
    // Reads on in the current source up to the matching #enddef; a value on the #defblock line is
    // not used.
    macro.body = std::make_shared<const Block>(CollectBlock());
  } else {
    macro.value = std::move(header.value);
  }
  // The macro enters the table once its body is complete.
  defines_.Define(std::move(macro));
}

Block Preprocessor::CollectBlock(std::vector<LineOrigins::Index>* origins) {
  Block block;
  int depth = 1;
  std::string line;
  for (;;) {
    if (!ReadSourceLine(line)) Fail("#enddef directive missing");
    // Nested bodies are stored with their directives and carried out on replay. For the lines
    // "#repeat 2", "x", "#enddef", "#enddef", depth goes 2, 2, 1, 0: the first three are stored
    // and the last ends the block.
    if (StartsWith(line, "#defblock") || StartsWith(line, "#repeat")) {
      ++depth;
    } else if (StartsWith(line, "#enddef") && --depth == 0) {
      return block;
    }
    block.push_back(line);
    // ReadSourceLine has just made the origin of this line the current one.
    if (origins != nullptr) origins->push_back(output_.Origin());
  }
}

void Preprocessor::ProcessConditional(bool active) {
  DirectiveGuard guard(*this);
  // Rises above 1 only while lines are skipped, so an active section is at depth 1.
  int depth = 1;
  std::string line;
  for (;;) {
    if (!ReadSourceLine(line)) Fail("#endif directive missing");
    if (StartsWith(line, "#endif")) {
      if (--depth == 0) return;
    } else if (StartsWith(line, "#if")) {
      if (active) {
        // The nested section reads its own lines up to its #endif, so this loop does not see them.
        // A skipped one is tracked by depth instead.
        ProcessLine(line);
      } else {
        ++depth;
      }
    } else if (StartsWith(line, "#else")) {
      // An #else at a greater depth belongs to a skipped inner section and must not switch this
      // one.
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
  std::vector<LineOrigins::Index> origins;
  // Collected even for a count of zero or less, so that the body's lines are consumed and not
  // processed as ordinary ones.
  const auto body = std::make_shared<const Block>(CollectBlock(&origins));
  // Each pass processes the lines anew, so a definition made in one pass is in force in the next.
  for (std::int32_t pass = *count; pass > 0; --pass) ReplayLines(body, &origins);
}

void Preprocessor::IncludeFile(std::string_view name) {
  const std::string written(name);
  // Echoed before the checks, so the name also appears when the include fails.
  console_.WriteLine(common::PrintableText(written));
  // files_ holds the main file too: at size 33, 32 include files are open and another one fails.
  if (files_.size() > kMaximumIncludeNesting) Fail("Include nesting too deep");
  const std::string found = LocateFile(written, includePath_);
  const std::string cannotOpen = "Could not open include file \"" + written + "\"";
  if (found.empty() || !IsRegularFile(found)) Fail(cannotOpen);
  common::BufferedStream stream(found, common::BufferedStream::Mode::Read, kIncludeBufferSize);
  if (!stream.Ok()) Fail(cannotOpen);
  if (options_.files != nullptr) options_.files->AddInput(found, "include file");
  // Runs the whole include file before the line behind the #include is read; its definitions stay
  // in the shared table.
  PreprocessFile(stream, found);
}

}  // namespace kolt
