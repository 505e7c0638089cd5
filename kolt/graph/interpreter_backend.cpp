/*
 * Executes an Emitter's operation stream by interpretation. Build decodes the operations into flat
 * instructions, turns labels into positions and copies the event table; it has to come before Run,
 * which throws on an empty table. Run walks that table, which alternates writes into the state
 * area with counts of passes, and calls RunBody once for each pass. One Machine lasts for a whole
 * Run, so registers and the external base carry over between passes. Memory operands are resolved
 * by Machine::At, which throws when an access leaves its area.
 */
#include "kolt/graph/interpreter_backend.h"

#include <cstring>
#include <stdexcept>

namespace kolt {

namespace {

// Marks a memory operand without an index register; Machine::At then uses the displacement alone.
constexpr std::uint8_t kNoIndex = 0xFF;

// Decoded operation codes: each names the operation and the kind of its source, so that the
// execution loop makes one dispatch per operation.
enum Code : std::uint8_t {
  // The order matters: in the load and arithmetic families, Decode adds 0, 1 or 2 to the immediate
  // code, so kAddImmediate + 2 must be kAddMemory. The store and add-to-memory codes are chosen by
  // name and do not depend on it.
  kLoadImmediate,
  kLoadRegister,
  kLoadMemory,
  kStoreRegister,
  kStoreImmediate,
  kAddImmediate,
  kAddRegister,
  kAddMemory,
  kSubtractImmediate,
  kSubtractRegister,
  kSubtractMemory,
  kAndImmediate,
  kAndRegister,
  kAndMemory,
  kOrImmediate,
  kOrRegister,
  kOrMemory,
  kXorImmediate,
  kXorRegister,
  kXorMemory,
  kAddToMemoryImmediate,
  kAddToMemoryRegister,
  kAddToMemory64Immediate,
  kAddToMemory64Register,
  kShiftLeft,
  kShiftRightArithmetic,
  kShiftRightLogical,
  kNegate,
  kComplement,
  kSignExtend8,
  kSignExtend16,
  kMultiplyImmediate,
  kMultiplyRegister,
  kMultiplyMemory,
  kClip16,
  kPush,
  kPop,
  kCompareImmediate,
  kCompareRegister,
  kCompareMemory,
  kJumpIf,
  kJump,
  kNothing,
  kLoadExternalBase,
  kAdvanceSampleIndex,
};

// The first of three codes (immediate, register, memory) for each arithmetic operation.
Code SourceFamily(Op op) {
  switch (op) {
    case Op::Add:
      return kAddImmediate;
    case Op::Subtract:
      return kSubtractImmediate;
    case Op::And:
      return kAndImmediate;
    case Op::Or:
      return kOrImmediate;
    case Op::Xor:
      return kXorImmediate;
    case Op::MultiplyShift:
      return kMultiplyImmediate;
    case Op::Compare:
      return kCompareImmediate;
    // Decode calls this only for the operations listed above, so the default does not choose a
    // code for them.
    default:
      return kLoadImmediate;
  }
}

// The distance from a family's immediate code; it has to match the order immediate, register,
// memory in Code.
int SourceKindOffset(const Operand& source) {
  switch (source.kind) {
    case Operand::Kind::Immediate:
      return 0;
    case Operand::Kind::Register:
      return 1;
    case Operand::Kind::Memory:
      return 2;
  }
  return 0;
}

void DecodeMemory(const Memory& memory, InterpreterBackend::Instruction& instruction) {
  instruction.base = static_cast<std::uint8_t>(memory.base);
  instruction.index = memory.indexed ? static_cast<std::uint8_t>(memory.index) : kNoIndex;
  instruction.scale = memory.scale;
  instruction.displacement = memory.displacement;
}

void DecodeSource(const Operand& source, InterpreterBackend::Instruction& instruction) {
  // The immediate and the register are copied whatever the kind of source; the instruction code
  // decides which of them is read.
  instruction.immediate = source.immediate;
  instruction.source = static_cast<std::uint8_t>(source.reg);
  if (source.IsMemory()) {
    DecodeMemory(source.memory, instruction);
    // Only a memory source sets the width here; a store sets it from the operation instead.
    instruction.width = static_cast<std::uint8_t>(source.width);
  }
}

InterpreterBackend::Instruction Decode(const Operation& operation) {
  InterpreterBackend::Instruction instruction;
  instruction.target = static_cast<std::uint8_t>(operation.target);
  // The shift count of the shift and multiply codes. A conditional jump reuses the field for its
  // condition.
  instruction.extra = operation.count;
  const int kind = SourceKindOffset(operation.source);
  switch (operation.op) {
    case Op::Load:
      instruction.code = static_cast<std::uint8_t>(kLoadImmediate + kind);
      DecodeSource(operation.source, instruction);
      break;
    case Op::Store:
      instruction.code = operation.source.IsImmediate() ? kStoreImmediate : kStoreRegister;
      DecodeSource(operation.source, instruction);
      // Comes after DecodeSource because both can fill the same memory fields, and a store needs
      // those of its destination.
      DecodeMemory(operation.memory, instruction);
      instruction.width = static_cast<std::uint8_t>(operation.width);
      break;
    case Op::Add:
    case Op::Subtract:
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::MultiplyShift:
    case Op::Compare:
      instruction.code = static_cast<std::uint8_t>(SourceFamily(operation.op) + kind);
      DecodeSource(operation.source, instruction);
      break;
    case Op::AddToMemory:
    case Op::AddToMemory64: {
      // No width is decoded for these codes, since execution uses 4 bytes, or 8 for the wide form.
      const bool wide = operation.op == Op::AddToMemory64;
      const bool immediate = operation.source.IsImmediate();
      instruction.code = wide ? (immediate ? kAddToMemory64Immediate : kAddToMemory64Register)
                              : (immediate ? kAddToMemoryImmediate : kAddToMemoryRegister);
      DecodeSource(operation.source, instruction);
      DecodeMemory(operation.memory, instruction);
      break;
    }
    case Op::ShiftLeft:
      instruction.code = kShiftLeft;
      break;
    case Op::ShiftRightArithmetic:
      instruction.code = kShiftRightArithmetic;
      break;
    case Op::ShiftRightLogical:
      instruction.code = kShiftRightLogical;
      break;
    case Op::Negate:
      instruction.code = kNegate;
      break;
    case Op::Complement:
      instruction.code = kComplement;
      break;
    case Op::SignExtend8:
      instruction.code = kSignExtend8;
      break;
    case Op::SignExtend16:
      instruction.code = kSignExtend16;
      break;
    case Op::Clip16:
      instruction.code = kClip16;
      break;
    case Op::Push:
      instruction.code = kPush;
      break;
    case Op::Pop:
      instruction.code = kPop;
      break;
    case Op::JumpIf:
      instruction.code = kJumpIf;
      instruction.extra = static_cast<std::uint8_t>(operation.condition);
      // Still a label number at this point; Build replaces it with a position once all labels are
      // known.
      instruction.jump = operation.label;
      break;
    case Op::Jump:
      instruction.code = kJump;
      instruction.jump = operation.label;
      break;
    case Op::Bind:
      instruction.code = kNothing;
      break;
    case Op::LoadExternalBase:
      instruction.code = kLoadExternalBase;
      // The operand names the place where the pointer is stored, not the memory it points to.
      DecodeMemory(operation.memory, instruction);
      break;
    case Op::AdvanceSampleIndex:
      instruction.code = kAdvanceSampleIndex;
      break;
  }
  return instruction;
}

// Less and Greater compare as signed, Below and Above as unsigned: for 0xFFFFFFFF and 1, Less
// holds because -1 < 1, while Below does not.
bool ConditionHolds(std::uint8_t condition, std::uint32_t left, std::uint32_t right) {
  const auto signedLeft = static_cast<std::int32_t>(left);
  const auto signedRight = static_cast<std::int32_t>(right);
  switch (static_cast<Condition>(condition)) {
    case Condition::Equal:
      return left == right;
    case Condition::NotEqual:
      return left != right;
    case Condition::Less:
      return signedLeft < signedRight;
    case Condition::LessEqual:
      return signedLeft <= signedRight;
    case Condition::Greater:
      return signedLeft > signedRight;
    case Condition::GreaterEqual:
      return signedLeft >= signedRight;
    case Condition::Below:
      return left < right;
    case Condition::BelowEqual:
      return left <= right;
    case Condition::Above:
      return left > right;
    case Condition::AboveEqual:
      return left >= right;
  }
  return false;
}

// Widens the value to a full register: the byte 0xFF becomes 0xFFFFFFFF as Int8 and 255 as UInt8.
// The copies through memcpy allow addresses that are not aligned.
std::uint32_t ReadWidth(const std::uint8_t* p, std::uint8_t width) {
  switch (static_cast<Width>(width)) {
    case Width::Int8:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*p)));
    case Width::UInt8:
      return *p;
    case Width::Int16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    }
    case Width::UInt16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case Width::Int32: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  return 0;
}

