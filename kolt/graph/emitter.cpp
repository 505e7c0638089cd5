/*
 * Holds the emitter's work on the stream as a whole, beside the inline appends: starting and
 * checking it, nesting running totals, listing it and marking its owners. Clear begins a block's
 * stream, the nodes append to it, and Finish then finds what no single append can see, such as a
 * label left unbound.
 */
#include "kolt/graph/emitter.h"

#include <cstring>
#include <stdexcept>

namespace kolt {

void Emitter::Misuse(const char* what) {
  throw std::logic_error(std::string("emitter: ") + what);
}

void Emitter::Clear() {
  // The swap keeps the last stream for SameAsPrevious and reuses the storage of the one before it.
  previous_.swap(operations_);
  operations_.clear();
  labelBound_.clear();
  depth_ = 0;
  maxDepth_ = 0;
  compareOpen_ = false;
  openTotals_ = 0;
  owners_.clear();
  ownerStack_.clear();
}

void Emitter::Grow() {
  operations_.reserve(operations_.capacity() < 64 ? 128 : 2 * operations_.capacity());
}

bool Emitter::SameAsPrevious() const {
  return operations_.size() == previous_.size() &&
         (operations_.empty() || std::memcmp(operations_.data(), previous_.data(),
                                             operations_.size() * sizeof(Operation)) == 0);
}

void Emitter::StartTotal() {
  if (openTotals_ > 0) Push(T);
  ++openTotals_;
  Load(T, R(A));
}

void Emitter::EndTotal() {
  if (openTotals_ == 0) Misuse("no running total to end");
  // The addition must come before the pop, which overwrites Total with the enclosing sum's.
  Add(A, R(T));
  --openTotals_;
  if (openTotals_ > 0) Pop(T);
}

void Emitter::LoadExternalBase(StateOffset slot) {
  Operation& operation = Append(Op::LoadExternalBase);
  operation.memory = StateSlot(slot);
}

void Emitter::AdvanceSampleIndex() {
  Append(Op::AdvanceSampleIndex);
}

void Emitter::Finish() const {
  if (compareOpen_) Misuse("a Compare has no JumpIf");
  if (depth_ != 0) Misuse("the stack is not balanced");
  if (openTotals_ != 0) Misuse("a running total was never ended");
  for (bool bound : labelBound_) {
    if (!bound) Misuse("a label was never bound");
  }
}

std::vector<std::string> Emitter::Listing() const {
  std::vector<std::string> lines;
  lines.reserve(operations_.size());
  for (const Operation& operation : operations_) lines.push_back(Describe(operation));
  return lines;
}

void Emitter::SwitchOwner(const SignalNode* node) {
  const SignalNode* current = ownerStack_.empty() ? nullptr : ownerStack_.back();
  // Owners are filled in only at a switch: with 3 operations marked and 8 in the stream, entries 3
  // to 7 go to the node current until now.
  owners_.resize(operations_.size(), current);
  if (node != nullptr) {
    ownerStack_.push_back(node);
  } else if (!ownerStack_.empty()) {
    ownerStack_.pop_back();
  }
}

std::vector<const SignalNode*> Emitter::OperationOwners() const {
  if (!tracing_) return {};
  std::vector<const SignalNode*> owners = owners_;
  // Operations since the last switch have no entry yet, so the copy is extended for them.
  owners.resize(operations_.size(), ownerStack_.empty() ? nullptr : ownerStack_.back());
  return owners;
}

}  // namespace kolt
