#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/graph/operation.h"

namespace kolt {

class SignalNode;

// A jump target inside one node's sequence: made by NewLabel, bound once by Bind; jumps to it
// may come before or after the Bind.
struct Label {
  std::uint32_t id = 0;
};

// Records the operation stream of one block's per-sample code. Nodes call the named operations
// below, which say what they compute; a backend later turns the stream into machine code or
// interprets it. The emitter checks that the stream is well formed (shift counts, widths,
// writable registers, balanced pushes, bound labels, nothing but loads between a Compare and
// its JumpIf) and throws std::logic_error at the first misuse, which is a fault of the node.
class Emitter {
 public:
  static constexpr Reg A = Reg::Accumulator;
  static constexpr Reg D = Reg::Partner;
  static constexpr Reg B = Reg::Address;
  static constexpr Reg I = Reg::SampleIndex;
  static constexpr Reg T = Reg::Total;

  static Operand Imm(std::int32_t value) { return Operand::Immediate(value); }
  static Operand R(Reg reg) { return Operand::Register(reg); }
  static Operand Slot(StateOffset offset) { return Operand::Slot(offset); }

  // Starts a new stream; the last one is kept as the previous stream.
  void Clear();
  // Whether this stream is the same as the previous one, operation for operation.
  bool SameAsPrevious() const;

  void Load(Reg target, Operand source);
  void Store(Memory memory, Width width, Operand source);
  void Add(Reg target, Operand source);
  void Subtract(Reg target, Operand source);
  void And(Reg target, Operand source);
  void Or(Reg target, Operand source);
  void Xor(Reg target, Operand source);
  void AddToMemory(Memory memory, Operand source);
  void AddToMemory64(Memory memory, Operand source);
  void ShiftLeft(int count, Reg target = A);
  void ShiftRightArithmetic(int count, Reg target = A);
  void ShiftRightLogical(int count, Reg target = A);
  void Negate(Reg target = A);
  void Complement(Reg target = A);
  void SignExtend8(Reg target = A);
  void SignExtend16(Reg target = A);
  void MultiplyShift(Operand source, int shift, Reg target = A);
  void Clip16(Reg target = A);
  void Push(Reg source);
  void Pop(Reg target);
  void Compare(Reg left, Operand right);
  Label NewLabel();
  void Bind(Label label);
  void Jump(Label label);
  void JumpIf(Condition condition, Label label);
  void LoadExternalBase(StateOffset slot);
  void AdvanceSampleIndex();

  // The forms the common nodes use, named after what they compute.
  void LoadImmediate(std::int32_t value, Reg target = A) { Load(target, Imm(value)); }
  void LoadSlot(StateOffset slot, Reg target = A) { Load(target, Slot(slot)); }
  void StoreSlot(StateOffset slot, Reg source = A) {
    Store(StateSlot(slot), Width::Int32, R(source));
  }
  void AddImmediate(std::int32_t value, Reg target = A) { Add(target, Imm(value)); }
  void AddSlot(StateOffset slot) { Add(A, Slot(slot)); }
  void SubtractSlot(StateOffset slot) { Subtract(A, Slot(slot)); }
  void MultiplyShift15(Operand source) { MultiplyShift(source, 15); }
  void StoreSample16(Memory memory) { Store(memory, Width::Int16, R(A)); }
  void StoreSample8(Memory memory) { Store(memory, Width::Int8, R(A)); }

  // A sum's running total, kept in Total while its terms are computed. StartTotal copies the
  // Accumulator into Total, first saving the total of an enclosing sum on the stack;
  // AddToTotal adds the Accumulator; EndTotal adds Total to the Accumulator and restores the
  // enclosing sum's total.
  void StartTotal();
  void AddToTotal() { Add(T, R(A)); }
  void EndTotal();

  // Checks that the stream is complete: every label bound, the stack balanced, no Compare
  // waiting for its jump, no running total left open.
  void Finish() const;

  const std::vector<Operation>& Operations() const { return operations_; }
  std::size_t LabelCount() const { return labelBound_.size(); }
  // The deepest the routine's stack gets during one sample.
  int MaxStackDepth() const { return maxDepth_; }
  // Describe() of every operation, in order.
  std::vector<std::string> Listing() const;

