#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kolt/graph/operation.h"

namespace kolt {

// The values a 32-bit register may hold, read as signed: low .. high.
struct ValueRange {
  std::int32_t low = INT32_MIN;
  std::int32_t high = INT32_MAX;

  bool Within(std::int64_t lowest, std::int64_t highest) const {
    return low >= lowest && high <= highest;
  }
  bool operator==(const ValueRange&) const = default;
};

// What an operation finds in its registers: the range of its target and of its register
// source (the whole 32 bits for any other source) before it runs.
struct OperandRanges {
  ValueRange target;
  ValueRange source;
};

// The ranges of the machine model's registers before each operation of a contiguous stretch of
// the stream, nothing being known of any register at its start. One pass forward: a label's
// ranges join those of the forward jumps to it with the fall-through; a label that a later
// jump goes back to knows nothing. An immediate source has its value as its range.
std::vector<OperandRanges> RangesBefore(std::span<const Operation> operations);

}  // namespace kolt
