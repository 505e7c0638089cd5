#include "kolt/audio/midi_byte_parser.h"

namespace kolt {

namespace {

constexpr std::uint8_t kFirstRealTime = 0xF8;
constexpr std::uint8_t kFirstSystemStatus = 0xF0;

// The data bytes that follow a status byte.
std::uint8_t DataBytesOf(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:  // system messages keep no data
      return 0;
    default:
      return 2;
  }
}

}  // namespace

void MidiByteParser::TakeStatus(std::uint8_t status) {
  count_ = 0;
  wanted_ = DataBytesOf(status);
  // System exclusive and system common messages end the running status: their data bytes,
  // and stray ones after them, are skipped up to the next status byte.
  status_ = status < kFirstSystemStatus ? status : 0;
}

bool MidiByteParser::Push(std::uint8_t byte, MidiMessage& message) {
  if (byte >= kFirstRealTime) return false;
  if (byte & 0x80) {
    TakeStatus(byte);
    return false;
  }
  if (status_ == 0) return false;
  data_[count_++] = byte;
  if (count_ < wanted_) return false;
  count_ = 0;
  message = {status_, data_[0], wanted_ == 2 ? data_[1] : std::uint8_t{0}};
  return true;
}

}  // namespace kolt
