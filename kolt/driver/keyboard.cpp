#include "kolt/driver/keyboard.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "kolt/base/run_files.h"
#include "kolt/driver/intermediate_file.h"

namespace kolt {

namespace {

// The terminal that exit, termination and a second stop signal put back. The settings are
// written while the descriptor is -1, so a signal never sees half-written settings.
std::atomic<int> guardFd{-1};
termios guardSettings{};

std::atomic<bool> stopRequested{false};
// The signal that asked for the stop first; 0 when none did.
std::atomic<int> stopSignal{0};
std::atomic<int> stopSignalCount{0};
std::terminate_handler previousTerminate = nullptr;

void RestoreGuardedTerminal() {
  const int fd = guardFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &guardSettings);
}

void SetGuard(int fd, const termios& settings) {
  guardFd.store(-1);
  guardSettings = settings;
  guardFd.store(fd);
}

[[noreturn]] void RestoreThenTerminate() {
  RestoreGuardedTerminal();
  if (previousTerminate) previousTerminate();
  std::abort();
}

void InstallExitRestore() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RestoreGuardedTerminal);
    previousTerminate = std::set_terminate(RestoreThenTerminate);
  });
}

void OnStopSignal(int signalNumber) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signalNumber);
  stopRequested.store(true);
  if (stopSignalCount.fetch_add(1) + 1 < 2) return;
  // The second signal ends the program at once: the terminal, the private intermediate file and
  // the part files of the outputs first, then the signal's default action, which takes effect
  // when this handler returns and unblocks it.
  RestoreGuardedTerminal();
  RemoveUnpublishedIntermediate();
  PlaceUnfinishedOutputs();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// A terminal that is not the controlling terminal has no foreground group to compare with.
bool IsForeground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

}  // namespace

Keyboard::Keyboard(int inputFd) : fd_(inputFd) {
  isTerminal_ = ::isatty(fd_) == 1;
  // A background job leaves the terminal alone: changing it would stop the job (SIGTTOU).
  if (!isTerminal_ || !IsForeground(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  InstallExitRestore();
  previousGuardFd_ = guardFd.load();
  previousGuardSettings_ = guardSettings;
  SetGuard(fd_, saved_);
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    SetGuard(previousGuardFd_, previousGuardSettings_);
    return;
  }
  modeChanged_ = true;
}

Keyboard::~Keyboard() {
  Restore();
}

void Keyboard::Restore() {
  if (!modeChanged_) return;
  modeChanged_ = false;
  if (guardFd.load() == fd_) SetGuard(previousGuardFd_, previousGuardSettings_);
  // The rest of a key that sends several bytes (an arrow key) would otherwise reach the shell.
  ::tcflush(fd_, TCIFLUSH);
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

bool Keyboard::Poll() {
  if (pending_ >= 0) return true;
  if (atEnd_) return false;
  // One system call when no key waits: the terminal's foreground group is asked only when there
  // is something to read.
  pollfd request{fd_, POLLIN, 0};
  if (::poll(&request, 1, 0) <= 0) return false;
  if (request.revents & POLLNVAL) {
    atEnd_ = true;
    return false;
  }
  if (!(request.revents & (POLLIN | POLLHUP | POLLERR))) return false;
  // Reading the terminal from the background would stop the job (SIGTTIN); polling does not.
  if (isTerminal_ && !IsForeground(fd_)) return false;
  unsigned char byte = 0;
  const ssize_t got = ::read(fd_, &byte, 1);
  if (got == 1) {
    pending_ = byte;
    return true;
  }
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) atEnd_ = true;
  return false;
}

bool Keyboard::KeyPressed() {
  return Poll() || StopRequested();
}

int Keyboard::ReadKey() {
  if (!Poll()) return -1;
  const int key = pending_;
  pending_ = -1;
  return key;
}

StopSignals::StopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kStopSignals) sigaddset(&action.sa_mask, signalNumber);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &action, &previous_[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
}

bool StopRequested() {
  return stopRequested.load();
}

void RequestStop() {
  stopRequested.store(true);
}

int StopSignalNumber() {
  return stopSignal.load();
}

void ClearStopRequest() {
  stopRequested.store(false);
  stopSignal.store(0);
  stopSignalCount.store(0);
}

}  // namespace kolt
