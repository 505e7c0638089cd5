#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kolt {

// The registers of the block routine's machine model. Every node leaves its value in the
// Accumulator; Partner is the second operand; Address holds ring, table and playback indices;
// SampleIndex counts the samples of the block (it is only read by nodes, and advanced once per
// sample by AdvanceSampleIndex); Total keeps the running total of a sum while its terms are
// computed. All registers are 32 bits wide.
enum class Reg : std::uint8_t { Accumulator, Partner, Address, SampleIndex, Total };
inline constexpr int kRegisterCount = 5;

// The memory areas the routine addresses. State is the StateMemory (small per-node slots),
// Sample the SampleMemory (bulk data, 32-bit offsets), External a per-node area outside both
// (a device's buffer ring), whose address a node loads from a state slot with LoadExternalBase.
enum class Base : std::uint8_t { State, Sample, External };

// The width of a memory access; loads extend to 32 bits as the name says, stores keep the low
// bits of the value.
enum class Width : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32 };

// 1, 1, 2, 2 and 4; inline, since the backends and the loop's analyses ask for every access.
inline int WidthBytes(Width width) {
  constexpr std::uint8_t kBytes[] = {1, 1, 2, 2, 4};
  return kBytes[static_cast<std::size_t>(width)];
}

// Conditions of JumpIf, testing the last Compare (left against right): signed and unsigned.
enum class Condition : std::uint8_t {
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Below,
  BelowEqual,
  Above,
  AboveEqual,
};

// base + index × scale + displacement, where the index (a register, zero-extended) is optional.
struct Memory {
  Base base = Base::State;
  bool indexed = false;
  Reg index = Reg::Accumulator;
  std::uint8_t scale = 1;  // 1, 2, 4 or 8
  std::int32_t displacement = 0;

  bool operator==(const Memory&) const = default;
};

// An offset into StateMemory. The state stays below 2^31 bytes, so that every offset is a
// displacement of the routine's 32-bit addressing.
using StateOffset = std::uint32_t;

// A state slot: StateMemory at a fixed offset.
inline Memory StateSlot(StateOffset offset) {
  Memory memory;
  memory.base = Base::State;
  memory.displacement = static_cast<std::int32_t>(offset);
  return memory;
}
// SampleMemory (or an External area) at a fixed offset, or at offset + index × scale.
inline Memory SampleAt(std::int32_t offset, Base base = Base::Sample) {
  Memory memory;
  memory.base = base;
  memory.displacement = offset;
  return memory;
}
inline Memory SampleAt(std::int32_t offset, Reg index, int scale, Base base = Base::Sample) {
  Memory memory = SampleAt(offset, base);
  memory.indexed = true;
  memory.index = index;
  memory.scale = static_cast<std::uint8_t>(scale);
  return memory;
}

// The source of an operation: an immediate, a register, or memory read with a width.
struct Operand {
  enum class Kind : std::uint8_t { Immediate, Register, Memory };

  Kind kind = Kind::Immediate;
  Reg reg = Reg::Accumulator;
  Width width = Width::Int32;
  std::uint8_t reserved = 0;  // fills the gap, so that operands compare as bytes
  std::int32_t immediate = 0;
  kolt::Memory memory;

  // Defined inline below: nodes make operands for almost every operation they emit.
  static Operand Immediate(std::int32_t value);
  static Operand Register(Reg reg);
  static Operand At(kolt::Memory memory, Width width = Width::Int32);
  static Operand Slot(StateOffset offset, Width width = Width::Int32);

  bool IsImmediate() const { return kind == Kind::Immediate; }
  bool IsRegister() const { return kind == Kind::Register; }
  bool IsMemory() const { return kind == Kind::Memory; }
  bool operator==(const Operand&) const = default;
};

inline Operand Operand::Immediate(std::int32_t value) {
  Operand operand;
  operand.kind = Kind::Immediate;
  operand.immediate = value;
  return operand;
}

inline Operand Operand::Register(Reg reg) {
  Operand operand;
  operand.kind = Kind::Register;
  operand.reg = reg;
  return operand;
}

inline Operand Operand::At(kolt::Memory memory, Width width) {
  Operand operand;
  operand.kind = Kind::Memory;
  operand.memory = memory;
  operand.width = width;
  return operand;
}

