#include "kolt/graph/emitter.h"

#include <cstring>
#include <stdexcept>

namespace kolt {

void Emitter::Misuse(const char* what) {
  throw std::logic_error(std::string("emitter: ") + what);
}

void Emitter::Clear() {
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

bool Emitter::SameAsPrevious() const {
  return operations_.size() == previous_.size() &&
         (operations_.empty() || std::memcmp(operations_.data(), previous_.data(),
                                             operations_.size() * sizeof(Operation)) == 0);
}

void Emitter::CheckLabel(Label label) const {
  if (label.id >= labelBound_.size()) Misuse("unknown label");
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

void Emitter::AddToMemory64(Memory memory, Operand source) {
  AddToMemory(memory, source);
  operations_.back().op = Op::AddToMemory64;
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
  return Label{static_cast<std::uint32_t>(labelBound_.size() - 1)};
}

void Emitter::Bind(Label label) {
  CheckLabel(label);
  if (labelBound_[label.id]) Misuse("label bound twice");
  labelBound_[label.id] = true;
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
