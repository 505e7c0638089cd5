#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tanvex {

inline constexpr int kMaxInstruments = 31;
inline constexpr int kOrderTableSize = 128;
inline constexpr int kRowsPerPattern = 64;
inline constexpr int kModChannels = 4;
inline constexpr std::size_t kCellBytes = 4;
inline constexpr std::size_t kPatternBytes = kRowsPerPattern * kModChannels * kCellBytes;

// An instrument header of a module; the 16-bit fields are in host order, lengths in words.
struct InstrumentHeader {
  char name[22] = {};
  std::uint16_t length = 0;
  std::uint8_t finetune = 0;
  std::uint8_t volume = 0;
  std::uint16_t loopStart = 0;
  std::uint16_t loopLength = 0;

  // The name up to its first zero byte.
  std::string Name() const;
};

using Pattern = std::array<std::uint8_t, kPatternBytes>;

// A four-channel tracker module in memory: everything but the sample data, of which only the
// file offsets are kept. Instruments and sample offsets are indexed 1 to 31.
struct Module {
  char title[20] = {};
  int instrumentCount = 0;
  std::array<InstrumentHeader, kMaxInstruments + 1> instruments{};
  std::uint8_t orderLength = 0;
  std::uint8_t unusedByte = 0;
  std::array<std::uint8_t, kOrderTableSize> orders{};
  char signature[4] = {};
  int patternCount = 0;
  std::vector<Pattern> patterns;
  std::array<std::uint32_t, kMaxInstruments + 1> sampleOffsets{};
  int channelCount = kModChannels;

  // The title up to its first zero byte.
  std::string Title() const;

  // The number of order positions that are played: the order length, at most the size of the
  // order table.
  int PlayedOrderLength() const;

  std::uint8_t* Cell(int pattern, int row, int channel) {
    return patterns[pattern].data() + (row * kModChannels + channel) * kCellBytes;
  }
  const std::uint8_t* Cell(int pattern, int row, int channel) const {
    return patterns[pattern].data() + (row * kModChannels + channel) * kCellBytes;
  }
};

}  // namespace tanvex