  // While tracing (for a listing), every operation appended is marked with the innermost node
  // whose emission is under way, as EnterNode and LeaveNode nest; off, they cost one test.
  // Clear keeps the setting and starts a new record.
  void SetTracing(bool on) { tracing_ = on; }
  void EnterNode(const SignalNode* node) {
    if (tracing_) [[unlikely]] {
      SwitchOwner(node);
    }
  }
  void LeaveNode() {
    if (tracing_) [[unlikely]] {
      SwitchOwner(nullptr);
    }
  }
  // The node that emitted each operation (none for those no node emitted); empty unless
  // tracing.
  std::vector<const SignalNode*> OperationOwners() const;

 private:
  Operation& Append(Op op);
  // Makes room for more operations; out of line, so that the appends keep no registers for it.
  [[gnu::noinline]] void Grow();
  void Arithmetic(Op op, Reg target, Operand source);
  void Unary(Op op, Reg target);
  void AddTo(Op op, Memory memory, Operand source);
  void Shift(Op op, int count, Reg target);
  static void CheckWritable(Reg target);
  static void CheckMemory(const Memory& memory);
  void CheckLabel(Label label) const;
  [[noreturn]] static void Misuse(const char* what);
  // Gives the operations appended so far to the current owner, then enters `node`, or leaves
  // the current one when `node` is none.
  void SwitchOwner(const SignalNode* node);

  std::vector<Operation> operations_;
  std::vector<Operation> previous_;
  std::vector<bool> labelBound_;
  int depth_ = 0;
  int maxDepth_ = 0;
  bool compareOpen_ = false;
  int openTotals_ = 0;
  bool tracing_ = false;
  std::vector<const SignalNode*> owners_;
  std::vector<const SignalNode*> ownerStack_;
};

// Marks the operations appended while it lives as emitted by `node`, when the emitter traces.
class NodeEmission {
 public:
  NodeEmission(Emitter& emitter, const SignalNode* node) : emitter_(emitter) {
    emitter.EnterNode(node);
  }
  ~NodeEmission() { emitter_.LeaveNode(); }
  NodeEmission(const NodeEmission&) = delete;
  NodeEmission& operator=(const NodeEmission&) = delete;

