#include "kolt/audio/sample_memory.h"

#include <cstring>
#include <new>

#include "common/byte_order.h"

namespace kolt {

SampleMemory::SampleMemory(std::uint32_t sizeLimit) : sizeLimit_(sizeLimit) {
  // A limit below the first block leaves no block at all, as when the platform gives none.
  if (sizeLimit_ < kMinimumBlockSize) return;
  try {
    block_.assign(kMinimumBlockSize, 0);
    blockSize_ = kMinimumBlockSize;
  } catch (const std::bad_alloc&) {
    block_.clear();
    blockSize_ = 0;
  }
}

SampleHandle SampleMemory::SampleAlloc(std::uint64_t size) {
  if (size == 0) size = kGranule;
  if (size > sizeLimit_) return 0;
  const std::uint64_t rounded = (size + (kGranule - 1)) / kGranule * kGranule;
  if (rounded > sizeLimit_) return 0;
  const auto need = static_cast<std::uint32_t>(rounded);

  const std::size_t handleIndex = FreeHandleIndex();
  if (handleIndex >= kMaximumHandles) return 0;

  SampleRange allocation;
  const std::size_t fit = BestFit(need);
  if (fit < freeList_.Count()) {
    SampleRange& range = freeList_.At(fit);
    allocation = {range.Offset, need};
    range.Offset += need;
    range.Size -= need;
    if (range.Size == 0) {
      freeList_.AtDelete(fit);
    } else {
      Coalesce(fit);
    }
  } else {
    const std::uint64_t end = std::uint64_t{top_} + need;
    if (end >= blockSize_ && !GrowFor(end)) return 0;
    allocation = {top_, need};
    top_ += need;
  }

  std::memset(block_.data() + allocation.Offset, 0, allocation.Size);
  if (handleIndex == allocations_.Count()) {
    allocations_.Append(allocation);
  } else {
    allocations_.Put(handleIndex, allocation);
    --freeHandles_;
  }
  return static_cast<SampleHandle>(handleIndex + 1);
}

// Grows the block so that an allocation ending at `end` fits, with the margin above it, never
// beyond the size limit. A fit means ending strictly below the block size. The storage beneath
// grows by half again at least, so that a run of growing requests moves the data only a few
// times; the block itself is exactly as large as asked.
bool SampleMemory::GrowFor(std::uint64_t end) {
  if (frozen_ || block_.empty()) return false;
  std::uint64_t wanted = end + kGrowthMargin;
  if (wanted > sizeLimit_) wanted = sizeLimit_;
  if (end >= wanted) return false;
  try {
    if (wanted > block_.capacity()) {
      std::uint64_t capacity = block_.capacity() + block_.capacity() / 2;
      if (capacity > sizeLimit_) capacity = sizeLimit_;
      if (capacity < wanted) capacity = wanted;
      std::vector<std::uint8_t, common::PageAlignedAllocator<std::uint8_t>> grown;
      grown.reserve(static_cast<std::size_t>(capacity));
      grown.assign(block_.begin(), block_.end());
      block_.swap(grown);
    }
    block_.resize(static_cast<std::size_t>(wanted), 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  blockSize_ = static_cast<std::uint32_t>(block_.size());
  return true;
}

// The smallest free range that holds `need` bytes, the lowest such on ties; Count() if none.
std::size_t SampleMemory::BestFit(std::uint32_t need) const {
  std::size_t best = freeList_.Count();
  for (std::size_t i = 0; i < freeList_.Count(); ++i) {
    const std::uint32_t size = freeList_.At(i).Size;
    if (size >= need && (best == freeList_.Count() || size < freeList_.At(best).Size)) best = i;
  }
  return best;
}

// The index of the first free handle record, or Count() when a record is to be appended.
std::size_t SampleMemory::FreeHandleIndex() const {
  if (freeHandles_ == 0) return allocations_.Count();
  for (std::size_t i = 0; i < allocations_.Count(); ++i) {
    if (allocations_.At(i).Size == 0) return i;
  }
  return allocations_.Count();
}

bool SampleMemory::SampleFree(SampleHandle& handle) {
  if (!IsLive(handle)) return false;
  SampleRange& record = allocations_.At(handle - 1u);
  Coalesce(InsertFree(record));
  record.Size = 0;
  ++freeHandles_;
  handle = 0;
  return true;
}

std::size_t SampleMemory::InsertFree(SampleRange range) {
  std::size_t index = 0;
  while (index < freeList_.Count() && freeList_.At(index).Offset < range.Offset) ++index;
  freeList_.AtInsert(index, range);
  return index;
}

void SampleMemory::Coalesce(std::size_t index) {
  SampleRange merged = freeList_.At(index);
  std::size_t first = index;
  while (first > 0) {
    const SampleRange& before = freeList_.At(first - 1);
    if (before.Offset + before.Size != merged.Offset) break;
    merged.Offset = before.Offset;
    merged.Size += before.Size;
    --first;
  }
  std::size_t last = index;
  while (last + 1 < freeList_.Count()) {
    const SampleRange& after = freeList_.At(last + 1);
    if (merged.Offset + merged.Size != after.Offset) break;
    merged.Size += after.Size;
    ++last;
  }
  std::size_t removeFrom = first + 1;
  if (merged.Offset + merged.Size == top_) {
    top_ = merged.Offset;
    removeFrom = first;
  } else {
    freeList_.Put(first, merged);
  }
  for (std::size_t i = last + 1; i > removeFrom; --i) freeList_.AtDelete(i - 1);
}

bool SampleMemory::IsLive(SampleHandle handle) const {
  return handle != 0 && handle <= allocations_.Count() && allocations_.At(handle - 1u).Size != 0;
}

std::uint32_t SampleMemory::SampleOffset(SampleHandle handle) const {
  return IsLive(handle) ? allocations_.At(handle - 1u).Offset : 0;
}

std::uint32_t SampleMemory::SampleSize(SampleHandle handle) const {
  return IsLive(handle) ? allocations_.At(handle - 1u).Size : 0;
}

std::uint8_t* SampleMemory::Data(SampleHandle handle) {
  return IsLive(handle) ? block_.data() + allocations_.At(handle - 1u).Offset : nullptr;
}

std::int16_t SampleMemory::ReadSampleWord(std::uint32_t offset) const {
  if (std::uint64_t{offset} + 2 > blockSize_) return 0;
  return static_cast<std::int16_t>(common::LoadLittleEndian16(block_.data() + offset));
}

bool SampleMemory::ReadHuge(common::BufferedStream& stream, std::uint32_t offset,
                            std::uint32_t count) {
  if (std::uint64_t{offset} + count > blockSize_) return false;
  if (count != 0) stream.Read(block_.data() + offset, count);
  return true;
}

bool SampleMemory::WriteHuge(common::BufferedStream& stream, std::uint32_t offset,
                             std::uint32_t count) {
  if (std::uint64_t{offset} + count > blockSize_) return false;
  if (count != 0) stream.Write(block_.data() + offset, count);
  return true;
}

}  // namespace kolt