std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Write32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

std::int32_t Clip(std::int32_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

}  // namespace

// The state of one Run. The base and size arrays are indexed by Base, and an area of size 0
// rejects every access of one byte or more.
struct InterpreterBackend::Machine {
  std::uint32_t reg[kRegisterCount] = {};
  std::uint8_t* base[3] = {};
  std::size_t size[3] = {};
  std::vector<std::uint32_t> stack;
  // The index of the next free stack entry.
  std::size_t stackTop = 0;
  // The operands of the last comparison are kept instead of flags, so changing the compared
  // register before the jump does not alter the outcome.
  std::uint32_t compareLeft = 0;
  std::uint32_t compareRight = 0;

  // The address of `bytes` bytes of an instruction's memory operand.
  std::uint8_t* At(const Instruction& instruction, std::size_t bytes) {
    // Computed in 64 bits so that large indexes do not wrap. Index 10 with scale 4 and
    // displacement 8 gives offset 48, and a 4-byte access there needs an area of at least 52
    // bytes.
    std::int64_t offset = instruction.displacement;
    if (instruction.index != kNoIndex) {
      // The register is taken as unsigned: 0xFFFFFFFF means 4294967295 here, not -1.
      offset += static_cast<std::int64_t>(reg[instruction.index]) * instruction.scale;
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) + bytes > size[instruction.base]) {
      throw std::out_of_range("block routine: memory access outside its area");
    }
    return base[instruction.base] + offset;
  }
};

