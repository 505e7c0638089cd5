#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolt/audio/midi_byte_parser.h"

namespace {

std::vector<kolt::MidiMessage> Parse(const std::vector<std::uint8_t>& bytes) {
  kolt::MidiByteParser parser;
  std::vector<kolt::MidiMessage> messages;
  kolt::MidiMessage message;
  for (std::uint8_t byte : bytes) {
    if (parser.Push(byte, message)) messages.push_back(message);
  }
  return messages;
}

bool IsChannelMessage(const kolt::MidiMessage& message) {
  const std::uint8_t kind = message.status & 0xF0;
  if (message.status < 0x80 || message.status >= 0xF0) return false;
  if (message.data1 > 0x7F || message.data2 > 0x7F) return false;
  return (kind != 0xC0 && kind != 0xD0) || message.data2 == 0;
}

}  // namespace

// Any byte stream gives only channel messages with data bytes in range, at most one for each
// data byte; system real-time bytes put anywhere change nothing of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::vector<kolt::MidiMessage> messages = Parse(bytes);
  std::size_t dataBytes = 0;
  for (std::uint8_t byte : bytes) dataBytes += byte < 0x80 ? 1 : 0;
  if (messages.size() > dataBytes) abort();
  for (const kolt::MidiMessage& message : messages) {
    if (!IsChannelMessage(message)) abort();
  }
  std::vector<std::uint8_t> interleaved;
  for (std::size_t i = 0; i < size; ++i) {
    interleaved.push_back(bytes[i]);
    // The real-time byte, and whether one goes here, from the stream itself.
    if ((bytes[i] ^ i) & 1) interleaved.push_back(static_cast<std::uint8_t>(0xF8 | (i % 8)));
  }
  if (Parse(interleaved) != messages) abort();
  return 0;
}
