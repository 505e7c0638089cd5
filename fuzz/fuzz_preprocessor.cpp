#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
#include "kolt/base/console.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "kolt/preprocessor/preprocessor_error.h"

namespace {

using fuzz_support::QuietConsole;
using fuzz_support::ScratchFile;
using fuzz_support::ScratchFolder;

// Inputs larger than this are not tried; with the caps below every input runs in well under a
// second.
constexpr std::size_t kLargestInput = 1 << 16;
constexpr std::uint64_t kOutputCap = 64 << 10;
constexpr std::uint64_t kIdleWorkCap = 20000;

// The input holds up to three files separated by this byte: the main file, then a.qno and b.qno,
// which the main file can include.
constexpr char kFileSeparator = '\x1e';

void WriteFile(const std::string& path, std::string_view bytes) {
  common::BufferedStream out(path, common::BufferedStream::Mode::Create, 4096);
  out.Write(bytes.data(), bytes.size());
  out.Close();
  if (!out.Ok()) std::abort();
}

// Reads every token, checking the scanner's promises: tokens within the caller's maximum and of
// the kind their first character gives, nothing written past the buffer, lines only growing,
// and an end that is reached.
void ScanAll(common::BufferedStream& stream, std::size_t maximumLength, std::uint8_t mode) {
  kolt::SourceScanner scanner;
  if (!scanner.SetUp(stream)) return;
  const std::uint64_t size = stream.Size();
  std::int32_t line = scanner.Line();
  for (std::uint64_t tokens = 0;; ++tokens) {
    if (tokens > size + 4) std::abort();
    struct {
      char text[kolt::SourceScanner::kMaximumTokenLength + 1];
      char guard[8];
    } buffer;
    std::fill(std::begin(buffer.guard), std::end(buffer.guard), 'G');
    const auto kind = scanner.ReadToken(buffer.text, maximumLength);
    const std::string_view text(buffer.text);
    if (text.size() > maximumLength) std::abort();
    if (std::string_view(buffer.guard, sizeof buffer.guard) != "GGGGGGGG") std::abort();
    if (!text.empty() && kind == kolt::SourceScanner::TokenKind::Identifier &&
        !kolt::SourceScanner::IsIdentifierStart(text[0])) {
      std::abort();
    }
    if (!text.empty() && kind == kolt::SourceScanner::TokenKind::Number &&
        !kolt::SourceScanner::IsDigit(text[0])) {
      std::abort();
    }
    if (scanner.Line() < line) std::abort();
    line = scanner.Line();
    if (text.empty() && scanner.AtEnd()) return;
    // Look at the next character now and then, as the parser does.
    if (kind == kolt::SourceScanner::TokenKind::Character && (mode >> (tokens % 8) & 1) != 0) {
      scanner.SkipWhiteSpace();
      scanner.UnreadChar();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find(kFileSeparator);
  const std::size_t second =
      first == std::string_view::npos ? first : input.find(kFileSeparator, first + 1);
  WriteFile(ScratchFile("main.qno"), input.substr(0, first));
  WriteFile(ScratchFile("a.qno"), first == std::string_view::npos
                                      ? std::string_view()
                                      : input.substr(first + 1, second - first - 1));
  WriteFile(ScratchFile("b.qno"),
            second == std::string_view::npos ? std::string_view() : input.substr(second + 1));

  kolt::DefineTable defines;
  defines.DefineFromCommandLine("DEBUG", "");
  defines.DefineFromCommandLine("N", "3");
  kolt::PreprocessorOptions options;
  options.maximumOutputSize = kOutputCap;
  options.maximumIdleWork = kIdleWorkCap;

  common::BufferedStream source(ScratchFile("main.qno"), common::BufferedStream::Mode::Read, 2048);
  common::BufferedStream output(ScratchFile("KOLT.I"), common::BufferedStream::Mode::Create, 2048);
  try {
    kolt::Preprocess(source, output, defines, ScratchFolder().string(), QuietConsole(), options);
  } catch (const kolt::PreprocessorError& error) {
    if (std::string_view(error.what()).substr(0, 20) != "Preprocessor error: ") std::abort();
  }
  if (!output.Ok() || output.Size() > kOutputCap) std::abort();
  output.Seek(0);
  ScanAll(output, kolt::SourceScanner::kMaximumTokenLength, 0);

  // The scanner on the raw bytes too, with other maxima and look-aheads.
  source.Seek(0);
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  ScanAll(source, mode % (kolt::SourceScanner::kMaximumTokenLength + 1), mode);
  return 0;
}
