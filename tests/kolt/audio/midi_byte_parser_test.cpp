/*
 * Pushes byte streams through a MidiByteParser one byte at a time and compares the messages that
 * come out with the expected list. A single table pairs each stream with its messages, and Parse
 * builds a new parser per case, so running status cannot leak from one case into the next. The
 * stream operator exists for the failure output.
 */
#include "kolt/audio/midi_byte_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace kolt {

// Sits in namespace kolt so that argument-dependent lookup finds it when GoogleTest prints a
// message. The int casts matter because a uint8_t would be printed as a character; std::dec undoes
// the hex for whatever is written next.
std::ostream& operator<<(std::ostream& out, const MidiMessage& message) {
  return out << std::hex << int{message.status} << " " << int{message.data1} << " "
             << int{message.data2} << std::dec;
}

}  // namespace kolt

namespace {

using kolt::MidiMessage;

struct StreamCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<MidiMessage> messages;
};

std::vector<MidiMessage> Parse(const std::vector<std::uint8_t>& bytes) {
  kolt::MidiByteParser parser;
  std::vector<MidiMessage> messages;
  MidiMessage message;
  for (std::uint8_t byte : bytes) {
    // One message object is reused for the whole stream, so it is copied out only when Push says
    // that this byte completed it.
    if (parser.Push(byte, message)) messages.push_back(message);
  }
  return messages;
}

TEST(MidiByteParserTest, TurnsByteStreamsIntoChannelMessages) {
  // In the running status case the single 0x90 serves three pairs, (60, 100), (64, 90) and (60,
  // 0). After 0xC0, which takes one data byte, the bytes 1, 2 and 3 are three messages with data2
  // at 0.
  const StreamCase cases[] = {
      {"every channel message",
       {0x90, 60, 100, 0x81, 61, 64, 0xA2, 62, 30, 0xB3, 7, 90, 0xC4, 5, 0xD5, 70, 0xE6, 0x00,
        0x40},
       {{0x90, 60, 100},
        {0x81, 61, 64},
        {0xA2, 62, 30},
        {0xB3, 7, 90},
        {0xC4, 5, 0},
        {0xD5, 70, 0},
        {0xE6, 0x00, 0x40}}},
      {"running status, a note on of velocity 0 as its note off",
       {0x90, 60, 100, 64, 90, 60, 0, 0xC0, 1, 2, 3},
       {{0x90, 60, 100}, {0x90, 64, 90}, {0x90, 60, 0}, {0xC0, 1, 0}, {0xC0, 2, 0}, {0xC0, 3, 0}}},
      {"real-time bytes between the bytes of a message and in running status",
       {0xF8, 0x90, 0xFA, 60, 0xFE, 100, 0xF8, 62, 0xFF, 80, 0xFC},
       {{0x90, 60, 100}, {0x90, 62, 80}}},
      {"system exclusive skipped, running status ended by it",
       {0x90, 60, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 61, 100, 0x80, 60, 0},
       {{0x90, 60, 100}, {0x80, 60, 0}}},
      {"real-time bytes inside system exclusive",
       {0xF0, 0x43, 0xF8, 0x10, 0xF7, 0x90, 60, 1},
       {{0x90, 60, 1}}},
      {"system exclusive that a status byte ends without 0xF7",
       {0xF0, 0x01, 0x02, 0xB0, 64, 127},
       {{0xB0, 64, 127}}},
      {"system common messages and their data skipped",
       {0xF2, 0x10, 0x20, 0xF1, 0x05, 0xF3, 0x02, 0xF6, 0x40, 0x90, 60, 100},
       {{0x90, 60, 100}}},
      {"data before any status byte dropped", {60, 100, 0x90, 60, 100}, {{0x90, 60, 100}}},
      {"a message cut short by a new status byte",
       {0x90, 60, 0x80, 61, 0x40, 0x90, 62},
       {{0x80, 61, 0x40}}},
      {"a stream cut inside a message gives nothing for it", {0xE0, 0x01}, {}},
      {"garbage then a resync", {0x13, 0xF7, 0x55, 0xF5, 0x22, 0xD0, 99}, {{0xD0, 99, 0}}},
      {"an undefined status ends the running status",
       {0x90, 60, 100, 0xF4, 61, 100, 0xFD, 0x90, 62, 100},
       {{0x90, 60, 100}, {0x90, 62, 100}}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.bytes), c.messages);
  }
}

}  // namespace
