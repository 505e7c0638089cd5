/*
 * Builds module files byte by byte, reads them with ReadModule and checks the header fields, the
 * pattern count and where the samples begin. The third argument of ReadModule is 0 to let the file
 * decide between 15 and 31 instruments, or a count that overrides this. A result of 0 means
 * success. Sample offsets are worked out from the lengths in the headers, so a file may end right
 * after its patterns. The last test compares the printed listing of a module with its expected
 * text.
 */
#include "tanvex/module_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/buffered_stream.h"
#include "scratch_dir.h"
#include "tanvex/module_listing.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using tanvex_test::ModuleBuilder;

// patternStart is 20 title bytes, 30 per instrument, 130 for the order data and 4 for a signature
// if there is one: 20 + 930 + 130 + 4 = 1084, or 20 + 450 + 130 = 600.
struct LayoutCase {
  int instruments;
  std::string signature;
  int expectedCount;
  std::uint32_t patternStart;
};

class ModuleLayout : public testing::TestWithParam<LayoutCase> {};

// The first cell of pattern 0 and the first sample byte show where the reader put the patterns.
TEST_P(ModuleLayout, PatternsFollowTheOrderTable) {
  const LayoutCase& c = GetParam();
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("m.mod", ModuleBuilder(c.instruments, c.signature)
                                                      .Title("Layout")
                                                      .Instrument(1, "first", 3, 64)
                                                      .Orders({0, 1})
                                                      .Cell(0, 0, 0, 0x123, 1, 0xC, 0x20)
                                                      .Cell(1, 63, 3, 0x0FE, 1, 0xF, 0x06)
                                                      .Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  EXPECT_EQ(module.instrumentCount, c.expectedCount);
  EXPECT_EQ(module.Title(), "Layout");
  EXPECT_EQ(module.patternCount, 2);
  EXPECT_EQ(module.channelCount, 4);
  const std::uint8_t* first = module.Cell(0, 0, 0);
  // Period 0x123 is split into 0x01 and 0x23, while instrument 1 and effect 0xC share the third
  // byte as 0x1C.
  EXPECT_EQ(first[0], 0x01);
  EXPECT_EQ(first[1], 0x23);
  EXPECT_EQ(first[2], 0x1C);
  EXPECT_EQ(first[3], 0x20);
  const std::uint8_t* last = module.Cell(1, 63, 3);
  EXPECT_EQ(last[1], 0xFE);
  EXPECT_EQ(last[3], 0x06);
  // A pattern is 64 rows of 4 channels at 4 bytes, so 1024 bytes. Instrument 1 has 3 words, which
  // puts the next sample 6 bytes on.
  EXPECT_EQ(module.sampleOffsets[1], c.patternStart + 2 * 1024);
  EXPECT_EQ(module.sampleOffsets[2], c.patternStart + 2 * 1024 + 6);
}

INSTANTIATE_TEST_SUITE_P(Signatures, ModuleLayout,
                         testing::Values(LayoutCase{31, "M.K.", 31, 1084},
                                         LayoutCase{31, "FLT4", 31, 1084},
                                         LayoutCase{15, "", 15, 600}));

TEST(ModuleReader, HeaderFieldsAreInHostOrder) {
  testing_support::ScratchDir scratch;
  // The builder stores words high byte first. Lengths and loop points stay in words after reading.
  const std::string path = scratch.Write(
      "m.mod", ModuleBuilder().Instrument(7, "seven", 0x1234, 40, 0x0102, 0x0A0B).Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  const InstrumentHeader& header = module.instruments[7];
  EXPECT_EQ(header.Name(), "seven");
  EXPECT_EQ(header.length, 0x1234);
  EXPECT_EQ(header.volume, 40);
  EXPECT_EQ(header.loopStart, 0x0102);
  EXPECT_EQ(header.loopLength, 0x0A0B);
}

// Forcing 15 on a 31-instrument file reads the 16th header's first bytes as order length,
// unused byte and order table.
TEST(ModuleReader, ForcedCountReadsOtherBytesAsOrders) {
  testing_support::ScratchDir scratch;
  // The 16th header starts at 20 + 15 * 30 = 470, where a 15-instrument file has its order length.
  // Its name bytes become length 2, unused byte 0x55 and orders 1 and 0, so two patterns are read,
  // up to 600 + 2048 = 2648. One stored pattern would end the file at 2108, hence
  // StoredPatterns(2).
  const std::string path =
      scratch.Write("m.mod", ModuleBuilder()
                                 .Instrument(16, std::string("\x02\x55\x01\x00", 4), 0, 0)
                                 .StoredPatterns(2)
                                 .Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 15), 0);
  EXPECT_EQ(module.instrumentCount, 15);
  EXPECT_EQ(module.orderLength, 2);
  EXPECT_EQ(module.unusedByte, 0x55);
  EXPECT_EQ(module.orders[0], 1);
  EXPECT_EQ(module.patternCount, 2);
  EXPECT_EQ(module.sampleOffsets[1], 600u + 2 * 1024);
}

TEST(ModuleReader, OrderLengthZeroStillReadsOnePattern) {
  testing_support::ScratchDir scratch;
  // The file holds a single pattern, so counting the unplayed order 5 would run past its end.
  const std::string path = scratch.Write("m.mod", ModuleBuilder().Orders({5}, 0).Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  EXPECT_EQ(module.patternCount, 1);
  EXPECT_EQ(module.PlayedOrderLength(), 0);
}

// Order lengths above 128 cannot index past the order table.
TEST(ModuleReader, OrderLengthIsLimitedToTheTable) {
  testing_support::ScratchDir scratch;
  std::vector<int> orders(128, 0);
  // The highest pattern sits in the last table entry, so a count of 4 proves that this entry is
  // still examined.
  orders[127] = 3;
  const std::string path = scratch.Write("m.mod", ModuleBuilder().Orders(orders, 200).Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  EXPECT_EQ(module.orderLength, 200);
  EXPECT_EQ(module.PlayedOrderLength(), 128);
  EXPECT_EQ(module.patternCount, 4);
}

TEST(ModuleReader, OrdersBeyondTheLengthDoNotCountAsPatterns) {
  testing_support::ScratchDir scratch;
  const std::string path =
      scratch.Write("m.mod", ModuleBuilder().Orders({0, 1, 9}, 2).StoredPatterns(3).Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  EXPECT_EQ(module.patternCount, 2);
  // The third stored pattern counts as sample data.
  EXPECT_EQ(module.sampleOffsets[1], 1084u + 2 * 1024);
}

TEST(ModuleReader, SampleOffsetsCountPast65535) {
  testing_support::ScratchDir scratch;
  ModuleBuilder builder;
  for (int i = 1; i <= 31; ++i) builder.Instrument(i, "big", 40000, 64);
  std::string bytes = builder.Bytes();
  bytes.resize(1084 + 1024);  // the reader never reads sample data
  const std::string path = scratch.Write("m.mod", bytes);
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  for (int i = 1; i <= 31; ++i) {
    // Length 40000 is 80000 bytes, so instrument 2 already begins at 82108, beyond 16 bits.
    EXPECT_EQ(module.sampleOffsets[i], 1084u + 1024 + (i - 1) * 80000u) << i;
  }
}

TEST(ModuleReader, TruncatedOrMissingFilesFail) {
  testing_support::ScratchDir scratch;
  const std::string whole = ModuleBuilder().Orders({0, 1}).StoredPatterns(2).Bytes();
  const std::string whole15 = ModuleBuilder(15).Bytes();
  // The 1082-byte cut is too short for both layouts, as even 15 instruments need 600 + 1024 bytes.
  // The 15-instrument cut misses one byte of its pattern, and order 60 asks for 61 patterns where
  // one is left.
  const struct {
    std::string what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"title only", whole.substr(0, 20)},
      {"cut in the headers", whole.substr(0, 500)},
      {"cut before the signature", whole.substr(0, 1082)},
      {"cut in the second pattern", whole.substr(0, 1084 + 1024 + 1000)},
      {"15 instruments, cut in the pattern", whole15.substr(0, 600 + 1023)},
      {"order names a pattern that is not there",
       ModuleBuilder().Orders({0, 60}).Bytes().substr(0, 1084 + 1024)},
  };
  for (const auto& c : cases) {
    Module module;
    const std::string path = scratch.Write("cut.mod", c.bytes);
    // The exact failure code is left open here; the missing file below must give kOpenFailed.
    EXPECT_NE(ReadModule(module, path, 0), 0) << c.what;
  }
  Module module;
  EXPECT_EQ(ReadModule(module, scratch.File("absent.mod"), 0), common::BufferedStream::kOpenFailed);
}

TEST(ModuleListing, ShowsInstrumentsWithSamplesInColumns) {
  testing_support::ScratchDir scratch;
  // The title fills its 20 bytes and the name of instrument 12 its 22, so neither has a closing
  // zero to stop at. Instrument 4 has a name but no sample and is left out. Sizes are shown in
  // bytes, so 65535 words become 131070.
  const std::string path =
      scratch.Write("m.mod", ModuleBuilder()
                                 .Title("Listing test title!!")
                                 .Instrument(3, "bass", 4000, 64, 1000, 3000)
                                 .Instrument(4, "unused and empty", 0, 64)
                                 .Instrument(12, "ABCDEFGHIJKLMNOPQRSTUV", 1, 10, 0, 1)
                                 .Instrument(31, "last", 65535, 0, 65535, 65535)
                                 .Bytes());
  Module module;
  ASSERT_EQ(ReadModule(module, path, 0), 0);
  std::ostringstream out;
  ListModuleInfo(module, out);
  EXPECT_EQ(out.str(),
            "\n"
            "Title: Listing test title!!\n"
            "                                          Loop  Loop\n"
            "Inst  Name                          Size   Start   End\n"
            "------------------------------------------------------------\n"
            "   3  bass                          8000   2000   6000\n"
            "  12  ABCDEFGHIJKLMNOPQRSTUV           2      0      2\n"
            "  31  last                        131070 131070 131070\n");
}

}  // namespace
}  // namespace tanvex
