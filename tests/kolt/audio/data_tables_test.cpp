/*
 * Checks that tables of 16-bit words reach SampleMemory intact, whether they come from a built-in
 * curve or from a file found along a search path. LoadTable reports a status with the handle,
 * LoadDataTable gives the handle alone, and LoadTransformTable raises compile errors instead. The
 * tests write files with Words, load them and read the entries back through the handle's offset
 * with TableWords. Table sizes are given in bytes, or in bits for transform tables, while
 * TableWords counts entries.
 */
#include "kolt/audio/data_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kolt/base/compile_error.h"
#include "tests/support/scratch_dir.h"

namespace kolt {
namespace {

// Writes the low byte first, as the tables are stored. The cast to unsigned makes the shift work
// on the plain bit pattern: -2 is 0xFFFE and gives FE FF.
std::string Words(const std::vector<std::int16_t>& values) {
  std::string bytes;
  for (std::int16_t value : values) {
    const auto word = static_cast<std::uint16_t>(value);
    bytes.push_back(static_cast<char>(word & 0xFF));
    bytes.push_back(static_cast<char>(word >> 8));
  }
  return bytes;
}

// Steps two bytes per entry from the start of the allocation. The caller must keep entries within
// half the table's size in bytes, since nothing here checks it.
std::vector<std::int16_t> TableWords(const SampleMemory& memory, SampleHandle handle,
                                     std::uint32_t entries) {
  std::vector<std::int16_t> words;
  for (std::uint32_t i = 0; i < entries; ++i) {
    words.push_back(memory.ReadSampleWord(memory.SampleOffset(handle) + 2 * i));
  }
  return words;
}

// Compile errors raised inside `action`, by code; 0 when nothing was raised.
template <typename Action>
int CompileErrorCode(Action action, std::string* message = nullptr) {
  // Only CompileFailure is turned into a code; another exception passes through and fails the
  // test.
  try {
    action();
  } catch (const CompileFailure& failure) {
    if (message) *message = failure.what();
    return failure.Code();
  }
  return 0;
}

// Gives each test its own empty folder and fresh sample memory, so offsets and allocation counts
// start from nothing.
class TableFiles : public testing::Test {
 protected:
  // A list whose first directory does not exist, so that the search must go on to the second.
  std::string SamplePath() const { return scratch.File("absent") + ";" + scratch.Path().string(); }

