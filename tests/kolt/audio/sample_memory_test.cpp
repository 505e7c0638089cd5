/*
 * Exercises a sample allocator that hands out numbered handles to ranges inside one growable
 * block. Table-driven cases replay allocation steps on a fresh memory and compare handles,
 * offsets, the free ranges, the top and the block size. Another table checks that refused requests
 * leave the state untouched. The remaining tests cover growth, freezing, handle reuse, zero
 * filling, word reads and transfers between the block and buffered streams. Growth can move the
 * block, so the tests keep offsets or handles across it and ask for pointers again.
 */
#include "kolt/audio/sample_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "tests/support/scratch_dir.h"

namespace kolt {
namespace {

// One step of an allocation sequence: allocate `amount` bytes, or free the handle `amount`.
// `handle` and `offset` are what the step must answer (for a free, `handle` 1 means it
// succeeded).
struct Step {
  enum Kind { Alloc, Free } kind;
  // Wide enough for either meaning; the runner casts it back to SampleHandle for a free.
  std::uint64_t amount;
  SampleHandle handle;
  std::uint32_t offset;
};

// The steps run in order on a default-constructed memory, and `top`, `freeList` and `blockSize`
// are compared once, after the last step. `name` becomes the test's suffix, so it must be unique
// and hold only characters googletest accepts in a name.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::uint32_t top;
  // Compared index by index, so the ranges must be listed in the order the memory iterates over
  // them.
  std::vector<SampleRange> freeList;
  std::uint32_t blockSize;
};

// An expected handle of 0 stands for a refusal, and the runner then ignores `offset`.
Step Alloc(std::uint64_t size, SampleHandle handle, std::uint32_t offset) {
  return {Step::Alloc, size, handle, offset};
}
// The 1 and 0 only fill the fields: the runner asserts that every free succeeds and does not read
// them.
Step Free(SampleHandle handle) {
  return {Step::Free, handle, 1, 0};
}

// Copies the ranges into a vector so that they can be indexed and compared by position.
std::vector<SampleRange> FreeRanges(const SampleMemory& memory) {
  std::vector<SampleRange> ranges;
  for (const SampleRange& range : memory.FreeList()) ranges.push_back(range);
  return ranges;
}

class AllocationSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(AllocationSequence, AnswersHandlesOffsetsAndFreeRanges) {
  const SequenceCase& c = GetParam();
  SampleMemory memory;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Adds the step number to each failure message, since one loop body serves all steps of a
    // case.
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.kind == Step::Alloc) {
      const SampleHandle handle = memory.SampleAlloc(step.amount);
      // Stops the case at once, because later steps name handles and offsets that depend on this
      // answer.
      ASSERT_EQ(handle, step.handle);
      if (handle != 0) {
        EXPECT_EQ(memory.SampleOffset(handle), step.offset);
        // Sizes round up to a multiple of 16, with zero treated as one byte: 0 gives (1 + 15) / 16
        // * 16 = 16, and 20 gives 35 / 16 * 16 = 32.
        EXPECT_EQ(memory.SampleSize(handle),
                  (std::max<std::uint64_t>(step.amount, 1) + 15) / 16 * 16);
      }
    } else {
      // SampleFree clears the caller's handle on success, so it needs a variable of its own here
      // rather than the constant step.
      SampleHandle handle = static_cast<SampleHandle>(step.amount);
      ASSERT_TRUE(memory.SampleFree(handle));
      EXPECT_EQ(handle, 0);
    }
  }
  EXPECT_EQ(memory.Top(), c.top);
  const std::vector<SampleRange> ranges = FreeRanges(memory);
  // Must stop on a mismatch, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(ranges.size(), c.freeList.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].Offset, c.freeList[i].Offset) << "free range " << i;
    EXPECT_EQ(ranges[i].Size, c.freeList[i].Size) << "free range " << i;
  }
  EXPECT_EQ(memory.BlockSize(), c.blockSize);
}

