#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/base/console.h"
#include "kolt/base/line_origins.h"
#include "kolt/base/run_files.h"
#include "kolt/preprocessor/block.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/line_source.h"
#include "kolt/preprocessor/macro_expansion.h"
#include "kolt/preprocessor/preprocessed_output.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

struct PreprocessorOptions {
  static constexpr std::uint64_t kDefaultMaximumOutputSize = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kDefaultMaximumIdleWork = std::uint64_t{1} << 24;

  // Preprocessed text beyond this many bytes fails with "Output too large".
  std::uint64_t maximumOutputSize = kDefaultMaximumOutputSize;
  // Work units (lines read, blocks replayed, macro uses) beyond the bytes written; more fail with
  // "Expansion too large", so that a #repeat or block macro that writes nothing ends.
  std::uint64_t maximumIdleWork = kDefaultMaximumIdleWork;
  // The source file's name as the user gave it, which error locations name.
  std::string sourceName;
  // Filled with the origin of every line written, when given.
  LineOrigins* origins = nullptr;
  // Gets every include file read as an input of the run, when given.
  RunFiles* files = nullptr;
};

// Preprocesses `source` and its include files into `output` (KOLT.I): ordinary lines, their
// macros expanded, each ended by CR LF. `defines` holds the command-line definitions and keeps
// every definition made. Include files are searched through `includePath` (";"-separated) and
// their names echoed on `console`. Throws PreprocessorError, which names the file and its line
// under the message when the message alone does not find it: in an include file, or where the
// count of non-blank lines is not the line's number; output written before the error is
// flushed. When `output` fails to write, preprocessing stops without a message: its status shows
// the failure. Neither stream is closed.
void Preprocess(common::BufferedStream& source, common::BufferedStream& output,
                DefineTable& defines, const std::string& includePath, Console& console,
                const PreprocessorOptions& options = {});

// The line pipeline and the directives, over one output stream shared by every file read.
class Preprocessor : private PreprocessorHost {
 public:
  // An #include deeper than this many nested include files fails with "Include nesting too deep".
  static constexpr std::size_t kMaximumIncludeNesting = 32;
  // Nested #ifdef/#ifndef sections that are carried out and nested #repeat replays, together,
  // deeper than this fail with "Directive nesting too deep".
  static constexpr int kMaximumDirectiveNesting = 256;

  Preprocessor(common::BufferedStream& output, DefineTable& defines, std::string includePath,
               Console& console, const PreprocessorOptions& options);

  // Processes every line of `input` (not closed here), the file named `name`.
  void PreprocessFile(common::BufferedStream& input, const std::string& name);

  // Carries out a directive line, or writes an ordinary line expanded and ended by CR LF.
  void ProcessLine(std::string_view line);

 private:
  class SourceGuard;
  class DirectiveGuard;

  [[noreturn]] void Fail(const std::string& message) override;
  void ChargeWork(std::uint64_t units) override;
  void ReplayBlock(const std::shared_ptr<const Block>& block) override;

  // The line under an error message at `line` that points into the source, or empty.
  std::string FailureLocation(std::int32_t line) const;
  // Replays `block`, whose lines name `origins` (one each) or, with none, the current origin.
  void ReplayLines(const std::shared_ptr<const Block>& block,
                   const std::vector<LineOrigins::Index>* origins);
  // The next line of the current line source; its origin becomes the current one.
  bool ReadSourceLine(std::string& line);
  bool HandleDirective(std::string_view line);
  void DefineMacro(bool isBlock, std::string_view rest);
  // Reads a body up to its #enddef; with `origins`, adds the origin of each line stored.
  Block CollectBlock(std::vector<LineOrigins::Index>* origins = nullptr);
  void ProcessConditional(bool active);
  void RepeatBlock(std::string_view countText);
  void IncludeFile(std::string_view name);

  DefineTable& defines_;
  std::string includePath_;
  Console& console_;
  PreprocessorOptions options_;
  LineOrigins ownOrigins_;
  LineOrigins& origins_;
  PreprocessedOutput output_;
  MacroExpander expander_;
  std::vector<LineSource*> sources_;
  std::vector<const FileLineSource*> files_;
  std::uint32_t mainFile_ = 0;
  std::uint64_t work_ = 0;
  int directiveNesting_ = 0;
};

}  // namespace kolt
