#pragma once

#include <cstdint>

namespace common {

// Unsigned values of `count` bytes (1 to 4) in a byte buffer, in the order a file format fixes
// rather than the host's: WAV and VOC headers are little-endian, MIDI and MOD big-endian.
constexpr std::uint32_t LoadLittleEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

constexpr std::uint32_t LoadBigEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Stores the low `count` bytes (1 to 4) of `value`.
constexpr void StoreLittleEndian(std::uint8_t* bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr void StoreBigEndian(std::uint8_t* bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
  }
}

constexpr std::uint16_t LoadLittleEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(LoadLittleEndian(bytes, 2));
}

constexpr std::uint32_t LoadLittleEndian32(const std::uint8_t* bytes) {
  return LoadLittleEndian(bytes, 4);
}

constexpr std::uint16_t LoadBigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(LoadBigEndian(bytes, 2));
}

constexpr std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) {
  return LoadBigEndian(bytes, 4);
}

constexpr void StoreLittleEndian16(std::uint8_t* bytes, std::uint16_t value) {
  StoreLittleEndian(bytes, value, 2);
}

constexpr void StoreLittleEndian32(std::uint8_t* bytes, std::uint32_t value) {
  StoreLittleEndian(bytes, value, 4);
}

constexpr void StoreBigEndian16(std::uint8_t* bytes, std::uint16_t value) {
  StoreBigEndian(bytes, value, 2);
}

constexpr void StoreBigEndian32(std::uint8_t* bytes, std::uint32_t value) {
  StoreBigEndian(bytes, value, 4);
}

}  // namespace common