 private:
  Emitter& emitter_;
};

// The appends are defined here, so that they are inlined into the nodes' emission code: a
// block's stream has hundreds of them.

// Operations are filled in where they stand in the stream, without a copy.
inline Operation& Emitter::Append(Op op) {
  if (compareOpen_ && op != Op::Load && op != Op::LoadExternalBase && op != Op::JumpIf)
      [[unlikely]] {
    Misuse("only loads may stand between a Compare and its JumpIf");
  }
  if (operations_.size() == operations_.capacity()) [[unlikely]] {
    Grow();
  }
  // There is room now, which the compiler is told, so that the append below has no
  // reallocating path of its own.
  if (operations_.size() == operations_.capacity()) __builtin_unreachable();
  Operation& operation = operations_.emplace_back();
  operation.op = op;
  return operation;
}

inline void Emitter::CheckWritable(Reg target) {
  if (target == Reg::SampleIndex) [[unlikely]] {
    Misuse("SampleIndex changes only by AdvanceSampleIndex");
  }
}

inline void Emitter::CheckMemory(const Memory& memory) {
  if (memory.indexed && memory.scale != 1 && memory.scale != 2 && memory.scale != 4 &&
      memory.scale != 8) [[unlikely]] {
    Misuse("scale must be 1, 2, 4 or 8");
  }
}

inline void Emitter::Load(Reg target, Operand source) {
  CheckWritable(target);
  if (source.IsMemory()) CheckMemory(source.memory);
  Operation& operation = Append(Op::Load);
  operation.target = target;
  operation.source = source;
}

inline void Emitter::Store(Memory memory, Width width, Operand source) {
  CheckMemory(memory);
  if (source.IsMemory()) [[unlikely]] {
    Misuse("a store takes a register or an immediate");
  }
  Operation& operation = Append(Op::Store);
  operation.memory = memory;
  operation.width = width;
  operation.source = source;
}

inline void Emitter::Arithmetic(Op op, Reg target, Operand source) {
  CheckWritable(target);
  if (source.IsMemory()) {
    CheckMemory(source.memory);
    if (source.width != Width::Int32) [[unlikely]] {
      Misuse("arithmetic reads 32-bit memory only");
    }
  }
  Operation& operation = Append(op);
  operation.target = target;
  operation.source = source;
}

inline void Emitter::Add(Reg target, Operand source) {
  Arithmetic(Op::Add, target, source);
}

inline void Emitter::Subtract(Reg target, Operand source) {
  Arithmetic(Op::Subtract, target, source);
}
inline void Emitter::And(Reg target, Operand source) {
  Arithmetic(Op::And, target, source);
}
inline void Emitter::Or(Reg target, Operand source) {
  Arithmetic(Op::Or, target, source);
}
inline void Emitter::Xor(Reg target, Operand source) {
  Arithmetic(Op::Xor, target, source);
}

inline void Emitter::AddTo(Op op, Memory memory, Operand source) {
  CheckMemory(memory);
  if (source.IsMemory()) [[unlikely]] {
    Misuse("AddToMemory takes a register or an immediate");
  }
  Operation& operation = Append(op);
  operation.memory = memory;
  operation.source = source;
}
inline void Emitter::AddToMemory(Memory memory, Operand source) {
  AddTo(Op::AddToMemory, memory, source);
}
inline void Emitter::AddToMemory64(Memory memory, Operand source) {
  AddTo(Op::AddToMemory64, memory, source);
}

inline void Emitter::Shift(Op op, int count, Reg target) {
  CheckWritable(target);
  if (count < 0 || count > 31) [[unlikely]] {
    Misuse("shift count out of range");
  }
  Operation& operation = Append(op);
  operation.target = target;
  operation.count = static_cast<std::uint8_t>(count);
}
inline void Emitter::ShiftLeft(int count, Reg target) {
  Shift(Op::ShiftLeft, count, target);
}
inline void Emitter::ShiftRightArithmetic(int count, Reg target) {
  Shift(Op::ShiftRightArithmetic, count, target);
}
inline void Emitter::ShiftRightLogical(int count, Reg target) {
  Shift(Op::ShiftRightLogical, count, target);
}

inline void Emitter::Unary(Op op, Reg target) {
  CheckWritable(target);
  Operation& operation = Append(op);
  operation.target = target;
}

inline void Emitter::MultiplyShift(Operand source, int shift, Reg target) {
  Arithmetic(Op::MultiplyShift, target, source);
  if (shift < 0 || shift > 31) [[unlikely]] {
    Misuse("product shift out of range");
  }
  operations_.back().count = static_cast<std::uint8_t>(shift);
}

inline void Emitter::Negate(Reg target) {
  Unary(Op::Negate, target);
}
inline void Emitter::Complement(Reg target) {
  Unary(Op::Complement, target);
}
inline void Emitter::SignExtend8(Reg target) {
  Unary(Op::SignExtend8, target);
}
inline void Emitter::SignExtend16(Reg target) {
  Unary(Op::SignExtend16, target);
}
inline void Emitter::Clip16(Reg target) {
  Unary(Op::Clip16, target);
}

inline void Emitter::Compare(Reg left, Operand right) {
  if (right.IsMemory()) {
    CheckMemory(right.memory);
    if (right.width != Width::Int32) [[unlikely]] {
      Misuse("Compare reads 32-bit memory only");
    }
  }
  Operation& operation = Append(Op::Compare);
  operation.target = left;
  operation.source = right;
  compareOpen_ = true;
}

inline Label Emitter::NewLabel() {
  labelBound_.push_back(false);
  return Label{static_cast<std::uint32_t>(labelBound_.size() - 1)};
}

inline void Emitter::CheckLabel(Label label) const {
  if (label.id >= labelBound_.size()) [[unlikely]] {
    Misuse("unknown label");
  }
}

inline void Emitter::Bind(Label label) {
  CheckLabel(label);
  if (labelBound_[label.id]) [[unlikely]] {
    Misuse("label bound twice");
  }
  labelBound_[label.id] = true;
  Operation& operation = Append(Op::Bind);
  operation.label = label.id;
}

inline void Emitter::Jump(Label label) {
  CheckLabel(label);
  Operation& operation = Append(Op::Jump);
  operation.label = label.id;
}

inline void Emitter::JumpIf(Condition condition, Label label) {
  CheckLabel(label);
  if (!compareOpen_) [[unlikely]] {
    Misuse("JumpIf without a Compare");
  }
  Operation& operation = Append(Op::JumpIf);
  operation.condition = condition;
  operation.label = label.id;
  compareOpen_ = false;
}

inline void Emitter::Push(Reg source) {
  Operation& operation = Append(Op::Push);
  operation.target = source;
  ++depth_;
  if (depth_ > maxDepth_) maxDepth_ = depth_;
}

inline void Emitter::Pop(Reg target) {
  CheckWritable(target);
  if (depth_ == 0) [[unlikely]] {
    Misuse("pop from an empty stack");
  }
  Unary(Op::Pop, target);
  --depth_;
}

}  // namespace kolt
