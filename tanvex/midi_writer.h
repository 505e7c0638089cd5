#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "tanvex/event_track.h"

namespace tanvex {

inline constexpr int kDivision = 48;  // ticks per quarter note

// Writes event tracks as a Standard MIDI File of format 1, using running status.
class MidiWriter {
 public:
  // Creates (or replaces) the file.
  explicit MidiWriter(const std::string& path);

  void WriteHeader(int trackCount);
  // One track chunk with its events, an end-of-track event and the patched chunk length.
  bool WriteTrack(const EventTrack& track);
  bool WriteEvent(const TrackEvent& event);
  // The variable-length form of 0 to 2^28 - 1; any other value writes nothing and fails.
  bool WriteVarLen(std::int64_t value);
  // Flushes and closes; true when every write succeeded.
  bool Close();

 private:
  void WriteChunkHeader(const char (&type)[5], std::uint32_t length);
  void WriteBigEndian(std::uint32_t value, int bytes);

  common::BufferedStream stream_;
  std::uint8_t runningStatus_ = 0;
  std::int32_t lastTime_ = 0;
};

// Writes the header and tracks 0 to the last; throws TanvexError("Error writing MIDI file.")
// when a track or the closing fails.
void WriteMidiFile(const std::string& path, const std::vector<EventTrack>& tracks);

}  // namespace tanvex