void InterpreterBackend::Build(const Emitter& emitter,
                               const std::vector<std::uint8_t>& eventTable) {
  emitter.Finish();
  const std::vector<Operation>& operations = emitter.Operations();
  std::vector<std::uint32_t> labelPosition(emitter.LabelCount(), 0);
  // Index 0 is a placeholder that never runs, so that every target has an index before it: a
  // jump sets the program counter there and the loop's step moves it on to the target, also for
  // a loop that begins the stream.
  program_.assign(1, Instruction());
  program_.reserve(operations.size() + 1);
  for (const Operation& operation : operations) {
    if (operation.op == Op::Bind) {
      // A label takes no instruction; it names the index of the next one. A label at the end of
      // the stream gets the program's size, and a jump to it ends the pass.
      labelPosition[operation.label] = static_cast<std::uint32_t>(program_.size());
      continue;
    }
    program_.push_back(Decode(operation));
  }
  // A second pass is needed because a forward jump is decoded before its label has a position. A
  // label at the start has position 1, so its jump holds 0.
  for (Instruction& instruction : program_) {
    if (instruction.code == kJumpIf || instruction.code == kJump) {
      instruction.jump = labelPosition[instruction.jump] - 1;
    }
  }
  eventTable_ = eventTable;
  stackDepth_ = emitter.MaxStackDepth();
}

std::size_t InterpreterBackend::CodeSize() const {
  // Leaves out the placeholder at index 0.
  const std::size_t instructions = program_.empty() ? 0 : program_.size() - 1;
  return instructions * sizeof(Instruction) + eventTable_.size();
}

