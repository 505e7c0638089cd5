#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/buffered_stream.h"
#include "common/page_aligned_allocator.h"
#include "common/record_array.h"

namespace kolt {

// A sample handle: 1-based, 0 means "none".
using SampleHandle = std::uint16_t;

// One range of the sample memory: an allocation or a free range.
struct SampleRange {
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
};

// All bulk sample data of a run in one contiguous byte area addressed by 32-bit offsets: sample
// files, data tables and the working buffers of signal nodes. Every piece is reached through a
// 16-bit handle and the offset of its range. Sizes are multiples of 16 bytes; freed ranges are
// reused best fit and merged with their neighbours, and a free range reaching `Top` gives the
// space back to the top.
//
// The area may move when it grows (during compilation and preparation), so `Base()` is valid
// only until the next allocation; offsets stay valid for ever. While frozen (generated code is
// running) the area never moves: an allocation that would need growth fails instead.
class SampleMemory {
 public:
  static constexpr std::uint32_t kMinimumBlockSize = 4096;
  static constexpr std::uint32_t kGrowthMargin = 32768;
  static constexpr std::uint32_t kGranule = 16;
  static constexpr std::uint32_t kDefaultSizeLimit = 1u << 30;
  static constexpr std::size_t kMaximumHandles = 65535;

  // Obtains the first block of 4096 bytes (InitSampleMemory). `sizeLimit` caps the block; a
  // block that cannot be obtained leaves `BlockSize` 0 and every allocation then fails.
  explicit SampleMemory(std::uint32_t sizeLimit = kDefaultSizeLimit);
  // Releases the block (ReleaseSampleMemory).
  ~SampleMemory() = default;

  SampleMemory(const SampleMemory&) = delete;
  SampleMemory& operator=(const SampleMemory&) = delete;

  // A range of at least `size` bytes (raised to a multiple of 16, a size of 0 to 16), zero
  // filled. Answers 0 when the size is beyond the limit, no handle is left, or the block cannot
  // grow; nothing changes then.
  SampleHandle SampleAlloc(std::uint64_t size);

  // Returns the handle's range to the free list and sets the handle to 0. False when the handle
  // is 0 or names no live allocation.
  bool SampleFree(SampleHandle& handle);

  // Offset and size of a live handle's range; 0 for a handle that is not live.
  std::uint32_t SampleOffset(SampleHandle handle) const;
  std::uint32_t SampleSize(SampleHandle handle) const;
  bool IsLive(SampleHandle handle) const;

  // The first byte of the area (what generated code addresses the area through). Re-read after
  // every allocation and before every run of generated code; nullptr when there is no block.
  std::uint8_t* Base() { return block_.empty() ? nullptr : block_.data(); }
  const std::uint8_t* Base() const { return block_.empty() ? nullptr : block_.data(); }
  // Base() + SampleOffset(handle), or nullptr for a handle that is not live.
  std::uint8_t* Data(SampleHandle handle);

  // The signed 16-bit little-endian value at `offset`; 0 when the two bytes lie outside the block.
  std::int16_t ReadSampleWord(std::uint32_t offset) const;

  // Transfer `count` bytes between a stream and the area at `offset`. False, with nothing
  // transferred, when the bytes do not lie inside the block. Stream failures show in the stream's
  // status, which the caller checks.
  bool ReadHuge(common::BufferedStream& stream, std::uint32_t offset, std::uint32_t count);
  bool WriteHuge(common::BufferedStream& stream, std::uint32_t offset, std::uint32_t count);

  // While frozen, nothing that needs the area to grow is allocated, so Base() stays fixed.
  void Freeze() { frozen_ = true; }
  void Thaw() { frozen_ = false; }
  bool IsFrozen() const { return frozen_; }

  std::uint32_t BlockSize() const { return blockSize_; }
  std::uint32_t Top() const { return top_; }
  std::uint32_t SizeLimit() const { return sizeLimit_; }
  const common::RecordArray<SampleRange>& Allocations() const { return allocations_; }
  const common::RecordArray<SampleRange>& FreeList() const { return freeList_; }

  // The handle of the sine table once loaded (0 = not loaded): it lives as long as the memory.
  SampleHandle SineTable = 0;

 private:
  bool GrowFor(std::uint64_t end);
  std::size_t BestFit(std::uint32_t need) const;
  std::size_t FreeHandleIndex() const;
  std::size_t InsertFree(SampleRange range);
  void Coalesce(std::size_t index);

  // Page-aligned, so that the routine's data lies the same against pages and cache lines in every
  // run: the cost of a block does not depend on where the heap put the area.
  std::vector<std::uint8_t, common::PageAlignedAllocator<std::uint8_t>> block_;
  std::uint32_t blockSize_ = 0;
  std::uint32_t top_ = 0;
  std::uint32_t sizeLimit_;
  bool frozen_ = false;
  // Handle records with Size 0, so that appending needs no search when there are none.
  std::size_t freeHandles_ = 0;
  common::RecordArray<SampleRange> allocations_{16};
  common::RecordArray<SampleRange> freeList_{16};
};

}  // namespace kolt