// In BestFitPrefersSmallerLaterRange, the frees leave 48 bytes at 0 and 32 at 64. The request for
// 20 rounds to 32 and takes the range at 64, yet gets handle 1, because the lowest free handle is
// chosen independently of the range. The last cases pin the strict fit: an end at 4080 stays in
// the 4096-byte block, while an end at 4096 grows it to 4096 + 32768. A freed range that touches
// the top lowers it instead of joining the list.
INSTANTIATE_TEST_SUITE_P(
    SampleMemory, AllocationSequence,
    testing::Values(
        SequenceCase{"OneByteTakesSixteen", {Alloc(1, 1, 0), Alloc(1, 2, 16)}, 32, {}, 4096},
        SequenceCase{"ZeroBytesTakeSixteen", {Alloc(0, 1, 0), Alloc(16, 2, 16)}, 32, {}, 4096},
        SequenceCase{"BestFitPrefersSmallerLaterRange",
                     {Alloc(48, 1, 0), Alloc(16, 2, 48), Alloc(32, 3, 64), Alloc(16, 4, 96),
                      Free(1), Free(3), Alloc(20, 1, 64)},
                     112,
                     {{0, 48}},
                     4096},
        SequenceCase{"BestFitSplitsTheRange",
                     {Alloc(64, 1, 0), Alloc(16, 2, 64), Free(1), Alloc(16, 1, 0)},
                     80,
                     {{16, 48}},
                     4096},
        SequenceCase{"TiesGoToTheLowerOffset",
                     {Alloc(32, 1, 0), Alloc(16, 2, 32), Alloc(32, 3, 48), Alloc(16, 4, 80),
                      Free(3), Free(1), Alloc(32, 1, 0)},
                     96,
                     {{48, 32}},
                     4096},
        SequenceCase{"TooSmallRangesAreSkippedForTop",
                     {Alloc(16, 1, 0), Alloc(16, 2, 16), Free(1), Alloc(32, 1, 32)},
                     64,
                     {{0, 16}},
                     4096},
        SequenceCase{
            "FreeingTheLastLowersTop", {Alloc(16, 1, 0), Alloc(32, 2, 16), Free(2)}, 16, {}, 4096},
        SequenceCase{"MiddleRangeMergesWithLaterFreedNeighbours",
                     {Alloc(16, 1, 0), Alloc(16, 2, 16), Alloc(16, 3, 32), Alloc(16, 4, 48),
                      Alloc(16, 5, 64), Free(3), Free(2), Free(4)},
                     80,
                     {{16, 48}},
                     4096},
        SequenceCase{"MergeOnBothSidesAtOnce",
                     {Alloc(16, 1, 0), Alloc(16, 2, 16), Alloc(16, 3, 32), Alloc(16, 4, 48),
                      Alloc(16, 5, 64), Free(2), Free(4), Free(3)},
                     80,
                     {{16, 48}},
                     4096},
        SequenceCase{
            "MergedRangesReachingTopVanishIntoIt",
            {Alloc(16, 1, 0), Alloc(16, 2, 16), Alloc(16, 3, 32), Free(1), Free(3), Free(2)},
            0,
            {},
            4096},
        SequenceCase{"FreedHandleIsReusedFirst",
                     {Alloc(16, 1, 0), Alloc(16, 2, 16), Alloc(16, 3, 32), Free(2),
                      Alloc(16, 2, 16), Alloc(16, 4, 48)},
                     64,
                     {},
                     4096},
        SequenceCase{"LowestFreeHandleIsReusedWhateverTheRange",
                     {Alloc(16, 1, 0), Alloc(64, 2, 16), Alloc(16, 3, 80), Free(3), Free(1),
                      Alloc(128, 1, 80)},
                     208,
                     {{0, 16}},
                     4096},
        SequenceCase{"ExactFitLeavesNoEmptyRange",
                     {Alloc(32, 1, 0), Alloc(16, 2, 32), Free(1), Alloc(32, 1, 0)},
                     48,
                     {},
                     4096},
        SequenceCase{"JustBelowTheBlockFitsWithoutGrowth", {Alloc(4080, 1, 0)}, 4080, {}, 4096},
        SequenceCase{
            "EndingAtTheBlockEndGrowsWithTheMargin", {Alloc(4096, 1, 0)}, 4096, {}, 4096 + 32768},
        SequenceCase{
            "GrowthCountsFromTop", {Alloc(4000, 1, 0), Alloc(96, 2, 4000)}, 4096, {}, 4096 + 32768},
        SequenceCase{"FreeRangeIsUsedBeforeGrowing",
                     {Alloc(2048, 1, 0), Alloc(2000, 2, 2048), Free(1), Alloc(2048, 1, 0)},
                     4048,
                     {},
                     4096}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// `size` is 64 bits wide so that requests beyond 32 bits reach the allocator uncut; `limit` goes
// to the constructor.
struct RefusalCase {
  const char* name;
  std::uint32_t limit;
  std::uint64_t size;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Takes a small allocation first, so that a refusal has a non-zero top, a used handle and a block
// address that it could disturb.
TEST_P(Refusal, ChangesNothing) {
  const RefusalCase& c = GetParam();
  SampleMemory memory(c.limit);
  // Rounds to 115 / 16 * 16 = 112, the top expected below.
  const SampleHandle first = memory.SampleAlloc(100);
  ASSERT_EQ(first, 1);
  const std::uint32_t blockSize = memory.BlockSize();
  const std::uint8_t* base = memory.Base();

  EXPECT_EQ(memory.SampleAlloc(c.size), 0);

  EXPECT_EQ(memory.Top(), 112u);
  EXPECT_EQ(memory.BlockSize(), blockSize);
  EXPECT_EQ(memory.Base(), base);
  EXPECT_EQ(memory.Allocations().Count(), 1u);
  EXPECT_EQ(memory.FreeList().Count(), 0u);
  // Getting handle 2 at offset 112 shows that the refused request used up neither a handle nor any
  // space.
  EXPECT_EQ(memory.SampleAlloc(16), 2);
  EXPECT_EQ(memory.SampleOffset(2), 112u);
}

// Several sizes aim at arithmetic that could wrap. (1 << 32) + 16 would look like 16 if cut to 32
// bits, and 0xFFFFFFF9 rounds up to 0x100000000, just past a 32-bit limit. In the last case 112 +
// (65536 - 112) ends exactly at the limit, which is refused because an allocation must end below
// the end of the block.
INSTANTIATE_TEST_SUITE_P(
    SampleMemory, Refusal,
    testing::Values(RefusalCase{"OneGibibyte", SampleMemory::kDefaultSizeLimit, 1ull << 30},
                    RefusalCase{"JustBelowOneGibibyteAboveTop", SampleMemory::kDefaultSizeLimit,
                                (1ull << 30) - 16},
                    RefusalCase{"AllOnes32", SampleMemory::kDefaultSizeLimit, 0xFFFFFFFFull},
                    RefusalCase{"WrapsTo16In32Bits", SampleMemory::kDefaultSizeLimit,
                                (1ull << 32) + 16},
                    RefusalCase{"AllOnes64", SampleMemory::kDefaultSizeLimit, ~0ull},
                    RefusalCase{"NegativeThirtyTwoBitLength", SampleMemory::kDefaultSizeLimit,
                                static_cast<std::uint64_t>(std::int64_t{-16})},
                    RefusalCase{"RoundsAboveAnAllOnesLimit", 0xFFFFFFFFu, 0xFFFFFFF9ull},
                    RefusalCase{"BeyondASmallLimit", 65536, 65536 - 112}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// An end of 40000 plus the 32768 margin would be 72768, so the block stops at the limit of 65536.
// The remaining 25536 bytes cannot be taken whole, since that would end exactly at the block's
// end; 16 fewer end at 65520 and fit.
TEST(SampleMemoryGrowth, MarginIsCutAtTheLimitAndFitStaysStrict) {
  SampleMemory memory(65536);
  const SampleHandle big = memory.SampleAlloc(40000);
  ASSERT_NE(big, 0);
  EXPECT_EQ(memory.BlockSize(), 65536u);
  EXPECT_EQ(memory.SampleAlloc(65536 - 40000), 0);
  EXPECT_NE(memory.SampleAlloc(65536 - 40000 - 16), 0);
  EXPECT_EQ(memory.Top(), 65520u);
}

TEST(SampleMemoryGrowth, KeepsContentsAndOffsetsWhenTheBlockMoves) {
  SampleMemory memory;
  const SampleHandle first = memory.SampleAlloc(4000);
  std::uint8_t* data = memory.Data(first);
  for (int i = 0; i < 4000; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const SampleHandle second = memory.SampleAlloc(100000);
  ASSERT_NE(second, 0);
  // The second allocation ends at 4000 + 100000, and the margin is added to that end, not to the
  // old block size.
  EXPECT_GE(memory.BlockSize(), 104000u + 32768u);
  EXPECT_EQ(memory.SampleOffset(first), 0u);
  // The address is worked out again from the offset, because `data` was taken before the growth
  // and may point into the old block.
  const std::uint8_t* moved = memory.Base() + memory.SampleOffset(first);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(moved[i], static_cast<std::uint8_t>(i * 7 + 1));
  // Where the routine's data lies against pages and cache lines stays the same from run to run.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.Base()) % 4096, 0u);
  // Bytes gained by growth must read as zero, just like reused ones.
  const std::uint8_t* fresh = memory.Data(second);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(fresh[i], 0);
}

// After a growth, 682 allocations of 48 bytes use 32736 bytes of the margin and the next one
// triggers another growth. The 30000 allocations therefore grow the block about 44 times,
// comfortably above the 30 asked for, and each growth has to carry all earlier data along.
TEST(SampleMemoryGrowth, ManySmallGrowthsKeepTheMarginAndTheContents) {
  SampleMemory memory;
  const SampleHandle first = memory.SampleAlloc(64);
  for (int i = 0; i < 64; ++i) memory.Data(first)[i] = static_cast<std::uint8_t>(200 - i);
  std::uint32_t growths = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::uint32_t before = memory.BlockSize();
    const SampleHandle handle = memory.SampleAlloc(48);
    ASSERT_NE(handle, 0);
    // Marks the last byte of each allocation, so the final loop can tell whether its end survived
    // the later growths.
    memory.Data(handle)[47] = 1;
    if (memory.BlockSize() != before) {
      ++growths;
      // Top already includes the new allocation here, so a full margin is left beyond it.
      ASSERT_EQ(memory.BlockSize(), memory.Top() + 32768u);
    }
  }
  EXPECT_GT(growths, 30u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(memory.Data(first)[i], 200 - i);
  // Handle 1 is the 64-byte allocation, so the 30000 from the loop are 2 to 30001.
  for (SampleHandle h = 2; h <= 30001; ++h) ASSERT_EQ(memory.Data(h)[47], 1) << h;
}

// Freezing forbids growth but not allocation. With 1024 and 16 bytes taken the top is 1040, and
// freeing the first leaves a hole of exactly 1024 bytes at 0.
TEST(SampleMemoryGrowth, FrozenMemoryNeverMovesButStillReusesAndFitsBelowTheEnd) {
  SampleMemory memory;
  SampleHandle a = memory.SampleAlloc(1024);
  ASSERT_NE(memory.SampleAlloc(16), 0);
  ASSERT_TRUE(memory.SampleFree(a));
  memory.Freeze();
  const std::uint8_t* base = memory.Base();
  // Would end at 1040 + 8192, beyond the 4096-byte block, so it needs the growth that is
  // forbidden.
  EXPECT_EQ(memory.SampleAlloc(8192), 0);
  EXPECT_EQ(memory.BlockSize(), 4096u);
  EXPECT_NE(memory.SampleAlloc(1024), 0);
  // Too large for any hole, so it goes on top and ends at 1040 + 2048 = 3088, still inside the
  // block.
  EXPECT_NE(memory.SampleAlloc(2048), 0);
  EXPECT_EQ(memory.Base(), base);
  memory.Thaw();
  EXPECT_NE(memory.SampleAlloc(8192), 0);
}

// Handles are given out in rising order from 1, and 0 means none. When they run out, a request is
// refused without moving the top, however much space is left.
TEST(SampleMemoryHandles, RunOutAfter65535AndComeBackWhenFreed) {
  SampleMemory memory;
  for (std::size_t i = 1; i <= SampleMemory::kMaximumHandles; ++i) {
    ASSERT_EQ(memory.SampleAlloc(16), static_cast<SampleHandle>(i));
  }
  const std::uint32_t top = memory.Top();
  EXPECT_EQ(memory.SampleAlloc(16), 0);
  EXPECT_EQ(memory.Top(), top);
  // The only free handle is now one from the middle, so the next allocation has to return it.
  SampleHandle handle = 40000;
  ASSERT_TRUE(memory.SampleFree(handle));
  EXPECT_EQ(memory.SampleAlloc(16), 40000);
}

TEST(SampleMemoryHandles, FreeRefusesNoneStaleAndUnknownHandles) {
  SampleMemory memory;
  SampleHandle none = 0;
  EXPECT_FALSE(memory.SampleFree(none));
  SampleHandle a = memory.SampleAlloc(32);
  // Keeps the first range away from the top. Without it, freeing would lower the top and the free
  // list would end up empty instead of holding one range.
  ASSERT_NE(memory.SampleAlloc(32), 0);
  // Copied before the free, which sets `a` to 0. A refused free leaves its argument alone, so the
  // copy still reads 1 afterwards.
  SampleHandle stale = a;
  ASSERT_TRUE(memory.SampleFree(a));
  EXPECT_FALSE(memory.SampleFree(stale));
  EXPECT_EQ(stale, 1);
  SampleHandle unknown = 7;
  EXPECT_FALSE(memory.SampleFree(unknown));
  EXPECT_EQ(memory.FreeList().Count(), 1u);
  // Lookups with a handle that is no longer allocated answer 0 or null, so an offset of 0 alone
  // does not prove that a handle is valid.
  EXPECT_EQ(memory.SampleOffset(stale), 0u);
  EXPECT_EQ(memory.SampleSize(stale), 0u);
  EXPECT_EQ(memory.Data(stale), nullptr);
}

TEST(SampleMemoryContents, ReusedRangeIsZeroFilled) {
  SampleMemory memory;
  SampleHandle a = memory.SampleAlloc(64);
  // Holds the freed range below the top, so the next request reuses the same dirtied bytes.
  ASSERT_NE(memory.SampleAlloc(16), 0);
  std::memset(memory.Data(a), 0xAB, 64);
  ASSERT_TRUE(memory.SampleFree(a));
  a = memory.SampleAlloc(64);
  ASSERT_EQ(memory.SampleOffset(a), 0u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(memory.Data(a)[i], 0) << i;
}

// Offsets count bytes, not words, and may be odd: offset 1 joins 0x12 and 0xFF into 0xFF12, a
// negative value. The bound is the block size, not the top, so bytes outside any allocation can be
// read too.
TEST(SampleMemoryContents, ReadSampleWordIsSignedLittleEndianAndBounded) {
  SampleMemory memory;
  const SampleHandle a = memory.SampleAlloc(16);
  std::uint8_t* data = memory.Data(a);
  const std::uint8_t bytes[] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  std::memcpy(data, bytes, sizeof bytes);
  EXPECT_EQ(memory.ReadSampleWord(0), 0x1234);
  EXPECT_EQ(memory.ReadSampleWord(1), static_cast<std::int16_t>(0xFF12));
  EXPECT_EQ(memory.ReadSampleWord(2), -1);
  EXPECT_EQ(memory.ReadSampleWord(4), -32768);
  EXPECT_EQ(memory.ReadSampleWord(6), 32767);
  memory.Base()[memory.BlockSize() - 2] = 0x01;
  EXPECT_EQ(memory.ReadSampleWord(memory.BlockSize() - 2), 1);
  // The word's second byte would lie past the block, so the answer is 0. The next offset would
  // wrap to a small number if 2 were added in 32 bits.
  EXPECT_EQ(memory.ReadSampleWord(memory.BlockSize() - 1), 0);
  EXPECT_EQ(memory.ReadSampleWord(0xFFFFFFFFu), 0);
}

// Since 131 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes. Adding
// i / 256 makes neighbouring stretches differ: byte 0 is 0, while byte 256 is 1.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return bytes;
}

TEST(SampleMemoryTransfer, ReadAndWriteHugeCrossManySegmentBoundaries) {
  testing_support::ScratchDir scratch;
  const std::size_t length = 300001;
  const std::string bytes = Pattern(length);
  const std::string in = scratch.Write("in.raw", bytes);

  SampleMemory memory;
  // Rounds up to 65536, which puts the target exactly on a 64 KiB boundary; its 300001 bytes then
  // cross four more.
  ASSERT_NE(memory.SampleAlloc(65530), 0);
  const SampleHandle target = memory.SampleAlloc(length);
  ASSERT_NE(target, 0);
  const std::uint32_t offset = memory.SampleOffset(target);
  ASSERT_EQ(offset, 65536u);

  common::BufferedStream reader(in, common::BufferedStream::Mode::Read, 2048);
  ASSERT_TRUE(memory.ReadHuge(reader, offset, length));
  EXPECT_TRUE(reader.Ok());
  EXPECT_EQ(std::memcmp(memory.Data(target), bytes.data(), length), 0);

  const std::string out = scratch.File("out.raw");
  {
    common::BufferedStream writer(out, common::BufferedStream::Mode::Create, 4096);
    // Starting 7 bytes in moves the source off the boundary, and the file must then equal the
    // pattern without its first 7 bytes.
    ASSERT_TRUE(memory.WriteHuge(writer, offset + 7, length - 7));
    writer.Close();
    EXPECT_TRUE(writer.Ok());
  }
  common::BufferedStream check(out, common::BufferedStream::Mode::Read, 2048);
  ASSERT_EQ(check.Size(), length - 7);
  std::string back(length - 7, '\0');
  check.Read(back.data(), back.size());
  EXPECT_EQ(back, bytes.substr(7));
}

// ReadHuge's result covers only the range, so it is true even when the stream ends early; the
// caller must ask the stream's Ok as well. Of the 8 bytes requested, 3 come from the file, 5
// become zero, and the byte after them keeps its 0x55.
TEST(SampleMemoryTransfer, ShortStreamShowsInItsStatusAndZeroFillsTheRest) {
  testing_support::ScratchDir scratch;
  const std::string in = scratch.Write("short.raw", "abc");
  SampleMemory memory;
  const SampleHandle a = memory.SampleAlloc(16);
  std::memset(memory.Data(a), 0x55, 16);
  common::BufferedStream reader(in, common::BufferedStream::Mode::Read, 2048);
  ASSERT_TRUE(memory.ReadHuge(reader, 0, 8));
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Data(a)), 3), "abc");
  for (int i = 3; i < 8; ++i) EXPECT_EQ(memory.Data(a)[i], 0) << i;
  EXPECT_EQ(memory.Data(a)[8], 0x55);
}

TEST(SampleMemoryTransfer, RefusesRangesOutsideTheBlock) {
  testing_support::ScratchDir scratch;
  const std::string in = scratch.Write("in.raw", Pattern(64));
  SampleMemory memory;
  common::BufferedStream reader(in, common::BufferedStream::Mode::Read, 2048);
  EXPECT_FALSE(memory.ReadHuge(reader, memory.BlockSize() - 1, 2));
  // The sum 0xFFFFFFF0 + 32 is 16 in 32-bit arithmetic, so a wrapped end would seem to lie inside
  // the block.
  EXPECT_FALSE(memory.ReadHuge(reader, 0xFFFFFFF0u, 32));
  // A refused range must not consume any input or mark the stream as failed.
  EXPECT_EQ(reader.Position(), 0u);
  EXPECT_TRUE(reader.Ok());
  const std::string out = scratch.File("out.raw");
  common::BufferedStream writer(out, common::BufferedStream::Mode::Create, 4096);
  EXPECT_FALSE(memory.WriteHuge(writer, 1, memory.BlockSize()));
  EXPECT_EQ(writer.Size(), 0u);
  // Unlike an allocation, a transfer may end exactly at the block's end, and it needs no
  // allocation there.
  EXPECT_TRUE(memory.ReadHuge(reader, memory.BlockSize() - 2, 2));
}

// A limit of 1000 is below the initial 4096 bytes, so no block exists and Base is null; every call
// must cope with that.
TEST(SampleMemoryLimit, NoBlockAtAllRefusesEverything) {
  SampleMemory memory(1000);
  EXPECT_EQ(memory.BlockSize(), 0u);
  EXPECT_EQ(memory.Base(), nullptr);
  EXPECT_EQ(memory.SampleAlloc(16), 0);
  EXPECT_EQ(memory.ReadSampleWord(0), 0);
}

}  // namespace
}  // namespace kolt
