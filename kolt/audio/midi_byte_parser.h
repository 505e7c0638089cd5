#pragma once

#include <cstdint>

namespace kolt {

// One channel message of a MIDI byte stream: status 0x80 to 0xEF with its channel, and its data
// bytes (0 to 127; the second is 0 for program change and channel pressure).
struct MidiMessage {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;

  bool operator==(const MidiMessage&) const = default;
};

// Turns the bytes of a raw MIDI stream (a serial port, a raw device, a pipe) into channel
// messages. It keeps the running status, lets system real-time bytes (0xF8 to 0xFF) pass
// anywhere, even between the data bytes of a message, without disturbing it, skips system
// exclusive and system common messages, and drops data bytes that belong to no message, so
// that a broken stream resynchronises at the next status byte.
class MidiByteParser {
 public:
  // Takes one byte; true when it completes a channel message, which is then in `message`.
  bool Push(std::uint8_t byte, MidiMessage& message);

 private:
  void TakeStatus(std::uint8_t status);

  // The running status; 0 after a system message, when data bytes belong to no message.
  std::uint8_t status_ = 0;
  std::uint8_t wanted_ = 0;  // data bytes of the current message
  std::uint8_t count_ = 0;   // data bytes of it received so far
  std::uint8_t data_[2] = {};
};

}  // namespace kolt
