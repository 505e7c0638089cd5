#include "kolt/graph/loop_registers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kolt {

namespace {

// What an access does besides reading, as bits that a group of accesses gathers by or-ing them:
// a part of a 32-bit slot or more than one, which no register stands for, and a write.
enum AccessMarks : std::uint16_t { kNotWhole = 1, kWrites = 2 };

// One access to the state: its bytes [start, start + bytes) and its marks.
struct Access {
  std::int32_t start = 0;
  std::uint16_t bytes = 4;
  std::uint16_t marks = 0;
};

std::uint16_t WholeIf(bool whole) {
  return whole ? 0 : kNotWhole;
}

Access AccessOf(const Operation& operation, const Memory& memory) {
  Access access;
  access.start = memory.displacement;
  switch (operation.op) {
    case Op::Load:
      access.bytes = static_cast<std::uint16_t>(WidthBytes(operation.source.width));
      access.marks = WholeIf(operation.source.width == Width::Int32);
      break;
    case Op::Store:
      access.bytes = static_cast<std::uint16_t>(WidthBytes(operation.width));
      access.marks = WholeIf(operation.width == Width::Int32) | kWrites;
      break;
    case Op::AddToMemory:
      access.marks = kWrites;
      break;
    case Op::AddToMemory64:
      access.bytes = 8;
      access.marks = kNotWhole | kWrites;
      break;
    case Op::LoadExternalBase:
      access.bytes = 8;
      access.marks = kNotWhole;
      break;
    default:  // an arithmetic source, read as 32 bits
      break;
  }
  return access;
}

// The accesses of a stretch gathered by start: how many, the most bytes one covers, whether all
// are whole 32-bit accesses and whether one writes. An open-addressed table whose memory one
// thread keeps from call to call, its entries told apart from those of earlier calls by a
// stamp, so that the gathering is linear in the stretch and clears nothing; it grows with the
// slots it holds, so that the stretch is not walked first to count them. No field is a byte,
// so that a store to one does not make the compiler read the table's place again.
struct Group {
  std::int32_t start = 0;
  std::uint32_t stamp = 0;
  std::uint16_t uses = 0;
  std::uint16_t bytes = 0;
  std::uint16_t marks = 0;
};

class Groups {
 public:
  // The bytes of a LoadExternalBase, the widest access.
  static constexpr int kWidestAccess = 8;

  Groups() : storage_(ThreadTable()), reused_(ThreadReused()) {
    if (storage_.size() < kFirstSize) storage_.assign(kFirstSize, Group{});
    stamp_ = ++ThreadStamp();
    // A wrapped stamp would take stale entries for new ones.
    if (stamp_ == 0) {
      storage_.assign(storage_.size(), Group{});
      stamp_ = ++ThreadStamp();
    }
    table_ = storage_.data();
    mask_ = storage_.size() - 1;
    reused_.clear();
  }

  void Add(const Access& access) {
    Group& group = Find(access.start);
    if (group.stamp != stamp_) {
      group = Group{access.start, stamp_, 1, access.bytes, access.marks};
      // At most half full, so that a search ends soon.
      if (2 * ++count_ > mask_) Grow();
    } else {
      if (group.uses == 1) reused_.push_back(static_cast<std::uint32_t>(&group - table_));
      if (group.uses < UINT16_MAX) ++group.uses;
      group.bytes = std::max(group.bytes, access.bytes);
      group.marks |= access.marks;
    }
  }

  // The group of `start`; another stamp when no access starts there.
  Group& Find(std::int32_t start) const {
    const std::uint64_t hash = static_cast<std::uint32_t>(start) * 0x9E3779B97F4A7C15u;
    std::size_t at = static_cast<std::size_t>(hash >> 40) & mask_;
    while (table_[at].stamp == stamp_ && table_[at].start != start) at = (at + 1) & mask_;
    return table_[at];
  }

  // Whether an access of another group covers a byte of [start, start + 4). No access covers
  // more than kWidestAccess bytes, so only the groups that start up to that far below can
  // reach it, and those that start inside it do. Two groups that each lie within one multiple
  // of 4 and the 3 bytes after it share no byte, so a start at a multiple of 4 is overlapped
  // only where some group straddles (`straddling`: lies outside one multiple of 4 and the 3
  // bytes after it, as the group of an access that does).
  bool Overlapped(std::int32_t start, bool straddling) const {
    if ((start & 3) == 0 && !straddling) return false;
    for (std::int64_t at = std::int64_t{start} - (kWidestAccess - 1); at < std::int64_t{start} + 4;
         ++at) {
      if (at == start || at < INT32_MIN || at > INT32_MAX) continue;
      const Group& group = Find(static_cast<std::int32_t>(at));
      if (group.stamp == stamp_ && at + group.bytes > start) return true;
    }
    return false;
  }

