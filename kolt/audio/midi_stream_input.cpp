/*
 * Feeds the MIDI bytes of a path to the polled reader. Open checks the path, opens it without
 * blocking and only then starts the reader thread, which waits on the descriptor and calls
 * ReadReady to drain it. The thread uses the descriptor until StopReading has joined it, so
 * closing comes after that.
 */
#include "kolt/audio/midi_stream_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kolt {

namespace {

constexpr std::size_t kReadSize = 256;

std::string PathProblem(const std::string& path, int error) {
  return "MIDI input \"" + path + "\" cannot be opened: " + std::strerror(error);
}

}  // namespace

std::unique_ptr<MidiStreamInput> MidiStreamInput::Open(const std::string& path,
                                                       std::string& problem) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    problem = PathProblem(path, errno);
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    // Opening a directory for reading succeeds and only the first read fails, so it is refused
    // here with the error that read would give.
    problem = PathProblem(path, EISDIR);
    return nullptr;
  }
  // A FIFO opened for reading alone would end when its last writer closes it; holding the
  // write side as well keeps it open for the next one.
  const int mode = S_ISFIFO(status.st_mode) ? O_RDWR : O_RDONLY;
  const int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem = PathProblem(path, errno);
    return nullptr;
  }
  std::unique_ptr<MidiStreamInput> input(new MidiStreamInput(path, fd));
  // On failure the destructor of `input` closes the descriptor.
  if (!input->StartReading(problem)) return nullptr;
  return input;
}

MidiStreamInput::MidiStreamInput(const std::string& path, int fd)
    : PolledMidiInput(path), fd_(fd) {}

MidiStreamInput::~MidiStreamInput() {
  StopReading();
  ::close(fd_);
}

int MidiStreamInput::Descriptors(pollfd* fds, int room) {
  if (room < 1) return 0;
  fds[0] = {fd_, POLLIN, 0};
  return 1;
}

bool MidiStreamInput::ReadReady(const pollfd*, int, MidiClock::time_point arrival) {
  std::uint8_t bytes[kReadSize];
  for (;;) {
    const ssize_t got = ::read(fd_, bytes, sizeof bytes);
    if (got > 0) {
      PublishBytes(bytes, static_cast<std::size_t>(got), arrival);
      // A short read means nothing more is waiting. A full one may leave bytes behind: 300 waiting
      // bytes take a read of 256, then one of 44.
      if (static_cast<std::size_t>(got) < sizeof bytes) return true;
      continue;
    }
    if (got == 0) return false;  // the end of a file
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR) continue;
    SetFailure("MIDI input \"" + Name() + "\" cannot be read: " + std::strerror(errno));
    return false;
  }
}

}  // namespace kolt
