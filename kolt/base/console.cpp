#include "kolt/base/console.h"

#include <unistd.h>

#include <csignal>

namespace kolt {

Console::Console(std::FILE* output, std::FILE* errors, bool outputIsTerminal)
    : output_(output), errors_(errors), outputIsTerminal_(outputIsTerminal) {}

// A write that fails (a closed pipe, a full disk) loses its text and nothing else: the run goes
// on, and the stream's error mark is cleared so that later text is tried again.
void Console::Write(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  if (std::ferror(stream)) std::clearerr(stream);
}

void Console::WriteLine(const std::string& text) {
  EndProgressLine();
  EndOpenLine();
  Write(output_, text);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void Console::WriteText(const std::string& text) {
  EndProgressLine();
  Write(output_, text);
  if (!text.empty()) lineOpen_ = text.back() != '\n';
  std::fflush(output_);
}

void Console::EndOpenLine() {
  if (!lineOpen_) return;
  lineOpen_ = false;
  std::fputc('\n', output_);
}

void Console::ShowProgress(const std::string& text) {
  if (!outputIsTerminal_) return;
  Write(output_, text);
  std::fputc('\r', output_);
  std::fflush(output_);
  progressShowing_ = true;
}

void Console::EndProgressLine() {
  if (!progressShowing_) return;
  progressShowing_ = false;
  std::fputc('\n', output_);
}

void Console::ReportError(const std::string& message) {
  EndProgressLine();
  EndOpenLine();
  // The error stream is unbuffered; what the output still holds must appear before it.
  std::fflush(output_);
  Write(errors_, message);
  std::fputc('\n', errors_);
  std::fflush(errors_);
}

void Console::ReportWarning(const std::string& text) {
  ReportError("Warning: " + text);
}

void Console::Flush() {
  std::fflush(output_);
  std::fflush(errors_);
}

void Console::SendOutputToErrors() {
  EndProgressLine();
  EndOpenLine();
  std::fflush(output_);
  output_ = errors_;
  outputIsTerminal_ = false;
}

Console& StandardConsole() {
  // Output to a pipe whose reader has gone fails with EPIPE instead of ending the process.
  static const bool brokenPipesIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)brokenPipesIgnored;
  static Console console(stdout, stderr, ::isatty(STDOUT_FILENO) == 1);
  return console;
}

}  // namespace kolt