  // The places of the groups used more than once, in the order they were used again.
  const std::vector<std::uint32_t>& Reused() const { return reused_; }
  const Group& At(std::uint32_t place) const { return table_[place]; }

 private:
  static constexpr std::size_t kFirstSize = 64;

  // Doubles the table and places this call's groups in it again.
  void Grow() {
    std::vector<Group> groups;
    groups.reserve(count_);
    for (const Group& group : storage_) {
      if (group.stamp == stamp_) groups.push_back(group);
    }
    for (std::uint32_t& place : reused_) place = static_cast<std::uint32_t>(table_[place].start);
    storage_.assign(2 * storage_.size(), Group{});
    table_ = storage_.data();
    mask_ = storage_.size() - 1;
    for (const Group& group : groups) Find(group.start) = group;
    // The places of the groups used again, from their starts.
    for (std::uint32_t& place : reused_) {
      place = static_cast<std::uint32_t>(&Find(static_cast<std::int32_t>(place)) - table_);
    }
  }

  static std::vector<Group>& ThreadTable() {
    thread_local std::vector<Group> table;
    return table;
  }
  static std::vector<std::uint32_t>& ThreadReused() {
    thread_local std::vector<std::uint32_t> reused;
    return reused;
  }
  static std::uint32_t& ThreadStamp() {
    thread_local std::uint32_t stamp = 0;
    return stamp;
  }

  std::vector<Group>& storage_;
  std::vector<std::uint32_t>& reused_;
  Group* table_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::uint32_t stamp_ = 0;
};

// The candidates' keys, kept by the thread from call to call.
std::vector<std::uint64_t>& BestKeys() {
  thread_local std::vector<std::uint64_t> keys;
  return keys;
}

}  // namespace

std::vector<HotSlot> HotStateSlots(std::span<const Operation> operations, std::size_t limit) {
  if (limit == 0) return {};
  Groups groups;
  // Nonzero where some access lies outside one multiple of 4 and the 3 bytes after it: one
  // that starts elsewhere, or covers 8 bytes (the only width above 4).
  std::uint32_t straddles = 0;
  for (const Operation& operation : operations) {
    const Memory* memory = StateMemoryOf(operation);
    if (memory == nullptr) continue;
    if (memory->indexed) return {};
    const Access access = AccessOf(operation, *memory);
    groups.Add(access);
    straddles |= (static_cast<std::uint32_t>(access.start) & 3) | (access.bytes >> 3);
  }
  const bool straddling = straddles != 0;
  // The best `limit` candidates so far, the most used first, ties by the lowest offset, each as
  // a number that orders them so (no two have one start, so that the order they come in does
  // not matter): a new one takes the last place, and moves up past those it beats.
  if (groups.Reused().empty()) return {};
  std::vector<std::uint64_t>& best = BestKeys();
  best.clear();
  for (std::uint32_t place : groups.Reused()) {
    const Group& group = groups.At(place);
    const std::int32_t start = group.start;
    if ((group.marks & kNotWhole) != 0 || start < 0) continue;
    const std::uint64_t key = static_cast<std::uint64_t>(UINT16_MAX - group.uses) << 32 |
                              static_cast<std::uint32_t>(start);
    if (best.size() == limit && key >= best.back()) continue;
    if (groups.Overlapped(start, straddling)) continue;
    if (best.size() < limit) best.push_back(key);
    std::size_t at = best.size() - 1;
    for (; at > 0 && key < best[at - 1]; --at) best[at] = best[at - 1];
    best[at] = key;
  }
  std::vector<HotSlot> slots;
  slots.reserve(best.size());
  for (std::uint64_t key : best) {
    const auto start = static_cast<std::int32_t>(key & UINT32_MAX);
    const bool written = (groups.Find(start).marks & kWrites) != 0;
    slots.push_back(HotSlot{static_cast<StateOffset>(start), written});
  }
  return slots;
}

}  // namespace kolt
