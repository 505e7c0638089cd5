#pragma once

#include <cstdio>
#include <string>

namespace kolt {

// The output side of the console. Ordinary text (banner, messages, listings) goes to the
// output; error and warning texts go to the error stream. A progress line (compiler line
// numbers, the status line) overwrites itself in place and is shown only when the output is a
// terminal; anything else written while one is showing starts on a fresh line, so the last
// progress text stays on the line above. Text written without a line end (karaoke lyrics) is
// continued by further such text; a line or an error written after it starts a fresh line.
class Console {
 public:
  Console(std::FILE* output, std::FILE* errors, bool outputIsTerminal);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool OutputIsTerminal() const { return outputIsTerminal_; }
  bool ProgressLineShowing() const { return progressShowing_; }

  // Writes `text` and a line break, on a line of its own.
  void WriteLine(const std::string& text);
  // Writes `text` as it stands, without a line break.
  void WriteText(const std::string& text);

  // On a terminal: writes `text` from the start of the progress line and returns the cursor
  // there, so that the next progress text overwrites it. Elsewhere it does nothing.
  void ShowProgress(const std::string& text);
  // Ends a showing progress line with a line break; does nothing when none is showing.
  void EndProgressLine();

  // Ends a showing progress line, then writes `message` and a line break on the error stream.
  void ReportError(const std::string& message);
  // The same with "Warning: " before the text.
  void ReportWarning(const std::string& text);

  void Flush();

  // From now on ordinary text goes to the error stream as well, without progress lines: the
  // output carries something else (a render onto the standard output).
  void SendOutputToErrors();

 private:
  void Write(std::FILE* stream, const std::string& text);
  // Ends the line that WriteText left without a line end.
  void EndOpenLine();

  std::FILE* output_;
  std::FILE* errors_;
  bool outputIsTerminal_;
  bool progressShowing_ = false;
  bool lineOpen_ = false;
};

// The console of the process: standard output and standard error. From its first use on,
// SIGPIPE is ignored: a reader that goes away makes console writes fail, never ends a run.
Console& StandardConsole();

}  // namespace kolt
