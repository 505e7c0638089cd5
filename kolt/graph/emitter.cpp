#include "kolt/graph/emitter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kolt {

void Emitter::Misuse(const char* what) {
  throw std::logic_error(std::string("emitter: ") + what);
}

void Emitter::Clear() {
  previous_.swap(operations_);
  ++streams_;
  Restart();
}

void Emitter::Restart() {
  operations_.clear();
  labelBound_.clear();
  depth_ = 0;
  maxDepth_ = 0;
  compareOpen_ = false;
  openTotals_ = 0;
  unbound_ = 0;
  lowestLabel_ = UINT32_MAX;
  owners_.clear();
  ownerStack_.clear();
}

bool Emitter::SameAsPrevious() const {
  return operations_.size() == previous_.size() &&
         (operations_.empty() || std::memcmp(operations_.data(), previous_.data(),
                                             operations_.size() * sizeof(Operation)) == 0);
}

void Emitter::CheckLabel(Label label) {
  if (label.id >= labelBound_.size()) Misuse("unknown label");
  if (label.id < lowestLabel_) lowestLabel_ = label.id;
}

SpanStart Emitter::BeginSpan() {
  SpanStart start;
  start.operations = static_cast<std::uint32_t>(operations_.size());
  start.labels = static_cast<std::uint32_t>(labelBound_.size());
  start.unbound = unbound_;
  start.lowestLabel = lowestLabel_;
  start.depth = depth_;
  start.maxDepth = maxDepth_;
  start.openTotals = openTotals_;
  start.compareOpen = compareOpen_;
  maxDepth_ = depth_;
  lowestLabel_ = UINT32_MAX;
  return start;
}

bool Emitter::EndSpan(const SpanStart& start, EmittedSpan& span) {
  span.begin = start.operations;
  span.end = static_cast<std::uint32_t>(operations_.size());
  span.labelBegin = start.labels;
  span.labelCount = static_cast<std::uint32_t>(labelBound_.size()) - start.labels;
  span.deepest = maxDepth_ - start.depth;
  span.depthChange = depth_ - start.depth;
  span.openTotals = start.openTotals;
  span.totalsChange = openTotals_ - start.openTotals;
  const bool copyable = !start.compareOpen && !compareOpen_ && unbound_ == start.unbound &&
                        (lowestLabel_ == UINT32_MAX || lowestLabel_ >= start.labels);
  maxDepth_ = std::max(maxDepth_, start.maxDepth);
  lowestLabel_ = std::min(lowestLabel_, start.lowestLabel);
  return copyable;
}

void Emitter::Splice(const EmittedSpan& span) {
  const std::uint32_t shift = static_cast<std::uint32_t>(labelBound_.size()) - span.labelBegin;
  const std::size_t at = operations_.size();
  operations_.insert(operations_.end(), previous_.begin() + span.begin,
                     previous_.begin() + span.end);
  if (span.labelCount != 0) {
    for (std::size_t i = at; i < operations_.size(); ++i) {
      Operation& operation = operations_[i];
      if (operation.op == Op::Bind || operation.op == Op::Jump || operation.op == Op::JumpIf) {
        operation.label += shift;
      }
    }
    labelBound_.resize(labelBound_.size() + span.labelCount, true);
  }
  maxDepth_ = std::max(maxDepth_, depth_ + span.deepest);
  depth_ += span.depthChange;
  openTotals_ += span.totalsChange;
}

void Emitter::Subtract(Reg target, Operand source) {
  Arithmetic(Op::Subtract, target, source);
}
void Emitter::And(Reg target, Operand source) {
  Arithmetic(Op::And, target, source);
}
void Emitter::Or(Reg target, Operand source) {
  Arithmetic(Op::Or, target, source);
}
void Emitter::Xor(Reg target, Operand source) {
  Arithmetic(Op::Xor, target, source);
}

void Emitter::AddToMemory(Memory memory, Operand source) {
  CheckMemory(memory);
  if (source.IsMemory()) Misuse("AddToMemory takes a register or an immediate");
  Operation& operation = Append(Op::AddToMemory);
  operation.memory = memory;
  operation.source = source;
}

void Emitter::AddToMemory48(Memory memory, Operand source) {
  AddToMemory(memory, source);
  operations_.back().op = Op::AddToMemory48;
}

void Emitter::Shift(Op op, int count, Reg target) {
  CheckWritable(target);
  if (count < 0 || count > 31) Misuse("shift count out of range");
  Operation& operation = Append(op);
  operation.target = target;
  operation.count = static_cast<std::uint8_t>(count);
}

void Emitter::ShiftLeft(int count, Reg target) {
  Shift(Op::ShiftLeft, count, target);
}
void Emitter::ShiftRightArithmetic(int count, Reg target) {
  Shift(Op::ShiftRightArithmetic, count, target);
}
void Emitter::ShiftRightLogical(int count, Reg target) {
  Shift(Op::ShiftRightLogical, count, target);
}

void Emitter::Negate(Reg target) {
  Unary(Op::Negate, target);
}
void Emitter::Complement(Reg target) {
  Unary(Op::Complement, target);
}
void Emitter::SignExtend8(Reg target) {
  Unary(Op::SignExtend8, target);
}
void Emitter::SignExtend16(Reg target) {
  Unary(Op::SignExtend16, target);
}
void Emitter::Clip16(Reg target) {
  Unary(Op::Clip16, target);
}

void Emitter::StartTotal() {
  if (openTotals_ > 0) Push(T);
  ++openTotals_;
  Load(T, R(A));
}

void Emitter::EndTotal() {
  if (openTotals_ == 0) Misuse("no running total to end");
  Add(A, R(T));
  --openTotals_;
  if (openTotals_ > 0) Pop(T);
}

void Emitter::Compare(Reg left, Operand right) {
  if (right.IsMemory()) {
    CheckMemory(right.memory);
    if (right.width != Width::Int32) Misuse("Compare reads 32-bit memory only");
  }
  Operation& operation = Append(Op::Compare);
  operation.target = left;
  operation.source = right;
  compareOpen_ = true;
}

Label Emitter::NewLabel() {
  labelBound_.push_back(false);
  ++unbound_;
  return Label{static_cast<std::uint32_t>(labelBound_.size() - 1)};
}

void Emitter::Bind(Label label) {
  CheckLabel(label);
  if (labelBound_[label.id]) Misuse("label bound twice");
  labelBound_[label.id] = true;
  --unbound_;
  Operation& operation = Append(Op::Bind);
  operation.label = label.id;
}

void Emitter::Jump(Label label) {
  CheckLabel(label);
  Operation& operation = Append(Op::Jump);
  operation.label = label.id;
}

void Emitter::JumpIf(Condition condition, Label label) {
  CheckLabel(label);
  if (!compareOpen_) Misuse("JumpIf without a Compare");
  Operation& operation = Append(Op::JumpIf);
  operation.condition = condition;
  operation.label = label.id;
  compareOpen_ = false;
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
  owners.resize(operations_.size(), ownerStack_.empty() ? nullptr : ownerStack_.back());
  return owners;
}

}  // namespace kolt
