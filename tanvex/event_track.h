#pragma once

#include <cstdint>
#include <string>

#include "common/record_array.h"

namespace tanvex {

inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kKeyPressure = 0xA0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kPitchBend = 0xE0;
inline constexpr std::uint8_t kMetaEvent = 0xFF;

inline constexpr std::uint8_t kMetaText = 0x01;
inline constexpr std::uint8_t kMetaTrackName = 0x03;
inline constexpr std::uint8_t kMetaTempo = 0x51;

// One event of a track. For a channel event, `channel` is the MIDI channel and `data` holds the
// first data byte in its low byte and the second in the next (a pitch bend: the 14-bit value);
// for a meta event, `channel` is the meta type and `data` a tempo value or `text` a text.
struct TrackEvent {
  std::int32_t time = 0;
  std::uint8_t channel = 0;
  std::uint8_t status = 0;
  std::uint32_t data = 0;
  std::string text;
};

// The events of one track in time order. Events of equal time keep the order in which they
// were inserted, so a note-off made before a note-on at the same time stays before it.
class EventTrack : public common::RecordArray<TrackEvent> {
 public:
  EventTrack() : common::RecordArray<TrackEvent>(512) {}

  // Appends when `event` is not earlier than the last event (one comparison); otherwise
  // inserts it after the last event of the same time, before the first later one.
  void Insert(TrackEvent event);
};

}  // namespace tanvex