  testing_support::ScratchDir scratch;
  SampleMemory memory;
};

TEST_F(TableFiles, ShortFileIsPaddedWithZeros) {
  scratch.Write("curve.tbl", Words({1, -2, 300}));
  // 16 bytes hold 8 entries and the file fills 3 of them, so 5 zeros must follow.
  const TableLoadResult result = LoadTable(memory, "curve.tbl", 16, SamplePath());
  ASSERT_EQ(result.status, TableLoad::Loaded);
  EXPECT_EQ(TableWords(memory, result.handle, 8),
            (std::vector<std::int16_t>{1, -2, 300, 0, 0, 0, 0, 0}));
}

TEST_F(TableFiles, ShortFileInARangeUsedBeforeIsStillPaddedWithZeros) {
  SampleHandle earlier = memory.SampleAlloc(64);
  // Stays allocated above the first range, so that freeing that one leaves a gap for the table to
  // take.
  ASSERT_NE(memory.SampleAlloc(16), 0);
  // Leaves stale bytes in the range. A loader that relied on fresh memory being zero would show
  // them behind the short file.
  std::fill(memory.Data(earlier), memory.Data(earlier) + 64, std::uint8_t{0xEE});
  ASSERT_TRUE(memory.SampleFree(earlier));
  scratch.Write("curve.tbl", Words({7}));
  const SampleHandle table = LoadDataTable(memory, "curve.tbl", 64, SamplePath());
  // Confirms that the table really landed in the dirty range; otherwise the zeros below would
  // prove nothing.
  ASSERT_EQ(memory.SampleOffset(table), 0u);
  const std::vector<std::int16_t> words = TableWords(memory, table, 32);
  EXPECT_EQ(words[0], 7);
  for (std::size_t i = 1; i < words.size(); ++i) ASSERT_EQ(words[i], 0) << i;
}

TEST_F(TableFiles, LongFileGivesOnlyTheTableSize) {
  std::vector<std::int16_t> values;
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<std::int16_t>(1000 * i - 20000));
  scratch.Write("long.tbl", Words(values));
  const SampleHandle table = LoadDataTable(memory, "long.tbl", 16, SamplePath());
  ASSERT_NE(table, 0);
  EXPECT_EQ(TableWords(memory, table, 8),
            std::vector<std::int16_t>(values.begin(), values.begin() + 8));
  EXPECT_EQ(memory.Top(), 16u);
  // The file has 80 bytes and the table 16. Any nonzero byte here would mean that the rest of the
  // file spilled past the allocation.
  for (std::uint32_t i = 16; i < memory.BlockSize(); ++i) ASSERT_EQ(memory.Base()[i], 0) << i;
}

TEST_F(TableFiles, OddAndEmptyFilesLoadWithZerosBehind) {
  scratch.Write("odd.tbl", std::string("\x01\x02\x03", 3));
  scratch.Write("empty.tbl", "");
  const SampleHandle odd = LoadDataTable(memory, "odd.tbl", 8, SamplePath());
  ASSERT_NE(odd, 0);
  // The bytes 01 02 form 0x0201. The lone 03 becomes the low byte of the next entry, whose high
  // byte comes from the zero padding.
  EXPECT_EQ(TableWords(memory, odd, 4), (std::vector<std::int16_t>{0x0201, 0x0003, 0, 0}));
  const SampleHandle empty = LoadDataTable(memory, "empty.tbl", 8, SamplePath());
  ASSERT_NE(empty, 0);
  EXPECT_EQ(TableWords(memory, empty, 4), (std::vector<std::int16_t>{0, 0, 0, 0}));
}

TEST_F(TableFiles, NeitherBuiltInNorFileIsNotFound) {
  std::filesystem::create_directory(scratch.Path() / "folder.tbl");
  for (const char* name : {"nothing.tbl", "folder.tbl", "", "SoftClip"}) {
    const TableLoadResult result = LoadTable(memory, name, 16, SamplePath());
    EXPECT_EQ(result.status, TableLoad::NotFound) << name;
    EXPECT_EQ(result.handle, 0) << name;
  }
  // A failed load must not leave an allocation behind.
  EXPECT_EQ(memory.Allocations().Count(), 0u);
}

TEST_F(TableFiles, BuiltInNameWinsOverAFileOfThatName) {
  scratch.Write("hardclip", Words({111, 222}));
  const SampleHandle table = LoadDataTable(memory, "hardclip", 8, SamplePath());
  ASSERT_NE(table, 0);
  // Four entries divide the 16-bit input range into steps of 16384, so they stand for the inputs
  // 0, 16384, -32768 and -16384. The file's 111 and 222 must not appear.
  EXPECT_EQ(TableWords(memory, table, 4), (std::vector<std::int16_t>{0, 32767, -32767, -32767}));
}

TEST_F(TableFiles, NoRoomIsOutOfMemoryForFilesAndBuiltIns) {
  // The tables asked for below are as large as this whole memory, and even that is refused.
  SampleMemory small(8192);
  scratch.Write("curve.tbl", Words({1}));
  EXPECT_EQ(LoadTable(small, "curve.tbl", 8192, SamplePath()).status, TableLoad::OutOfMemory);
  EXPECT_EQ(LoadTable(small, "linear", 8192, SamplePath()).status, TableLoad::OutOfMemory);
  EXPECT_EQ(small.Allocations().Count(), 0u);
}

TEST(BuiltinTableLoad, StoresSixteenBitLittleEndianEntries) {
  SampleMemory memory;
  const SampleHandle table = LoadDataTable(memory, "linear", 32, "");
  ASSERT_NE(table, 0);
  const std::uint8_t* bytes = memory.Data(table);
  // Entry 1 of 16 stands for input 4096 (0x1000); entry 15 for -4096 (0xF000).
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x10);
  EXPECT_EQ(bytes[30], 0x00);
  EXPECT_EQ(bytes[31], 0xF0);
  // Byte 16 is entry 8, for input -32768. Its stored value stops at -32767, the mirror of the
  // positive peak.
  EXPECT_EQ(memory.ReadSampleWord(memory.SampleOffset(table) + 16), -32767);
}