inline Operand Operand::Slot(StateOffset offset, Width width) {
  return At(StateSlot(offset), width);
}

// The operations of the block routine. Each one reads or writes only what its description
// names; arithmetic wraps modulo 2^32.
enum class Op : std::uint8_t {
  Load,                  // target := source (memory extended as its width says)
  Store,                 // memory := source (a register or an immediate), width bytes
  Add,                   // target += source
  Subtract,              // target -= source
  And,                   // target &= source
  Or,                    // target |= source
  Xor,                   // target ^= source
  AddToMemory,           // 32-bit memory += source (an immediate or a register)
  AddToMemory64,         // the 64-bit little-endian number at memory += source, taken unsigned
  ShiftLeft,             // target <<= count
  ShiftRightArithmetic,  // target >>= count, copying the sign
  ShiftRightLogical,     // target >>= count, filling with zeros
  Negate,                // target := -target
  Complement,            // target := ~target
  SignExtend8,           // target := its low 8 bits, sign-extended
  SignExtend16,          // target := its low 16 bits, sign-extended
  MultiplyShift,         // target := bits count .. count+31 of the 64-bit product target × source
  Clip16,                // target := target limited to -32768 .. 32767
  Push,                  // push target on the routine's stack
  Pop,                   // target := the value popped
  Compare,               // compare target with source, for the next JumpIf
  JumpIf,                // jump to label when the condition holds for the last Compare
  Jump,                  // jump to label
  Bind,                  // the label's position
  LoadExternalBase,      // External := the 8-byte address in the state slot memory
  AdvanceSampleIndex,    // SampleIndex += 1
};

// One operation of the stream. Only the fields the operation uses are meaningful.
struct Operation {
  Op op = Op::Load;
  Reg target = Reg::Accumulator;
  Condition condition = Condition::Equal;
  std::uint8_t count = 0;      // shift count, or the shift of MultiplyShift
  std::uint32_t label = 0;     // JumpIf, Jump, Bind
  Width width = Width::Int32;  // Store
  Memory memory;               // Store, AddToMemory, AddToMemory64, LoadExternalBase
  Operand source;

  bool operator==(const Operation&) const = default;
};

// Whether the operation is a jump or a label, which ends any stretch of straight-line code.
inline bool IsControl(Op op) {
  return op == Op::Jump || op == Op::JumpIf || op == Op::Bind;
}

// Whether the operation reads its target register: the arithmetic and unary operations,
// Compare and Push.
inline bool ReadsTarget(Op op) {
  switch (op) {
    case Op::Load:
    case Op::Store:
    case Op::Pop:
    case Op::JumpIf:
    case Op::Jump:
    case Op::Bind:
    case Op::LoadExternalBase:
    case Op::AdvanceSampleIndex:
    case Op::AddToMemory:
    case Op::AddToMemory64:
      return false;
    default:
      return true;
  }
}

// Whether the operation writes its target register: Load, Pop and those that read it, but
// Compare and Push. (LoadExternalBase and AdvanceSampleIndex write registers of their own,
// not their target.)
inline bool WritesTarget(Op op) {
  if (op == Op::Push || op == Op::Compare) return false;
  return op == Op::Load || op == Op::Pop || ReadsTarget(op);
}

// Whether the operation's `memory` field is an address it uses.
inline bool UsesMemoryField(Op op) {
  return op == Op::Store || op == Op::AddToMemory || op == Op::AddToMemory64 ||
         op == Op::LoadExternalBase;
}

// The bytes the operation touches at its `memory` field, where it uses it.
inline int MemoryFieldBytes(const Operation& operation) {
  switch (operation.op) {
    case Op::Store:
      return WidthBytes(operation.width);
    case Op::AddToMemory:
      return 4;
    default:  // AddToMemory64, LoadExternalBase
      return 8;
  }
}

// The bytes a memory source is read as: a Load's width; 4 for the other operations.
inline int SourceBytes(const Operation& operation) {
  return operation.op == Op::Load ? WidthBytes(operation.source.width) : 4;
}

// One line of text for an operation, as tests and listings show it, e.g. "Load A, [S+12]".
std::string Describe(const Operation& operation);

}  // namespace kolt
