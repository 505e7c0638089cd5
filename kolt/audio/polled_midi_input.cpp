/*
 * Runs the reader thread of a source. Each round asks the source for its descriptors, sleeps in
 * poll() on them and on a wake-up eventfd, and passes what is ready to ReadReady. StopReading ends
 * the sleep through the eventfd and joins the thread.
 */
#include "kolt/audio/polled_midi_input.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kolt {

PolledMidiInput::PolledMidiInput(std::string name) : MidiInput(std::move(name)) {}

PolledMidiInput::~PolledMidiInput() {
  StopReading();
}

bool PolledMidiInput::StartReading(std::string& problem) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    problem = "MIDI input \"" + Name() + "\": " + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PolledMidiInput::StopReading() {
  // The destructors of a derived source and of this class both call this; after the first call
  // there is no thread to join and no descriptor to close.
  if (thread_.joinable()) {
    // Set before the write, so that the woken thread finds it in its loop test.
    quit_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void PolledMidiInput::Run() {
  pollfd fds[kMostDescriptors + 1];
  while (!quit_.load(std::memory_order_acquire)) {
    fds[0] = {wakeFd_, POLLIN, 0};
    const int count = Descriptors(fds + 1, kMostDescriptors);
    if (::poll(fds, static_cast<nfds_t>(count + 1), -1) < 0) {
      if (errno == EINTR) continue;
      SetFailure("MIDI input \"" + Name() + "\": " + std::strerror(errno));
      return;
    }
    const MidiClock::time_point arrival = MidiClock::now();
    if (fds[0].revents != 0) continue;
    if (!ReadReady(fds + 1, count, arrival)) return;
  }
}

void PolledMidiInput::PublishBytes(const std::uint8_t* bytes, std::size_t count,
                                   MidiClock::time_point arrival) {
  MidiMessage message;
  for (std::size_t i = 0; i < count; ++i) {
    // The parser outlives the call; a message is stamped with the arrival of the bytes that
    // complete it.
    if (parser_.Push(bytes[i], message)) Publish({arrival, message});
  }
}

}  // namespace kolt
