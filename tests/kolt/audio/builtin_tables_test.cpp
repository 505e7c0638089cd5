/*
 * Checks the computed 16-bit tables against known points, symmetries and direct formulas. A sine
 * table holds one period starting at entry 0, while a curve table is indexed by a signed 16-bit
 * input taken as unsigned, so inputs from 0 up fill its first half and negative inputs its second.
 * Lookup repeats that indexing, and the curve tests read their tables through it, so a table must
 * have 2 << bits entries to match the `bits` passed along.
 */
#include "kolt/audio/builtin_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace kolt {
namespace {

// The entry that the transform lookup reads for input x with a table of `bits`.
std::int16_t Lookup(const std::vector<std::int16_t>& table, std::int32_t x, std::uint32_t bits) {
  // The mask wraps negative inputs into the upper half: -4096 becomes 61440, which is entry 15
  // with 3 bits (shift 12) and entry 61440 with 15 bits (no shift). `bits` must not exceed 15, or
  // the shift count would wrap around.
  const std::uint32_t index = (static_cast<std::uint32_t>(x) & 0xFFFFu) >> (15 - bits);
  return table.at(index);
}

// Entries 1 and 2 tell rounding from truncation: the sine gives about 6.28 and 12.57 there, stored
// as 6 and 13.
TEST(SineTable, HasOnePeriodOfAmplitude32767RoundedToNearest) {
  const std::vector<std::int16_t> sine = ComputeBuiltinTable(kSineTableName, kSineTableEntries);
  ASSERT_EQ(sine.size(), 32768u);
  struct Point {
    std::uint32_t index;
    std::int16_t value;
  };
  const Point points[] = {{0, 0},          {1, 6},          {2, 13},    {2048, 12539},
                          {4096, 23170},   {8192, 32767},   {16384, 0}, {16385, -6},
                          {24576, -32767}, {28672, -23170}, {32767, -6}};
  for (const Point& p : points) EXPECT_EQ(sine[p.index], p.value) << "entry " << p.index;
}

TEST(SineTable, IsSymmetricAndRisesThroughTheFirstQuarter) {
  const std::vector<std::int16_t> sine = ComputeBuiltinTable(kSineTableName, kSineTableEntries);
  // Half a period later the value is negated; the next loop checks the mirror image about the peak
  // at entry 8192.
  for (std::uint32_t i = 0; i < 16384; ++i) ASSERT_EQ(sine[i], -sine[i + 16384]) << i;
  for (std::uint32_t i = 1; i < 8192; ++i) ASSERT_EQ(sine[i], sine[16384 - i]) << i;
  // Neighbours may be equal, since near the peak the sine changes by less than one unit per entry.
  for (std::uint32_t i = 1; i <= 8192; ++i) ASSERT_GE(sine[i], sine[i - 1]) << i;
}

// Sixteen entries are 22.5 degrees apart, so these values also appear in the full table, such as
// 12539 at its entry 2048.
TEST(SineTable, CanBeComputedAtOtherSizes) {
  const std::vector<std::int16_t> sine = ComputeBuiltinTable(kSineTableName, 16);
  const std::vector<std::int16_t> expected = {0,      12539,  23170,  30273,  32767,  30273,
                                              23170,  12539,  0,      -12539, -23170, -30273,
                                              -32767, -30273, -23170, -12539};
  EXPECT_EQ(sine, expected);
}

// Tables of a power of two entries are mirrored from their first quarter; each entry must be
// the one the sine gives directly, at every size a program can ask for and beyond, and at sizes
// that are not mirrored.
TEST(SineTable, EveryEntryIsTheRoundedSineAtEverySize) {
  // Sizes 1 and 2 are powers of two but too small to have a quarter to mirror; from 3 on, the
  // sizes listed here are not powers of two.
  std::vector<std::uint32_t> sizes = {1, 2, 3, 6, 12, 100, 1000, 3 << 10};
  for (std::uint32_t n = 4; n <= (1u << 20); n *= 2) sizes.push_back(n);
  for (std::uint32_t n : sizes) {
    const std::vector<std::int16_t> sine = ComputeBuiltinTable(kSineTableName, n);
    ASSERT_EQ(sine.size(), n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // The product is formed in double from the left, so `i` is never multiplied as an integer
      // and cannot overflow at the largest size.
      const double direct = std::round(32767.0 * std::sin(2.0 * std::numbers::pi * i / n));
      ASSERT_EQ(sine[i], static_cast<std::int16_t>(direct)) << "entry " << i << " of " << n;
    }
  }
}

// An expected value of a curve. Full scale is 32768 but entries stay within 32767 either way:
// "linear" maps -32768 to -32767, and "hardclip" doubles 8192 to 16384 and limits 16384 to 32767.
struct CurvePoint {
  const char* name;
  std::int32_t input;
  std::int16_t entry;
};

// Combine pairs each point with each table size, so one expected entry has to hold for both the
// large and the small table.
class CurveAtTwoSizes
    : public testing::TestWithParam<std::tuple<CurvePoint, std::uint32_t /* bits */>> {};

TEST_P(CurveAtTwoSizes, MapsTheInputAsTheLookupIndexesIt) {
  const auto& [point, bits] = GetParam();
  // 65536 entries for 15 bits and 16 entries for 3 bits.
  const std::vector<std::int16_t> table = ComputeBuiltinTable(point.name, 2u << bits);
  ASSERT_EQ(table.size(), 2u << bits);
  EXPECT_EQ(Lookup(table, point.input, bits), point.entry)
      << point.name << " of " << point.input << " with " << bits << " bits";
}

// Every input is a multiple of 4096, so that a table of 3 bits (16 entries) holds it exactly.
INSTANTIATE_TEST_SUITE_P(
    BuiltinTables, CurveAtTwoSizes,
    testing::Combine(
        testing::Values(CurvePoint{"linear", 16384, 16384}, CurvePoint{"linear", -4096, -4096},
                        CurvePoint{"linear", -32768, -32767}, CurvePoint{"linear", 28672, 28672},
                        CurvePoint{"softclip", 0, 0}, CurvePoint{"softclip", 8192, 15708},
                        CurvePoint{"softclip", 16384, 25887},
                        CurvePoint{"softclip", -16384, -25887},
                        CurvePoint{"softclip", -32768, -32767}, CurvePoint{"hardclip", 4096, 8192},
                        CurvePoint{"hardclip", 8192, 16384}, CurvePoint{"hardclip", 16384, 32767},
                        CurvePoint{"hardclip", -8192, -16384},
                        CurvePoint{"hardclip", -16384, -32767},
                        CurvePoint{"fullrect", 12288, 12288}, CurvePoint{"fullrect", -16384, 16384},
                        CurvePoint{"fullrect", -32768, 32767}, CurvePoint{"halfrect", 16384, 16384},
                        CurvePoint{"halfrect", -4096, 0}, CurvePoint{"halfrect", -32768, 0},
                        CurvePoint{"cheby2", 0, -32767}, CurvePoint{"cheby2", 8192, -28672},
                        CurvePoint{"cheby2", 16384, -16384}, CurvePoint{"cheby2", -16384, -16384},
                        CurvePoint{"cheby2", -32768, 32767}, CurvePoint{"cheby3", 0, 0},
                        CurvePoint{"cheby3", 8192, -22528}, CurvePoint{"cheby3", 16384, -32767},
                        CurvePoint{"cheby3", -16384, 32767}, CurvePoint{"cheby3", -32768, -32767},
                        CurvePoint{"cheby4", 0, 32767}, CurvePoint{"cheby4", 8192, 17408},
                        CurvePoint{"cheby4", 16384, -16384}, CurvePoint{"cheby4", -16384, -16384},
                        CurvePoint{"cheby5", 0, 0}, CurvePoint{"cheby5", 8192, 31232},
                        CurvePoint{"cheby5", 16384, 16384}, CurvePoint{"cheby5", -16384, -16384}),
        testing::Values(15u, 3u)));

struct SymmetryCase {
  const char* name;
  int sign;  // +1 for even curves, -1 for odd ones
};

// Covers the curves that are purely even or odd; "halfrect" is neither, as it keeps positive
// inputs and turns negative ones into 0.
class CurveSymmetry : public testing::TestWithParam<SymmetryCase> {};

TEST_P(CurveSymmetry, HoldsForEveryEntryOfTheFullTable) {
  const SymmetryCase& c = GetParam();
  const std::vector<std::int16_t> table = ComputeBuiltinTable(c.name, 65536);
  // Input 0 is its own mirror image, and -32768 has no positive counterpart in 16 bits, so both
  // are left out.
  for (std::int32_t x = 1; x < 32768; ++x) {
    ASSERT_EQ(Lookup(table, -x, 15), c.sign * Lookup(table, x, 15)) << c.name << " at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltinTables, CurveSymmetry,
                         testing::Values(SymmetryCase{"linear", -1}, SymmetryCase{"softclip", -1},
                                         SymmetryCase{"hardclip", -1}, SymmetryCase{"cheby3", -1},
                                         SymmetryCase{"cheby5", -1}, SymmetryCase{"fullrect", 1},
                                         SymmetryCase{"cheby2", 1}, SymmetryCase{"cheby4", 1}));

TEST(BuiltinTables, NamesAreExactAndCaseSensitive) {
  // A listed name must be both recognised and computable, so a name added to the list without a
  // formula fails here.
  for (const std::string& name : BuiltinTableNames()) {
    EXPECT_TRUE(IsBuiltinTable(name)) << name;
    EXPECT_EQ(ComputeBuiltinTable(name, 8).size(), 8u) << name;
  }
  for (const char* name : {"SoftClip", "sinetbl", "cheby6", "", "linear "}) {
    EXPECT_FALSE(IsBuiltinTable(name)) << name;
    // An unknown name gives an empty table and no exception, so callers can tell by the size.
    EXPECT_TRUE(ComputeBuiltinTable(name, 8).empty()) << name;
  }
}

TEST(BuiltinTables, SoftClipSaturatesMonotonically) {
  const std::vector<std::int16_t> table = ComputeBuiltinTable("softclip", 65536);
  // Goes by input value, not by table index: it starts at -32768 against -32767 in the second half
  // and crosses to entry 0 when x reaches 0.
  for (std::int32_t x = -32767; x < 32768; ++x) {
    ASSERT_GE(Lookup(table, x, 15), Lookup(table, x - 1, 15)) << x;
  }
  // A curve that passed its input through would give 1000 here; the bound asks for a gain above
  // two near zero, which monotonic order alone would not show.
  EXPECT_GT(Lookup(table, 1000, 15), 2000);
}

}  // namespace
}  // namespace kolt
