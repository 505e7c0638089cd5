#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/base/console.h"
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
};

// Preprocesses `source` and its include files into `output` (KOLT.I): ordinary lines, their
// macros expanded, each ended by CR LF. `defines` holds the command-line definitions and keeps
// every definition made. Include files are searched through `includePath` (";"-separated) and
// their names echoed on `console`. Throws PreprocessorError; output written before the error is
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

  // Processes every line of `input` (not closed here).
  void PreprocessFile(common::BufferedStream& input);

  // Carries out a directive line, or writes an ordinary line expanded and ended by CR LF.
  void ProcessLine(std::string_view line);

 private:
  class SourceGuard;
  class DirectiveGuard;

  [[noreturn]] void Fail(const std::string& message) override;
  void ChargeWork(std::uint64_t units) override;
  void ReplayBlock(const std::shared_ptr<const Block>& block) override;

  bool ReadSourceLine(std::string& line);
  bool HandleDirective(std::string_view line);
  void DefineMacro(bool isBlock, std::string_view rest);
  Block CollectBlock();
  void ProcessConditional(bool active);
  void RepeatBlock(std::string_view countText);
  void IncludeFile(std::string_view name);

  DefineTable& defines_;
  std::string includePath_;
  Console& console_;
  PreprocessorOptions options_;
  PreprocessedOutput output_;
  MacroExpander expander_;
  std::vector<LineSource*> sources_;
  std::vector<const FileLineSource*> files_;
  std::uint64_t work_ = 0;
  int directiveNesting_ = 0;
};

}  // namespace kolt