void InterpreterBackend::Run(const RoutineMemory& memory) {
  Machine machine;
  machine.base[static_cast<int>(Base::State)] = memory.state;
  machine.size[static_cast<int>(Base::State)] = memory.stateSize;
  machine.base[static_cast<int>(Base::Sample)] = memory.sample;
  // Without sample memory the size is 0, so an access to it throws instead of using the null base.
  machine.size[static_cast<int>(Base::Sample)] = memory.sample ? memory.sampleSize : 0;
  machine.size[static_cast<int>(Base::External)] = 0;
  // Sized once from the depth that Build took from the emitter, because kPush does not grow the
  // stack.
  machine.stack.resize(static_cast<std::size_t>(stackDepth_));

  std::size_t pointer = 0;
  auto tableDword = [&](std::size_t at) {
    if (at + 4 > eventTable_.size()) throw std::out_of_range("block routine: event table");
    return Read32(eventTable_.data() + at);
  };
  for (;;) {
    // A write takes 6 bytes: a 4-byte state address and a 2-byte value. Address 0 ends the writes,
    // so the table cannot express a write to state offset 0.
    while (std::uint32_t address = tableDword(pointer)) {
      std::uint16_t value;
      if (pointer + 6 > eventTable_.size() || address + 2 > memory.stateSize) {
        throw std::out_of_range("block routine: event write");
      }
      std::memcpy(&value, eventTable_.data() + pointer + 4, 2);
      std::memcpy(memory.state + address, &value, 2);
      pointer += 6;
    }
    // The pass count follows the zero address. One write and 100 passes take 6 + 4 + 4 = 14 bytes,
    // and a zero address with a zero count, 8 more, ends the table.
    const std::uint32_t count = tableDword(pointer + 4);
    // Writes that stand before the final zero count have already been applied here.
    if (count == 0) return;
    pointer += 8;
    for (std::uint32_t i = 0; i < count; ++i) RunBody(machine);
  }
}

