#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace midi_testing {

// Bytes written as numbers, for the events of small test files.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

inline std::string BigEndian32(std::uint32_t value) {
  return Bytes({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
}

// A chunk whose header declares `declaredSize`, by default the true size of `contents`.
inline std::string Chunk(const std::string& id, const std::string& contents,
                         std::int64_t declaredSize = -1) {
  const auto size = declaredSize < 0 ? contents.size() : static_cast<std::size_t>(declaredSize);
  return id + BigEndian32(static_cast<std::uint32_t>(size)) + contents;
}

inline std::string HeaderChunk(int format, int tracks, int division) {
  return Chunk("MThd", Bytes({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8,
                              division & 0xFF}));
}

inline std::string TrackChunk(const std::string& events) {
  return Chunk("MTrk", events);
}

// Delta 0, end of track.
inline const std::string kEndOfTrack = Bytes({0x00, 0xFF, 0x2F, 0x00});

}  // namespace midi_testing
