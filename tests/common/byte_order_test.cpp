/*
 * Checks the loads and stores of common/byte_order.h against fixed byte patterns and by round
 * trips. The table kCases drives the tests of known patterns: a case lists its bytes in
 * little-endian order, Reversed derives the big-endian form, and the number of bytes is the width
 * under test. Stored wraps each store of a known pattern in marker bytes, so one comparison checks
 * the value and the bytes around it.
 */
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// A value and its bytes least significant first; the big-endian form is the same bytes reversed.
struct ByteCase {
  std::uint32_t value;
  std::vector<std::uint8_t> little;
};

// Equal values appear at several widths, 0xFF in one, two and four bytes, since leading zeros must
// be stored too. Patterns with the top bit set, such as 0x80000000, would expose a sign extension.
const ByteCase kCases[] = {
    {0x00, {0x00}},
    {0xFF, {0xFF}},
    {0x0000, {0x00, 0x00}},
    {0x1234, {0x34, 0x12}},
    {0x00FF, {0xFF, 0x00}},
    {0xFF00, {0x00, 0xFF}},
    {0x8000, {0x00, 0x80}},
    {0xFFFF, {0xFF, 0xFF}},
    {0x07A120, {0x20, 0xA1, 0x07}},
    {0x800000, {0x00, 0x00, 0x80}},
    {0x12345678, {0x78, 0x56, 0x34, 0x12}},
    {0x000000FF, {0xFF, 0x00, 0x00, 0x00}},
    {0x80000000, {0x00, 0x00, 0x00, 0x80}},
    {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
};

// The parameter is a copy, so the table's own bytes keep their order.
std::vector<std::uint8_t> Reversed(std::vector<std::uint8_t> bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Stores into a buffer filled with a marker, so that a store of too many bytes shows.
template <typename Store>
std::vector<std::uint8_t> Stored(std::size_t count, Store store) {
  // Six bytes leave room for a marker before the value, up to four bytes of value and at least one
  // marker behind it.
  std::array<std::uint8_t, 6> buffer;
  buffer.fill(0xA5);
  store(buffer.data() + 1);
  EXPECT_EQ(buffer[0], 0xA5) << "a byte before the value was written";
  // For a count of 2 the value occupies indexes 1 and 2, and the markers at 3 to 5 must be intact.
  for (std::size_t i = count + 1; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xA5) << "byte " << i - 1 << " past the value was written";
  }
  return {buffer.begin() + 1, buffer.begin() + 1 + static_cast<std::ptrdiff_t>(count)};
}

TEST(ByteOrder, LoadsKnownPatternsInBothOrders) {
  for (const ByteCase& c : kCases) {
    const int count = static_cast<int>(c.little.size());
    const std::vector<std::uint8_t> big = Reversed(c.little);
    EXPECT_EQ(common::LoadLittleEndian(c.little.data(), count), c.value) << std::hex << c.value;
    EXPECT_EQ(common::LoadBigEndian(big.data(), count), c.value) << std::hex << c.value;
  }
}

TEST(ByteOrder, StoresKnownPatternsInBothOrdersAndNothingBeyond) {
  for (const ByteCase& c : kCases) {
    const std::size_t count = c.little.size();
    const int n = static_cast<int>(count);
    EXPECT_EQ(Stored(count, [&](std::uint8_t* at) { common::StoreLittleEndian(at, c.value, n); }),
              c.little)
        << std::hex << c.value;
    EXPECT_EQ(Stored(count, [&](std::uint8_t* at) { common::StoreBigEndian(at, c.value, n); }),
              Reversed(c.little))
        << std::hex << c.value;
  }
}

TEST(ByteOrder, StoreKeepsOnlyTheLowBytesOfAWiderValue) {
  // The low two bytes of the value are 0xBEEF, least significant first 0xEF, 0xBE; the upper half
  // must be dropped without spilling into the next bytes.
  EXPECT_EQ(Stored(2, [](std::uint8_t* at) { common::StoreLittleEndian(at, 0xDEADBEEF, 2); }),
            (std::vector<std::uint8_t>{0xEF, 0xBE}));
  EXPECT_EQ(Stored(3, [](std::uint8_t* at) { common::StoreBigEndian(at, 0xDEADBEEF, 3); }),
            (std::vector<std::uint8_t>{0xAD, 0xBE, 0xEF}));
}

TEST(ByteOrder, FixedWidthFormsMatchTheirPatterns) {
  for (const ByteCase& c : kCases) {
    const std::vector<std::uint8_t> big = Reversed(c.little);
    // Cases of one or three bytes fall through both branches, as the fixed-width forms tested here
    // take two or four.
    if (c.little.size() == 2) {
      const auto value = static_cast<std::uint16_t>(c.value);
      EXPECT_EQ(common::LoadLittleEndian16(c.little.data()), value) << std::hex << c.value;
      EXPECT_EQ(common::LoadBigEndian16(big.data()), value) << std::hex << c.value;
      EXPECT_EQ(Stored(2, [&](std::uint8_t* at) { common::StoreLittleEndian16(at, value); }),
                c.little);
      EXPECT_EQ(Stored(2, [&](std::uint8_t* at) { common::StoreBigEndian16(at, value); }), big);
    } else if (c.little.size() == 4) {
      EXPECT_EQ(common::LoadLittleEndian32(c.little.data()), c.value) << std::hex << c.value;
      EXPECT_EQ(common::LoadBigEndian32(big.data()), c.value) << std::hex << c.value;
      EXPECT_EQ(Stored(4, [&](std::uint8_t* at) { common::StoreLittleEndian32(at, c.value); }),
                c.little);
      EXPECT_EQ(Stored(4, [&](std::uint8_t* at) { common::StoreBigEndian32(at, c.value); }), big);
    }
  }
}

TEST(ByteOrder, RoundTripsEveryWidthAndOrder) {
  const std::uint32_t values[] = {0,        1,          0x7F,       0x80,       0x8000,    0x8001,
                                  0xABCDEF, 0x80000000, 0x80000001, 0xFEDCBA98, 0xFFFFFFFF};
  for (std::uint32_t value : values) {
    for (int count = 1; count <= 4; ++count) {
      // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. For three
      // bytes the mask is 0xFFFFFF, so 0xFEDCBA98 keeps 0xDCBA98.
      const std::uint32_t kept = count == 4 ? value : value & ((1u << (8 * count)) - 1);
      std::uint8_t bytes[4] = {};
      common::StoreLittleEndian(bytes, value, count);
      EXPECT_EQ(common::LoadLittleEndian(bytes, count), kept) << std::hex << value << " " << count;
      // The buffer still holds the little-endian bytes, but the store overwrites the same `count`
      // bytes that the load then reads.
      common::StoreBigEndian(bytes, value, count);
      EXPECT_EQ(common::LoadBigEndian(bytes, count), kept) << std::hex << value << " " << count;
    }
  }
}

// The loads serve in constant expressions, such as the tags of a file format.
constexpr std::uint8_t kRiff[] = {'R', 'I', 'F', 'F'};
// These are checked while compiling, so a load that is no longer constexpr breaks the build. 'R'
// is 0x52 and comes first, which makes it the highest byte in big-endian order and the lowest in
// little-endian order.
static_assert(common::LoadBigEndian32(kRiff) == 0x52494646);
static_assert(common::LoadLittleEndian32(kRiff) == 0x46464952);

}  // namespace