TEST(SineTableLoad, LoadsOnceAsSixteenBitLittleEndianEntries) {
  SampleMemory memory;
  // Takes some memory first, so that the sine table has to be read through its own offset.
  ASSERT_NE(memory.SampleAlloc(48), 0);
  const SampleHandle sine = LoadSineTable(memory);
  ASSERT_NE(sine, 0);
  EXPECT_EQ(memory.SineTable, sine);
  EXPECT_EQ(memory.SampleSize(sine), 65536u);
  const std::uint32_t offset = memory.SampleOffset(sine);
  EXPECT_EQ(memory.ReadSampleWord(offset), 0);
  // The table holds 32768 entries for one period, so the peak lies at a quarter, 8192, and the
  // trough at three quarters, 24576. The last entry is one step before the end: 32767 * sin(-2 pi
  // / 32768) is about -6.28, stored as -6.
  EXPECT_EQ(memory.ReadSampleWord(offset + 2 * 8192), 32767);
  EXPECT_EQ(memory.ReadSampleWord(offset + 2 * 24576), -32767);
  EXPECT_EQ(memory.ReadSampleWord(offset + 2 * 32767), -6);
  const std::uint32_t top = memory.Top();
  // A second call must return the handle kept in SineTable and allocate nothing more.
  EXPECT_EQ(LoadSineTable(memory), sine);
  EXPECT_EQ(memory.Top(), top);
}

TEST(SineTableLoad, FailsWithoutRoomAndLeavesNoHandle) {
  SampleMemory memory(65536);
  EXPECT_EQ(LoadSineTable(memory), 0);
  EXPECT_EQ(memory.SineTable, 0);
}

// The size is 2 * 2^(bits + 1): 8 bits give 512 entries and 1024 bytes.
TEST(TransformTables, SizeIsTwoBytesForEachOfTwoToTheBitsPlusOneEntries) {
  EXPECT_EQ(TransformTableBytes(0), 4u);
  EXPECT_EQ(TransformTableBytes(8), 1024u);
  EXPECT_EQ(TransformTableBytes(15), 131072u);
}

TEST(TransformTables, LoadsTheNamedCurveAtTheSizeOfItsBits) {
  SampleMemory memory;
  const SampleHandle table = LoadTransformTable(memory, "fullrect", 8, "");
  ASSERT_EQ(memory.SampleSize(table), 1024u);
  // Input 16384 reads entry 128; input -16384 (0xC000) reads entry 384.
  EXPECT_EQ(memory.ReadSampleWord(memory.SampleOffset(table) + 2 * 128), 16384);
  EXPECT_EQ(memory.ReadSampleWord(memory.SampleOffset(table) + 2 * 384), 16384);
  const SampleHandle tiny = LoadTransformTable(memory, "linear", 0, "");
  // With 0 bits there are two entries, for the inputs 0 and -32768.
  EXPECT_EQ(TableWords(memory, tiny, 2), (std::vector<std::int16_t>{0, -32767}));
}

TEST(TransformTables, ReportsRangeMissingTableAndMemoryAsCompileErrors) {
  testing_support::ScratchDir scratch;
  scratch.Write("mine.tbl", Words({5}));
  SampleMemory memory;
  EXPECT_EQ(CompileErrorCode([&] { LoadTransformTable(memory, "linear", 16, ""); }), 5);
  // Adding one to this value wraps to 0 in 32 bits, so the range has to be checked before the size
  // is computed.
  EXPECT_EQ(CompileErrorCode([&] { LoadTransformTable(memory, "linear", 0xFFFFFFFFu, ""); }), 5);
  std::string message;
  // The file exists, but the empty search path does not lead to its folder. The same call with the
  // folder given succeeds below.
  EXPECT_EQ(CompileErrorCode([&] { LoadTransformTable(memory, "mine.tbl", 4, ""); }, &message), 2);
  EXPECT_NE(message.find("mine.tbl"), std::string::npos) << message;
  EXPECT_EQ(
      CompileErrorCode([&] { LoadTransformTable(memory, "mine.tbl", 4, scratch.Path().string()); }),
      0);
  SampleMemory small(65536);
  EXPECT_EQ(CompileErrorCode([&] { LoadTransformTable(small, "cheby2", 15, ""); }), 1);
  // Of all the loads into this memory only the successful one may leave an allocation.
  EXPECT_EQ(memory.Allocations().Count(), 1u);
}

}  // namespace
}  // namespace kolt
