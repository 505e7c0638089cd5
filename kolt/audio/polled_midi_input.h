#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "kolt/audio/midi_byte_parser.h"
#include "kolt/audio/midi_input.h"

namespace kolt {

// A source whose reader thread sleeps in poll() on the source's descriptors and reads what they
// have the moment they wake it, stamped with that moment. It costs no processor time while
// nothing arrives. A derived source opens its device, then calls StartReading; its destructor
// calls StopReading before it closes the device.
class PolledMidiInput : public MidiInput {
 public:
  ~PolledMidiInput() override;

 protected:
  static constexpr int kMostDescriptors = 15;

  explicit PolledMidiInput(std::string name);

  // False when the wake-up descriptor could not be made (then `problem` says why).
  bool StartReading(std::string& problem);
  void StopReading();

  // The descriptors to wait on, at most `room` of them; their count.
  virtual int Descriptors(pollfd* fds, int room) = 0;
  // Reads and publishes what the descriptors have ready, all of it stamped `arrival`; false
  // when the source has ended, after SetFailure when it failed.
  virtual bool ReadReady(const pollfd* fds, int count, MidiClock::time_point arrival) = 0;

  // Parses `count` bytes of a raw stream and publishes the messages they complete.
  void PublishBytes(const std::uint8_t* bytes, std::size_t count, MidiClock::time_point arrival);

 private:
  void Run();

  int wakeFd_ = -1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
  MidiByteParser parser_;  // the reader thread's own
};

}  // namespace kolt
