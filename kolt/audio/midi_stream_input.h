#pragma once

#include <memory>
#include <string>

#include "kolt/audio/polled_midi_input.h"

namespace kolt {

// MIDI bytes from a path: a FIFO that other programs write into (opened so that writers may
// come and go without ending it), a device node, or a file, which ends at its end.
class MidiStreamInput : public PolledMidiInput {
 public:
  // None when the path cannot be opened; then `problem` says why.
  static std::unique_ptr<MidiStreamInput> Open(const std::string& path, std::string& problem);
  ~MidiStreamInput() override;

 protected:
  int Descriptors(pollfd* fds, int room) override;
  bool ReadReady(const pollfd* fds, int count, MidiClock::time_point arrival) override;

 private:
  MidiStreamInput(const std::string& path, int fd);

  int fd_;
};

}  // namespace kolt
