#pragma once

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace kolt {

// Key presses read without blocking from one input file descriptor. On a terminal the
// keyboard switches it to non-canonical mode without echo for its lifetime, so a key counts
// without Enter; the previous settings come back in Restore, in the destructor, at process exit
// and when a second stop signal ends the program. On anything else (a pipe, a file) each byte
// that arrives is a key and the end of the input is none.
class Keyboard {
 public:
  explicit Keyboard(int inputFd = STDIN_FILENO);
  ~Keyboard();

  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool IsTerminal() const { return isTerminal_; }

  // True when a key is waiting or a stop signal asked for a stop: both end a run.
  bool KeyPressed();
  // Removes the waiting key and returns its byte; -1 when no key waits. Never blocks.
  int ReadKey();

  // Puts the terminal settings back as they were, dropping keys typed but not read; does
  // nothing the second time.
  void Restore();

 private:
  bool Poll();

  int fd_;
  bool isTerminal_ = false;
  bool modeChanged_ = false;
  bool atEnd_ = false;
  int pending_ = -1;
  termios saved_{};
  // The terminal that the exit and signal handlers restored before this keyboard took over.
  int previousGuardFd_ = -1;
  termios previousGuardSettings_{};
};

// The signals that ask a run to stop: interrupt (Ctrl-C), termination, hang-up, quit (Ctrl-\).
inline constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Stop requests from the stop signals. While installed, the first signal only sets the request
// (the run finishes its block, flushes, patches and closes its files); a second one restores the
// terminal, removes an unpublished intermediate file, moves the part files of the outputs into
// place (or removes them before the first block) and ends the program at once with that signal.
// The destructor puts the previous handlers back.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::array<struct sigaction, kStopSignals.size()> previous_{};
};

bool StopRequested();
// The signal that made the first stop request; 0 when no signal made one.
int StopSignalNumber();
// Sets the request without a signal; a later signal still counts as the first.
void RequestStop();
void ClearStopRequest();

}  // namespace kolt