void InterpreterBackend::RunBody(Machine& m) const {
  const Instruction* const program = program_.data();
  const std::size_t end = program_.size();
  std::uint32_t* const reg = m.reg;
  // Starts behind the placeholder; running past the last instruction ends the pass.
  for (std::size_t pc = 1; pc < end; ++pc) {
    const Instruction& in = program[pc];
    // Bound for every instruction, so the target must be a valid register number even for codes
    // that do not use it, such as jumps.
    std::uint32_t& target = reg[in.target];
    switch (in.code) {
      case kLoadImmediate:
        target = static_cast<std::uint32_t>(in.immediate);
        break;
      case kLoadRegister:
        target = reg[in.source];
        break;
      case kLoadMemory:
        // At checks exactly the bytes that this width reads, so a narrow load may touch the last
        // byte of an area.
        target =
            ReadWidth(m.At(in, static_cast<std::size_t>(WidthBytes(Width(in.width)))), in.width);
        break;
      case kStoreRegister:
      case kStoreImmediate: {
        const std::uint32_t value =
            in.code == kStoreImmediate ? static_cast<std::uint32_t>(in.immediate) : reg[in.source];
        const auto bytes = static_cast<std::size_t>(WidthBytes(Width(in.width)));
        std::uint8_t* p = m.At(in, bytes);
        // Lays the value out lowest byte first, so that a narrow store keeps the low part: 0x12345
        // stored in 2 bytes writes 0x45, 0x23.
        const std::uint8_t little[4] = {
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        std::memcpy(p, little, bytes);
        break;
      }
      // Register arithmetic is done unsigned, so that overflow wraps modulo 2^32 instead of being
      // undefined; a negative immediate still subtracts as expected.
      case kAddImmediate:
        target += static_cast<std::uint32_t>(in.immediate);
        break;
      case kAddRegister:
        target += reg[in.source];
        break;
      case kAddMemory:
        // Memory operands of arithmetic are read as 4 bytes whatever width was decoded; only loads
        // and stores follow the width.
        target += Read32(m.At(in, 4));
        break;
      case kSubtractImmediate:
        target -= static_cast<std::uint32_t>(in.immediate);
        break;
      case kSubtractRegister:
        target -= reg[in.source];
        break;
      case kSubtractMemory:
        target -= Read32(m.At(in, 4));
        break;
      case kAndImmediate:
        target &= static_cast<std::uint32_t>(in.immediate);
        break;
      case kAndRegister:
        target &= reg[in.source];
        break;
      case kAndMemory:
        target &= Read32(m.At(in, 4));
        break;
      case kOrImmediate:
        target |= static_cast<std::uint32_t>(in.immediate);
        break;
      case kOrRegister:
        target |= reg[in.source];
        break;
      case kOrMemory:
        target |= Read32(m.At(in, 4));
        break;
      case kXorImmediate:
        target ^= static_cast<std::uint32_t>(in.immediate);
        break;
      case kXorRegister:
        target ^= reg[in.source];
        break;
      case kXorMemory:
        target ^= Read32(m.At(in, 4));
        break;
      case kAddToMemoryImmediate:
      case kAddToMemoryRegister: {
        std::uint8_t* p = m.At(in, 4);
        const std::uint32_t add = in.code == kAddToMemoryImmediate
                                      ? static_cast<std::uint32_t>(in.immediate)
                                      : reg[in.source];
        Write32(p, Read32(p) + add);
        break;
      }
      case kAddToMemory64Immediate:
      case kAddToMemory64Register: {
        std::uint8_t* p = m.At(in, 8);
        const std::uint32_t add = in.code == kAddToMemory64Immediate
                                      ? static_cast<std::uint32_t>(in.immediate)
                                      : reg[in.source];
        std::uint64_t number = 0;
        std::memcpy(&number, p, 8);
        // The addend is unsigned, so an immediate of -1 adds 4294967295. The carry reaches the
        // upper half: 0xFFFFFFFF plus 1 gives 0x100000000.
        number += add;
        std::memcpy(p, &number, 8);
        break;
      }
      case kShiftLeft:
        // The count of this and the other 32-bit shifts must stay below 32, as larger counts are
        // undefined in C++.
        target <<= in.extra;
        break;
      case kShiftRightArithmetic:
        // Goes through a signed value so that the sign is kept: -8 shifted by 1 gives -4.
        target = static_cast<std::uint32_t>(static_cast<std::int32_t>(target) >> in.extra);
        break;
      case kShiftRightLogical:
        target >>= in.extra;
        break;
      case kNegate:
        // Unsigned subtraction lets 0x80000000 negate to itself without signed overflow.
        target = 0u - target;
        break;
      case kComplement:
        target = ~target;
        break;
      case kSignExtend8:
        target = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(static_cast<std::int8_t>(target & 0xFF)));
        break;
      case kSignExtend16:
        target = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(static_cast<std::int16_t>(target & 0xFFFF)));
        break;
      case kMultiplyImmediate:
      case kMultiplyRegister:
      case kMultiplyMemory: {
        std::uint32_t factor;
        if (in.code == kMultiplyImmediate) {
          factor = static_cast<std::uint32_t>(in.immediate);
        } else if (in.code == kMultiplyRegister) {
          factor = reg[in.source];
        } else {
          factor = Read32(m.At(in, 4));
        }
        // The signed product keeps all 64 bits until after the shift: 98304 × 32768 shifted by 16
        // gives 49152, though the product itself does not fit in 32 bits. The result is then cut
        // to its low 32 bits.
        const std::int64_t product = static_cast<std::int64_t>(static_cast<std::int32_t>(target)) *
                                     static_cast<std::int32_t>(factor);
        target = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product >> in.extra));
        break;
      }
      case kClip16:
        target = static_cast<std::uint32_t>(Clip(static_cast<std::int32_t>(target)));
        break;
      case kPush:
        // Push and pop do no bounds check, so the stream must balance them and stay within the
        // depth the stack was sized for.
        m.stack[m.stackTop++] = target;
        break;
      case kPop:
        target = m.stack[--m.stackTop];
        break;
      case kCompareImmediate:
        m.compareLeft = target;
        m.compareRight = static_cast<std::uint32_t>(in.immediate);
        break;
      case kCompareRegister:
        m.compareLeft = target;
        m.compareRight = reg[in.source];
        break;
      case kCompareMemory:
        m.compareLeft = target;
        m.compareRight = Read32(m.At(in, 4));
        break;
      case kJumpIf:
        // The position is one before the target, and the loop's increment completes the jump.
        if (ConditionHolds(in.extra, m.compareLeft, m.compareRight)) pc = in.jump;
        break;
      case kJump:
        pc = in.jump;
        break;
      case kNothing:
        break;
      case kLoadExternalBase: {
        std::uint8_t* external;
        // Reads a whole host pointer out of memory, so the stored field must be as wide as a
        // pointer on this platform.
        std::memcpy(&external, m.At(in, sizeof external), sizeof external);
        m.base[static_cast<int>(Base::External)] = external;
        // The length of external memory is not known, so the limit is practically open and only
        // negative offsets are caught. A null pointer gets size 0, which makes accesses through it
        // throw.
        m.size[static_cast<int>(Base::External)] = external ? SIZE_MAX / 2 : 0;
        break;
      }
      case kAdvanceSampleIndex:
        // Only the register changes; the following pass sees the new index because the Machine is
        // kept.
        ++reg[static_cast<int>(Reg::SampleIndex)];
        break;
    }
  }
}

}  // namespace kolt
