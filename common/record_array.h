#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "common/fatal_error.h"

namespace common {

// A growable array of records stored by value. It starts without memory, grows by `Delta`
// records at a time, shrinks to fit once more than `Delta` records are spare after a deletion,
// and frees its storage when it becomes empty. `Capacity` follows exactly these steps, because
// callers and tests observe it.
template <typename Record>
class RecordArray {
 public:
  explicit RecordArray(std::size_t delta) : delta_(delta == 0 ? 1 : delta) {}
  virtual ~RecordArray() = default;

  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;
  RecordArray(RecordArray&&) = default;
  RecordArray& operator=(RecordArray&&) = default;

  std::size_t Count() const { return records_.size(); }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Delta() const { return delta_; }
  bool HasStorage() const { return capacity_ != 0; }

  Record& At(std::size_t i) { return records_[i]; }
  const Record& At(std::size_t i) const { return records_[i]; }
  Record Get(std::size_t i) const { return records_[i]; }
  void Put(std::size_t i, Record record) { records_[i] = std::move(record); }

  // Inserts `record` before record i; i = Count() appends.
  void AtInsert(std::size_t i, Record record) {
    while (Count() >= capacity_) SetCapacity(capacity_ + delta_);
    Guarded([&] { records_.insert(records_.begin() + i, std::move(record)); });
  }

  void Append(Record record) { AtInsert(Count(), std::move(record)); }

  void AtDelete(std::size_t i) {
    records_.erase(records_.begin() + i);
    if (Count() == 0 || Count() + delta_ < capacity_) SetCapacity(Count());
  }

  // Iteration: a loop starts with cursor 0 and runs while Next returns true. After the last
  // record the cursor is reset to 0, so the same cursor can start a new loop.
  bool Next(std::size_t& cursor, Record*& record) {
    if (cursor >= Count()) {
      cursor = 0;
      return false;
    }
    record = &records_[cursor++];
    return true;
  }

  void Clear() {
    records_.clear();
    SetCapacity(0);
  }

  void SetCapacity(std::size_t n) {
    if (n < Count()) n = Count();
    if (n == capacity_) return;
    if (n == 0) {
      std::vector<Record>().swap(records_);
    } else {
      Guarded([&] {
        std::vector<Record> resized;
        resized.reserve(n);
        for (auto& record : records_) resized.push_back(std::move(record));
        records_.swap(resized);
      });
    }
    capacity_ = n;
  }

  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

 private:
  // Out of memory while growing is the run-time error 214.
  template <typename Action>
  static void Guarded(Action action) {
    try {
      action();
    } catch (const std::bad_alloc&) {
      throw RuntimeFailure(kArrayCannotGrow);
    } catch (const std::length_error&) {
      throw RuntimeFailure(kArrayCannotGrow);
    }
  }

  std::vector<Record> records_;
  std::size_t capacity_ = 0;
  std::size_t delta_;
};

// A record array held in the order of `Compare`. Equal keys are allowed: a new record goes
// right after the equal one that `Search` finds.
template <typename Record>
class SortedRecordArray : public RecordArray<Record> {
 public:
  using RecordArray<Record>::RecordArray;

  // Negative, zero or positive as a is before, equal to or after b.
  virtual int Compare(const Record& a, const Record& b) const = 0;

  // Finds `key` by bisection. A key at or after the last record is answered with one comparison,
  // so appending in order is cheap. When not found, `index` is where the key belongs.
  bool Search(const Record& key, std::size_t& index) const {
    const std::size_t count = this->Count();
    if (count == 0) {
      index = 0;
      return false;
    }
    const int last = Compare(key, this->At(count - 1));
    if (last >= 0) {
      index = last > 0 ? count : count - 1;
      return last == 0;
    }
    std::size_t lo = 0;
    std::size_t hi = count - 1;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const int c = Compare(this->At(mid), key);
      if (c > 0) {
        hi = mid;
      } else if (c < 0) {
        lo = mid + 1;
      } else {
        index = mid;
        return true;
      }
    }
    index = lo;
    return false;
  }

  std::size_t InsertSorted(Record record) {
    std::size_t index = 0;
    if (Search(record, index)) ++index;
    this->AtInsert(index, std::move(record));
    return index;
  }
};

}  // namespace common
