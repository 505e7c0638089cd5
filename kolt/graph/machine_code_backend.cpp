#include "kolt/graph/machine_code_backend.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "kolt/graph/loop_registers.h"
#include "kolt/graph/value_ranges.h"

namespace kolt {

using namespace x86;

namespace {

// Bytes of traps before the entry, so that nothing before the routine is ever mistaken for
// code or data that belongs to it.
constexpr std::size_t kEntryPadding = 16;
constexpr std::size_t kNoOperation = std::numeric_limits<std::size_t>::max();
constexpr Gpr kScratch = r11;
constexpr Gpr kTablePointer = r12;
constexpr Gpr kStateBase = r13;
constexpr Gpr kSampleBase = r14;
constexpr Gpr kExternalBase = r15;
constexpr Gpr kCounter = rcx;

// The machine register of each model register, in the order of Reg.
constexpr Gpr kModelRegisters[kRegisterCount] = {rax, rdx, rbx, rsi, rdi};

Gpr Map(Reg reg) {
  return kModelRegisters[static_cast<std::size_t>(reg)];
}

Gpr BaseRegister(Base base) {
  switch (base) {
    case Base::State:
      return kStateBase;
    case Base::Sample:
      return kSampleBase;
    case Base::External:
      return kExternalBase;
  }
  return kStateBase;
}

Address Map(const Memory& memory) {
  Address address;
  address.base = BaseRegister(memory.base);
  address.index = memory.indexed ? static_cast<std::uint8_t>(Map(memory.index)) : Address::kNone;
  address.scale = memory.scale;
  address.displacement = memory.displacement;
  return address;
}

Cc Map(Condition condition) {
  switch (condition) {
    case Condition::Equal:
      return kEqual;
    case Condition::NotEqual:
      return kNotEqual;
    case Condition::Less:
      return kLess;
    case Condition::LessEqual:
      return kLessEqual;
    case Condition::Greater:
      return kGreater;
    case Condition::GreaterEqual:
      return kGreaterEqual;
    case Condition::Below:
      return kBelow;
    case Condition::BelowEqual:
      return kBelowEqual;
    case Condition::Above:
      return kAbove;
    case Condition::AboveEqual:
      return kAboveEqual;
  }
  return kEqual;
}

Alu AluOf(Op op) {
  switch (op) {
    case Op::Add:
      return kAdd;
    case Op::Subtract:
      return kSub;
    case Op::And:
      return kAnd;
    case Op::Or:
      return kOr;
    case Op::Xor:
      return kXor;
    default:
      return kCmp;
  }
}

bool IndexedBy(const Memory& memory, Reg reg) {
  return memory.indexed && memory.index == reg;
}

bool Reads(const Operation& operation, Reg reg) {
  const Operand& source = operation.source;
  if (source.IsRegister() && source.reg == reg) return true;
  if (source.IsMemory() && IndexedBy(source.memory, reg)) return true;
  if (IndexedBy(operation.memory, reg)) return true;
  return ReadsTarget(operation.op) && operation.target == reg;
}

bool Writes(const Operation& operation, Reg reg) {
  return WritesTarget(operation.op) && operation.target == reg;
}

// Registers that a sample loop holds besides the machine model's: hot state slots, which the
// translator reads and writes in place of their memory, and the limits of Clip16. They are
// loaded before the loop and the written slots stored after it.
struct LoopRegisters {
  std::vector<HotSlot> slots;
  std::vector<Gpr> slotRegisters;
  bool clipLimits = false;  // 32767 in clipHigh, -32768 in clipLow
  Gpr clipHigh = rax;
  Gpr clipLow = rax;

  bool Uses(Gpr reg) const {
    for (Gpr used : slotRegisters) {
      if (used == reg) return true;
    }
    return clipLimits && (clipHigh == reg || clipLow == reg);
  }
};

// The registers that no part of the routine uses otherwise; RBP is saved by the routine when a
// loop uses it.
constexpr Gpr kLoopRegisterPool[] = {r8, r9, r10, rbp};

// An operand as the machine reads it: an immediate, a register (a model register or the
// register of a hot slot) or memory.
struct Source {
  enum class Kind : std::uint8_t { Immediate, Register, Memory };
  Kind kind = Kind::Immediate;
  std::int32_t immediate = 0;
  Gpr reg = rax;
  Address address;
  Width width = Width::Int32;
};

// Whether the 64-bit product of two values of these ranges fits 32 signed bits, so that a
// 32-bit multiplication gives all of it.
bool ProductFits32(ValueRange a, ValueRange b) {
  const std::int64_t corners[] = {std::int64_t{a.low} * b.low, std::int64_t{a.low} * b.high,
                                  std::int64_t{a.high} * b.low, std::int64_t{a.high} * b.high};
  for (std::int64_t corner : corners) {
    if (corner < INT32_MIN || corner > INT32_MAX) return false;
  }
  return true;
}

// 2^k - 1 for the smallest k whose bits hold every value of a range that is not negative.
std::uint32_t OnesOf(ValueRange range) {
  const int bits = std::bit_width(static_cast<std::uint32_t>(range.high));
  return bits == 0 ? 0 : ~std::uint32_t{0} >> (32 - bits);
}

bool FitsInt8(std::int64_t value) {
  return value >= -128 && value <= 127;
}

// `flags` as `count` cleared flags, and its buffer.
std::uint8_t* Cleared(std::vector<std::uint8_t>& flags, std::size_t count) {
  flags.assign(count, 0);
  return flags.data();
}

// Translates the operations of one stream; the stream's labels are the encoder's, made with the
// translator and bound in place of the Bind operations. Two choices use what comes later in the
// stream, with the same results as the plain forms: a Push whose matching Pop follows without
// anything in between touching the popped register (a product counts as touching the Partner)
// becomes a register move; a product whose Partner is dead afterwards uses the 32 × 32 → 64-bit
// multiplication into EDX:EAX. The optimised lowering adds shorter forms that give the same
// bits: it reads the value ranges of the registers (value_ranges.h) to drop a clip that cannot
// clip and a mask that cannot clear, to multiply in 32 bits where the product fits, and merges
// adjacent shifts and masks; and it keeps the loop's hot slots in their registers.
class Translator {
 public:
  // `elided` is the translator's own while it lives (its contents are replaced). `starts`, when
  // given, receives where the code of every operation starts, then the end. `ranges`, when
  // given, are RangesBefore(operations); else the optimised lowering follows the ranges itself
  // as it goes.
  Translator(Encoder& out, const std::vector<Operation>& operations, std::size_t labels,
             std::vector<std::uint8_t>& elided, std::vector<std::size_t>* starts = nullptr,
             Lowering lowering = Lowering::Optimised,
             const std::vector<OperandRanges>* ranges = nullptr);

  void TranslateAll();
  // Translates operations [begin, end); ranges translated one after another in stream order
  // make the code of TranslateAll, with code of their own between them.
  void TranslateRange(std::size_t begin, std::size_t end);
  // The loop registers of the operations translated next; none: the model's only.
  void UseLoopRegisters(const LoopRegisters* loop) { loop_ = loop; }

 private:
  void Translate(std::size_t index);
  // What the operation at `index`, the one being translated, finds in its registers.
  OperandRanges RangesOf(std::size_t index) {
    if (givenRanges_ != nullptr) return (*givenRanges_)[index];
    return ranges_.Before(operations_[index]);
  }
  Source SourceOf(const Operation& operation) const;
  // The register of the hot slot that the operation accesses, if any. Inline: the translator
  // asks for every operation with a memory operand.
  const Gpr* HotRegisterOf(const Operation& operation) const {
    if (loop_ == nullptr || loop_->slots.empty()) return nullptr;
    const std::size_t slot = HotSlotOf(operation, loop_->slots);
    return slot < loop_->slots.size() ? &loop_->slotRegisters[slot] : nullptr;
  }
  void Load(std::size_t index);
  std::int32_t ZeroExtendingMask(std::size_t index) const;
  void Store(const Operation& operation);
  void AddToMemory(const Operation& operation);
  void Arithmetic(std::size_t index);
  void And(std::size_t index, Gpr target, std::int32_t mask);
  void Shift(std::size_t index);
  void MultiplyShift(std::size_t index);
  void Clip16(std::size_t index);
  void Push(std::size_t index);
  std::size_t NextPartnerUse(std::size_t index);
  bool PartnerDeadAfter(std::size_t index);
  bool UpperHalfRead(std::size_t index) const;
  bool RegisterDeadAfter(std::size_t index, Reg reg) const;
  bool FractionCarry(std::size_t index);
  x86::Label JumpTarget(std::size_t index);
  bool SkippedZero(std::size_t jump, std::size_t& bind, std::size_t& last) const;
  bool ZeroUnread(std::size_t index) const;
  // The operation after `index` when it lies in the range being translated.
  const Operation* Following(std::size_t index) const {
    return index + 1 < rangeEnd_ ? &operations_[index + 1] : nullptr;
  }
  x86::Label LabelOf(std::uint32_t label) const { return x86::Label{firstLabel_.id + label}; }

  Encoder& out_;
  const std::span<const Operation> operations_;
  const bool optimised_;
  const std::vector<OperandRanges>* givenRanges_;
  // The ranges of the registers followed in stream order as the operations are translated.
  RangeTracker ranges_;
  // The encoder's label of the stream's label 0; the others follow in order.
  x86::Label firstLabel_;
  // The last answer of NextPartnerUse and where its scan began.
  std::size_t partnerScanFrom_ = kNoOperation;
  std::size_t nextPartnerUse_ = kNoOperation;
  // The buffer of the vector given for them, one flag per operation.
  std::uint8_t* elided_;
  std::vector<std::size_t>* starts_;
  const LoopRegisters* loop_ = nullptr;
  std::size_t rangeEnd_ = 0;
  // Between a Compare and its JumpIf, where the flags are live.
  bool compareOpen_ = false;
  // Where a jump goes past the operations after its label: bound after the operation at
  // skipBindAt_.
  std::size_t skipBindAt_ = kNoOperation;
  x86::Label skipLabel_;
  std::size_t rangeBegin_ = 0;
};

Translator::Translator(Encoder& out, const std::vector<Operation>& operations, std::size_t labels,
                       std::vector<std::uint8_t>& elided, std::vector<std::size_t>* starts,
                       Lowering lowering, const std::vector<OperandRanges>* ranges)
    : out_(out),
      operations_(operations),
      optimised_(lowering == Lowering::Optimised),
      givenRanges_(ranges),
      ranges_(optimised_ && ranges == nullptr ? std::span<const Operation>(operations)
                                              : std::span<const Operation>()),
      firstLabel_(out.NewLabels(labels)),
      elided_(Cleared(elided, operations.size())),
      starts_(starts) {}

void Translator::TranslateAll() {
  TranslateRange(0, operations_.size());
  if (starts_ != nullptr) starts_->push_back(out_.Position());
}

void Translator::TranslateRange(std::size_t begin, std::size_t end) {
  rangeBegin_ = begin;
  rangeEnd_ = end;
  const bool follow = optimised_ && givenRanges_ == nullptr;
  // Kept in locals, which the calls of the encoder cannot change.
  const Operation* const operations = operations_.data();
  const std::uint8_t* const elided = elided_;
  std::vector<std::size_t>* const starts = starts_;
  for (std::size_t i = begin; i < end; ++i) {
    const Operation& operation = operations[i];
    if (starts != nullptr) [[unlikely]] {
      starts->push_back(out_.Position());
    }
    // The tracker enters a label as it is asked before it; the ranges of any other operation
    // are asked for only by the lowerings that read them (RangesOf).
    if (follow) ranges_.Reach(operation);
    if (!elided[i]) {
      try {
        Translate(i);
      } catch (const std::logic_error& error) {
        throw std::logic_error("machine code of " + Describe(operation) + ": " + error.what());
      }
    }
    if (i == skipBindAt_) [[unlikely]] {
      out_.Bind(skipLabel_);
      skipBindAt_ = kNoOperation;
    }
    if (follow) ranges_.Step(operation);
  }
}

// The next operation after `index` that touches the Partner or is a jump or label, or
// kNoOperation. The operations are asked about in stream order, so that one scan serves every
// question up to the operation it found.
std::size_t Translator::NextPartnerUse(std::size_t index) {
  const bool known =
      partnerScanFrom_ <= index + 1 && (nextPartnerUse_ == kNoOperation || index < nextPartnerUse_);
  if (known) return nextPartnerUse_;
  partnerScanFrom_ = index + 1;
  nextPartnerUse_ = kNoOperation;
  for (std::size_t i = index + 1; i < operations_.size(); ++i) {
    const Operation& operation = operations_[i];
    if (IsControl(operation.op) || Reads(operation, Reg::Partner) ||
        Writes(operation, Reg::Partner)) {
      nextPartnerUse_ = i;
      break;
    }
  }
  return nextPartnerUse_;
}

bool Translator::PartnerDeadAfter(std::size_t index) {
  const std::size_t next = NextPartnerUse(index);
  if (next == kNoOperation) return false;
  const Operation& operation = operations_[next];
  return !IsControl(operation.op) && !Reads(operation, Reg::Partner) &&
         Writes(operation, Reg::Partner);
}

void Translator::Push(std::size_t index) {
  const Reg pushed = operations_[index].target;
  std::size_t pop = index + 1;
  while (pop < operations_.size()) {
    const Op op = operations_[pop].op;
    if (op == Op::Pop) break;
    if (op == Op::Push || IsControl(op)) return out_.Push(Map(pushed));
    ++pop;
  }
  if (pop == operations_.size()) return out_.Push(Map(pushed));
  const Reg popped = operations_[pop].target;
  for (std::size_t i = index + 1; i < pop; ++i) {
    const Operation& between = operations_[i];
    // A product may use the Partner for its high half.
    const bool clobbers = popped == Reg::Partner && between.op == Op::MultiplyShift;
    if (clobbers || Reads(between, popped) || Writes(between, popped)) {
      return out_.Push(Map(pushed));
    }
  }
  if (popped != pushed) out_.MovReg32(Map(popped), Map(pushed));
  elided_[pop] = true;
}

Source Translator::SourceOf(const Operation& operation) const {
  const Operand& operand = operation.source;
  Source source;
  if (operand.IsImmediate()) {
    source.immediate = operand.immediate;
  } else if (operand.IsRegister()) {
    source.kind = Source::Kind::Register;
    source.reg = Map(operand.reg);
  } else if (const Gpr* hot = HotRegisterOf(operation)) {
    source.kind = Source::Kind::Register;
    source.reg = *hot;
  } else {
    source.kind = Source::Kind::Memory;
    source.address = Map(operand.memory);
    source.width = operand.width;
  }
  return source;
}

// 255 or 65535 when the operation after `index` masks its target by it, else 0.
std::int32_t Translator::ZeroExtendingMask(std::size_t index) const {
  const Operation* next = Following(index);
  if (!optimised_ || next == nullptr || next->op != Op::And ||
      next->target != operations_[index].target || !next->source.IsImmediate()) {
    return 0;
  }
  const std::int32_t mask = next->source.immediate;
  return mask == 0xFF || mask == 0xFFFF ? mask : 0;
}

// Whether `reg` is written before it is read after `index`, with no jump or label between and
// within kDeadLookahead operations of the range being translated.
bool Translator::RegisterDeadAfter(std::size_t index, Reg reg) const {
  constexpr std::size_t kDeadLookahead = 32;
  for (std::size_t i = index; i < index + kDeadLookahead; ++i) {
    const Operation* next = Following(i);
    if (next == nullptr || IsControl(next->op) || Reads(*next, reg)) return false;
    if (Writes(*next, reg)) return true;
  }
  return false;
}

// A position advanced by a constant k ≥ 0 in 16.16 bits, its fraction a 16-bit slot f and its
// frame a 32-bit slot n, when the register is not read afterwards:
//   Load A, u16[f]; Add A, #k; Store16 [f], A; ShiftRightLogical A, 16; Add A, [n]; Store32 [n], A
// is add word [f], k & 65535; adc n, k >> 16: the carry out of the fraction is bit 16 of its
// sum, and the register's last value, which nothing reads, is left unwritten.
bool Translator::FractionCarry(std::size_t index) {
  const Operation& load = operations_[index];
  const Reg reg = load.target;
  if (!optimised_ || load.source.width != Width::UInt16 || IndexedBy(load.source.memory, reg) ||
      HotRegisterOf(load) != nullptr) {
    return false;
  }
  const Operation* ops[5];
  for (std::size_t k = 0; k < 5; ++k) {
    ops[k] = Following(index + k);
    if (ops[k] == nullptr) return false;
  }
  const Operation& add = *ops[0];
  const Operation& fraction = *ops[1];
  const Operation& shift = *ops[2];
  const Operation& frame = *ops[3];
  const Operation& store = *ops[4];
  auto storesReg = [&](const Operation& operation, int bytes) {
    return operation.op == Op::Store && WidthBytes(operation.width) == bytes &&
           operation.source.IsRegister() && operation.source.reg == reg &&
           !IndexedBy(operation.memory, reg);
  };
  if (add.op != Op::Add || add.target != reg || !add.source.IsImmediate() ||
      add.source.immediate < 0 || !storesReg(fraction, 2) ||
      fraction.memory != load.source.memory || HotRegisterOf(fraction) != nullptr ||
      shift.op != Op::ShiftRightLogical || shift.target != reg || shift.count != 16 ||
      frame.op != Op::Add || frame.target != reg || !frame.source.IsMemory() ||
      frame.source.width != Width::Int32 || IndexedBy(frame.source.memory, reg) ||
      !storesReg(store, 4) || store.memory != frame.source.memory ||
      HotRegisterOf(frame) != HotRegisterOf(store) || !RegisterDeadAfter(index + 5, reg)) {
    return false;
  }
  const std::int32_t step = add.source.immediate;
  out_.AluStoreImm16(kAdd, Map(load.source.memory), step & 0xFFFF);
  if (const Gpr* hot = HotRegisterOf(store)) {
    out_.AluImm32(kAdc, *hot, step >> 16);
  } else {
    out_.AluStoreImm32(kAdc, Map(store.memory), step >> 16);
  }
  for (std::size_t k = 1; k <= 5; ++k) elided_[index + k] = true;
  return true;
}

// Whether an operation leaves every register as it was, and the Accumulator 0, when the
// Accumulator is 0: it multiplies or shifts the Accumulator, or adds it to a register.
bool KeepsAZero(const Operation& operation) {
  switch (operation.op) {
    case Op::MultiplyShift:
    case Op::And:
    case Op::ShiftLeft:
    case Op::ShiftRightArithmetic:
    case Op::ShiftRightLogical:
    case Op::SignExtend8:
    case Op::SignExtend16:
    case Op::Negate:
      return operation.target == Reg::Accumulator;
    case Op::Add:
    case Op::Subtract:
    case Op::Or:
    case Op::Xor:
      return operation.source.IsRegister() && operation.source.reg == Reg::Accumulator;
    default:
      return false;
  }
}

// Whether the JumpIf at `jump` skips a fetch with an Accumulator of 0 (Load A, #0 just before
// its Compare) to its label at `bind`, after which the operations up to `last` change nothing
// while the Accumulator is 0 (the product by a volume, the add to a sum): the jump may go past
// them, which the path that fetched runs as before.
bool Translator::SkippedZero(std::size_t jump, std::size_t& bind, std::size_t& last) const {
  constexpr std::size_t kLabelLookahead = 64;
  if (!optimised_ || skipBindAt_ != kNoOperation || jump < rangeBegin_ + 2) return false;
  const Operation& zero = operations_[jump - 2];
  if (operations_[jump - 1].op != Op::Compare || zero.op != Op::Load ||
      zero.target != Reg::Accumulator || !zero.source.IsImmediate() || zero.source.immediate != 0) {
    return false;
  }
  const std::uint32_t label = operations_[jump].label;
  bind = jump;
  for (const Operation* next = Following(bind);
       next == nullptr || next->op != Op::Bind || next->label != label; next = Following(++bind)) {
    if (next == nullptr || bind == jump + kLabelLookahead) return false;
  }
  last = ++bind;
  for (const Operation* next = Following(last); next != nullptr && KeepsAZero(*next);
       next = Following(++last)) {
  }
  return true;
}

// Where a JumpIf goes: past what a skipped fetch's 0 leaves unchanged, else to its label.
x86::Label Translator::JumpTarget(std::size_t index) {
  std::size_t bind = 0;
  std::size_t last = 0;
  if (!SkippedZero(index, bind, last) || last == bind) return LabelOf(operations_[index].label);
  skipBindAt_ = last;
  skipLabel_ = out_.NewLabel();
  return skipLabel_;
}

// Whether the 0 that Load A, #0 at `index` gives a skipped fetch is read by nobody: the fetch
// writes the Accumulator before it reads it, and so does what follows where the jump goes.
bool Translator::ZeroUnread(std::size_t index) const {
  const Operation* compare = Following(index);
  const Operation* jump = Following(index + 1);
  std::size_t bind = 0;
  std::size_t last = 0;
  return compare != nullptr && compare->op == Op::Compare && !Reads(*compare, Reg::Accumulator) &&
         jump != nullptr && jump->op == Op::JumpIf && SkippedZero(index + 2, bind, last) &&
         RegisterDeadAfter(index + 2, Reg::Accumulator) &&
         RegisterDeadAfter(last, Reg::Accumulator);
}

void Translator::Load(std::size_t index) {
  const Operation& operation = operations_[index];
  const Gpr target = Map(operation.target);
  const Source source = SourceOf(operation);
  switch (source.kind) {
    case Source::Kind::Immediate:
      // XOR changes the flags, which only a Compare's JumpIf reads.
      if (optimised_ && source.immediate == 0 && !compareOpen_) {
        if (ZeroUnread(index)) return;
        return out_.AluReg32(kXor, target, target);
      }
      return out_.MovImm32(target, source.immediate);
    case Source::Kind::Register:
      // A copy whose low 8 or 16 bits are kept is one zero extension.
      if (const std::int32_t mask = ZeroExtendingMask(index)) {
        elided_[index + 1] = true;
        if (mask == 0xFF) return out_.MovzxReg8(target, source.reg);
        return out_.MovzxReg16(target, source.reg);
      }
      if (source.reg != target) out_.MovReg32(target, source.reg);
      return;
    case Source::Kind::Memory:
      if (FractionCarry(index)) return;
      // So is a load of which they are kept: the low bytes of a little-endian value, unless
      // a sign-extended byte would lend bits 8 to 15.
      if (const std::int32_t mask = ZeroExtendingMask(index)) {
        const bool byte = source.width == Width::Int8 || source.width == Width::UInt8;
        if (mask == 0xFF || source.width == Width::UInt8) {
          elided_[index + 1] = true;
          return out_.MovzxLoad8(target, source.address);
        }
        if (!byte) {
          elided_[index + 1] = true;
          return out_.MovzxLoad16(target, source.address);
        }
      }
      break;
  }
  switch (source.width) {
    case Width::Int8:
      return out_.MovsxLoad8(target, source.address);
    case Width::UInt8:
      return out_.MovzxLoad8(target, source.address);
    case Width::Int16:
      return out_.MovsxLoad16(target, source.address);
    case Width::UInt16:
      return out_.MovzxLoad16(target, source.address);
    case Width::Int32:
      return out_.MovLoad32(target, source.address);
  }
}

void Translator::Store(const Operation& operation) {
  const Operand& value = operation.source;
  if (const Gpr* hot = HotRegisterOf(operation)) {
    if (value.IsImmediate()) {
      if (value.immediate == 0) return out_.AluReg32(kXor, *hot, *hot);
      return out_.MovImm32(*hot, value.immediate);
    }
    return out_.MovReg32(*hot, Map(value.reg));
  }
  const Address address = Map(operation.memory);
  const int bytes = WidthBytes(operation.width);
  if (value.IsImmediate()) {
    // A store keeps the low bits of the value.
    const std::int32_t immediate = value.immediate;
    if (bytes == 1) return out_.MovStoreImm8(address, static_cast<std::int8_t>(immediate));
    if (bytes == 2) return out_.MovStoreImm16(address, static_cast<std::int16_t>(immediate));
    return out_.MovStoreImm32(address, immediate);
  }
  const Gpr source = Map(value.reg);
  if (bytes == 1) return out_.MovStore8(address, source);
  if (bytes == 2) return out_.MovStore16(address, source);
  out_.MovStore32(address, source);
}

// A 64-bit add of an immediate below 2^31 is one add of its sign-extended 32 bits; any other is
// an add to the low dword and an add with carry to the high one.
void Translator::AddToMemory(const Operation& operation) {
  const Operand& source = operation.source;
  const bool wide = operation.op == Op::AddToMemory64;
  if (wide && source.IsImmediate() && source.immediate >= 0) {
    return out_.AluStoreImm64(kAdd, Map(operation.memory), source.immediate);
  }
  if (const Gpr* hot = wide ? nullptr : HotRegisterOf(operation)) {
    if (source.IsImmediate()) return out_.AluImm32(kAdd, *hot, source.immediate);
    return out_.AluReg32(kAdd, *hot, Map(source.reg));
  }
  const Address address = Map(operation.memory);
  if (source.IsImmediate()) {
    out_.AluStoreImm32(kAdd, address, source.immediate);
  } else {
    out_.AluStoreReg32(kAdd, address, Map(source.reg));
  }
  if (wide) {
    Address high = address;
    high.displacement += 4;
    out_.AluStoreImm32(kAdc, high, 0);
  }
}

void Translator::Arithmetic(std::size_t index) {
  const Operation& operation = operations_[index];
  const Alu alu = AluOf(operation.op);
  const Gpr target = Map(operation.target);
  const Source source = SourceOf(operation);
  switch (source.kind) {
    case Source::Kind::Immediate:
      if (alu == kCmp && source.immediate == 0) return out_.TestReg32(target, target);
      if (optimised_ && alu == kAnd) return And(index, target, source.immediate);
      return out_.AluImm32(alu, target, source.immediate);
    case Source::Kind::Register:
      return out_.AluReg32(alu, target, source.reg);
    case Source::Kind::Memory:
      return out_.AluLoad32(alu, target, source.address);
  }
}

// A mask, merged with the masks by immediates that follow it on the same register; where the
// register's range leaves the upper bits clear, those bits of the mask are free, so that a
// mask that keeps every bit the range can have is nothing and a shorter immediate may do.
void Translator::And(std::size_t index, Gpr target, std::int32_t mask) {
  const ValueRange range = RangesOf(index).target;
  const Reg reg = operations_[index].target;
  for (const Operation* next = Following(index);
       next != nullptr && next->op == Op::And && next->target == reg && next->source.IsImmediate();
       next = Following(index)) {
    mask &= next->source.immediate;
    elided_[++index] = true;
  }
  if (range.low >= 0) {
    const std::uint32_t ones = OnesOf(range);
    const auto bits = static_cast<std::uint32_t>(mask);
    if ((bits & ones) == ones) return;
    const auto widened = static_cast<std::int32_t>(bits | ~ones);
    if (mask != 0xFF && mask != 0xFFFF && FitsInt8(widened)) mask = widened;
  }
  if (mask == 0xFF) return out_.MovzxReg8(target, target);
  if (mask == 0xFFFF) return out_.MovzxReg16(target, target);
  out_.AluImm32(kAnd, target, mask);
}

// A shift, merged with the shifts of the same kind that follow it on the same register while
// the counts add up to less than 32 (an arithmetic shift by 31 or more is one by 31); a left
// shift by 16 or 24 followed by a right shift by as much is a sign or zero extension.
void Translator::Shift(std::size_t index) {
  const Operation& operation = operations_[index];
  const Gpr target = Map(operation.target);
  int count = operation.count;
  if (optimised_) {
    for (const Operation* next = Following(index);
         next != nullptr && next->op == operation.op && next->target == operation.target;
         next = Following(index)) {
      int sum = count + next->count;
      if (operation.op == Op::ShiftRightArithmetic) {
        sum = std::min(sum, 31);
      } else if (sum > 31) {
        break;
      }
      count = sum;
      elided_[++index] = true;
    }
    const Operation* next = Following(index);
    if (operation.op == Op::ShiftLeft && (count == 16 || count == 24) && next != nullptr &&
        next->target == operation.target && next->count == count &&
        (next->op == Op::ShiftRightArithmetic || next->op == Op::ShiftRightLogical)) {
      elided_[index + 1] = true;
      const bool sign = next->op == Op::ShiftRightArithmetic;
      if (count == 24)
        return sign ? out_.MovsxReg8(target, target) : out_.MovzxReg8(target, target);
      return sign ? out_.MovsxReg16(target, target) : out_.MovzxReg16(target, target);
    }
  }
  if (count == 0) return;
  switch (operation.op) {
    case Op::ShiftLeft:
      return out_.Shl32(target, count);
    case Op::ShiftRightArithmetic:
      return out_.Sar32(target, count);
    default:
      return out_.Shr32(target, count);
  }
}

// The 64-bit product of the sign-extended operands, shifted arithmetically, of which the low
// 32 bits are kept. The optimised lowering multiplies in 32 bits when the shift is 0 (the low
// 32 bits of a product do not depend on the upper halves) or the ranges say that the product
// fits 32 bits. Otherwise into EDX:EAX when the Accumulator is the target and the Partner is
// not needed afterwards, else through the scratch register, clearing the upper half at the end.
void Translator::MultiplyShift(std::size_t index) {
  const Operation& operation = operations_[index];
  const Gpr target = Map(operation.target);
  const Source source = SourceOf(operation);
  const int shift = operation.count;
  auto fits = [&] {
    const OperandRanges ranges = RangesOf(index);
    return ProductFits32(ranges.target, ranges.source);
  };
  if (optimised_ && (shift == 0 || fits())) {
    if (source.kind == Source::Kind::Immediate) {
      out_.ImulImm32(target, target, source.immediate);
    } else if (source.kind == Source::Kind::Register) {
      out_.ImulReg32(target, source.reg);
    } else {
      out_.ImulLoad32(target, source.address);
    }
    if (shift != 0) out_.Sar32(target, shift);
    return;
  }
  if (target == rax && PartnerDeadAfter(index)) {
    if (source.kind == Source::Kind::Immediate) {
      out_.MovImm32(rdx, source.immediate);
      out_.ImulWide32(rdx);
    } else if (source.kind == Source::Kind::Register) {
      out_.ImulWide32(source.reg);
    } else {
      out_.ImulWideLoad32(source.address);
    }
    if (shift != 0) out_.Shrd32(rax, rdx, shift);
    return;
  }
  out_.MovsxdReg(target, target);
  if (source.kind == Source::Kind::Immediate) {
    out_.ImulImm64(target, target, source.immediate);
  } else {
    if (source.kind == Source::Kind::Register) {
      out_.MovsxdReg(kScratch, source.reg);
    } else {
      out_.MovsxdLoad(kScratch, source.address);
    }
    out_.ImulReg64(target, kScratch);
  }
  if (shift != 0) out_.Sar64(target, shift);
  if (!optimised_ || UpperHalfRead(index)) out_.MovReg32(target, target);
}

// Whether the upper half of the target's 64-bit register may be read before a 32-bit write
// clears it: as an index, or pushed; at a jump, a label or the end of the range, or past
// kUpperHalfLookahead operations, it may be.
bool Translator::UpperHalfRead(std::size_t index) const {
  constexpr std::size_t kUpperHalfLookahead = 32;
  const Reg reg = operations_[index].target;
  const std::size_t last = std::min(rangeEnd_, index + 1 + kUpperHalfLookahead);
  for (std::size_t i = index + 1; i < last; ++i) {
    const Operation& operation = operations_[i];
    if (IsControl(operation.op)) return true;
    const bool indexes = IndexedBy(operation.memory, reg) ||
                         (operation.source.IsMemory() && IndexedBy(operation.source.memory, reg));
    if (indexes || (operation.op == Op::Push && operation.target == reg)) return true;
    // Every write of a model register is a 32-bit write, or a Pop of a whole register.
    if (Writes(operation, reg)) return false;
  }
  return true;
}

// The optimised lowering drops a clip of a value that the ranges keep inside the limits,
// compares with the limits in registers when the loop holds them, and else makes the lower
// limit from the upper one (NOT 32767 is -32768).
void Translator::Clip16(std::size_t index) {
  const Gpr target = Map(operations_[index].target);
  if (optimised_) {
    if (RangesOf(index).target.Within(-32768, 32767)) return;
    if (loop_ != nullptr && loop_->clipLimits) {
      out_.AluReg32(kCmp, target, loop_->clipHigh);
      out_.Cmov32(kGreater, target, loop_->clipHigh);
      out_.AluReg32(kCmp, target, loop_->clipLow);
      out_.Cmov32(kLess, target, loop_->clipLow);
      return;
    }
    out_.MovImm32(kScratch, 32767);
    out_.AluReg32(kCmp, target, kScratch);
    out_.Cmov32(kGreater, target, kScratch);
    out_.Not32(kScratch);
    out_.AluReg32(kCmp, target, kScratch);
    out_.Cmov32(kLess, target, kScratch);
    return;
  }
  out_.MovImm32(kScratch, 32767);
  out_.AluReg32(kCmp, target, kScratch);
  out_.Cmov32(kGreater, target, kScratch);
  out_.MovImm32(kScratch, -32768);
  out_.AluReg32(kCmp, target, kScratch);
  out_.Cmov32(kLess, target, kScratch);
}

void Translator::Translate(std::size_t index) {
  const Operation& operation = operations_[index];
  const Gpr target = Map(operation.target);
  switch (operation.op) {
    case Op::Load:
      return Load(index);
    case Op::Store:
      return Store(operation);
    case Op::Compare:
      compareOpen_ = true;
      return Arithmetic(index);
    case Op::Add:
    case Op::Subtract:
    case Op::And:
    case Op::Or:
    case Op::Xor:
      return Arithmetic(index);
    case Op::AddToMemory:
    case Op::AddToMemory64:
      return AddToMemory(operation);
    case Op::ShiftLeft:
    case Op::ShiftRightArithmetic:
    case Op::ShiftRightLogical:
      return Shift(index);
    case Op::Negate:
      return out_.Neg32(target);
    case Op::Complement:
      return out_.Not32(target);
    case Op::SignExtend8:
      return out_.MovsxReg8(target, target);
    case Op::SignExtend16:
      return out_.MovsxReg16(target, target);
    case Op::MultiplyShift:
      return MultiplyShift(index);
    case Op::Clip16:
      return Clip16(index);
    case Op::Push:
      return Push(index);
    case Op::Pop:
      return out_.Pop(target);
    case Op::JumpIf:
      compareOpen_ = false;
      return out_.Jcc32(Map(operation.condition), JumpTarget(index));
    case Op::Jump:
      return out_.Jmp32(LabelOf(operation.label));
    case Op::Bind:
      return out_.Bind(LabelOf(operation.label));
    case Op::LoadExternalBase:
      return out_.MovLoad64(kExternalBase, Map(operation.memory));
    case Op::AdvanceSampleIndex:
      return out_.Inc32(rsi);
  }
}

// Whether a Clip16 of operations [begin, end) may clip, so that it needs code: as `ranges`
// (RangesBefore of all operations) say, or, without them, as the kClipWindow operations
// before each clip say by themselves. A window that knows less than the whole stream (or more,
// where a jump from before it reaches into it) only makes the loop hold the limits where the
// translator then drops the clip, or not hold them where it then clips without them: the
// choice of registers, never what the code computes.
bool SomeClipStays(const std::vector<Operation>& operations,
                   const std::vector<OperandRanges>& ranges, std::size_t begin, std::size_t end) {
  constexpr std::size_t kClipWindow = 16;
  const Operation* const first = operations.data();
  const Operation* const last = first + end;
  for (const Operation* at = first + begin; at != last; ++at) {
    if (at->op != Op::Clip16) [[likely]] {
      continue;
    }
    const auto clip = static_cast<std::size_t>(at - first);
    if (!ranges.empty()) {
      if (!ranges[clip].target.Within(-32768, 32767)) return true;
      continue;
    }
    const std::size_t from = clip - std::min(clip - begin, kClipWindow);
    const std::span<const Operation> window(first + from, clip + 1 - from);
    RangeTracker tracker(window);
    for (const Operation& operation : window.first(window.size() - 1)) {
      tracker.Reach(operation);
      tracker.Step(operation);
    }
    if (!tracker.Before(*at).target.Within(-32768, 32767)) return true;
  }
  return false;
}

// The loop registers of operations [begin, end) of a stream, with its ranges (or none): the
// hottest slots in the pool's registers, then the clip limits when two registers are left and
// a clip stays.
LoopRegisters ChooseLoopRegisters(const std::vector<Operation>& operations,
                                  const std::vector<OperandRanges>& ranges, std::size_t begin,
                                  std::size_t end) {
  LoopRegisters loop;
  const std::span<const Operation> stretch(operations.data() + begin, end - begin);
  loop.slots = HotStateSlots(stretch, std::size(kLoopRegisterPool));
  std::size_t next = 0;
  for (; next < loop.slots.size(); ++next) loop.slotRegisters.push_back(kLoopRegisterPool[next]);
  if (next + 2 <= std::size(kLoopRegisterPool) && SomeClipStays(operations, ranges, begin, end)) {
    loop.clipLimits = true;
    loop.clipHigh = kLoopRegisterPool[next];
    loop.clipLow = kLoopRegisterPool[next + 1];
  }
  return loop;
}

void LoadLoopRegisters(Encoder& out, const LoopRegisters& loop) {
  for (std::size_t i = 0; i < loop.slots.size(); ++i) {
    out.MovLoad32(loop.slotRegisters[i], Map(StateSlot(loop.slots[i].offset)));
  }
  if (loop.clipLimits) {
    out.MovImm32(loop.clipHigh, 32767);
    out.MovImm32(loop.clipLow, -32768);
  }
}

void StoreLoopRegisters(Encoder& out, const LoopRegisters& loop) {
  for (std::size_t i = 0; i < loop.slots.size(); ++i) {
    if (loop.slots[i].written) {
      out.MovStore32(Map(StateSlot(loop.slots[i].offset)), loop.slotRegisters[i]);
    }
  }
}

// Where the code of every operation of the stream lies in a split loop, whose parts hold them
// in the split's order: `starts` of the operations in that order, `partEnds` where each part's
// operations end.
void RecordSplitLayout(const LoopSplit& split, const std::vector<std::size_t>& starts,
                       const std::vector<std::size_t>& partEnds, RoutineLayout& layout) {
  const std::size_t n = split.operations.size();
  layout.operationStart.assign(n + 1, partEnds.back());
  layout.operationEnd.assign(n, 0);
  std::size_t part = 0;
  for (std::size_t k = 0; k < n; ++k) {
    while (part < split.cuts.size() && k >= split.cuts[part]) ++part;
    const bool lastOfPart = k + 1 == n || (part < split.cuts.size() && k + 1 == split.cuts[part]);
    layout.operationStart[split.order[k]] = starts[k];
    layout.operationEnd[split.order[k]] = lastOfPart ? partEnds[part] : starts[k + 1];
  }
}

constexpr Gpr kSavedRegisters[] = {rbx, rbp, kTablePointer, kStateBase, kSampleBase, kExternalBase};

// A split loop runs each part over a sub-block of at most kSubBlock samples of a run before the
// next part. Its frame lies on the routine's stack below the saved registers, where nothing
// else of the routine or its caller addresses it (the stream's pushes go below it): the
// samples left in the run, the length and first SampleIndex of the sub-block, then two areas
// of carried registers that the parts use in turn, part i writing area i % 2 and part i + 1
// reading it: for each register one dword per sample, at ECX (counting down) × 4.
constexpr std::int32_t kSubBlock = 64;
constexpr std::int32_t kRunLeft = 0;
constexpr std::int32_t kSubBlockLength = 4;
constexpr std::int32_t kSubBlockStart = 8;
constexpr std::int32_t kCarriedStart = 16;
constexpr Reg kCarriedRegisters[] = {Reg::Accumulator, Reg::Partner, Reg::Address, Reg::Total};
constexpr std::int32_t kCarriedRegisterBytes = 4 * kSubBlock;
constexpr std::int32_t kCarriedAreaBytes = 4 * kCarriedRegisterBytes;
constexpr std::int32_t kSplitFrameBytes = kCarriedStart + 2 * kCarriedAreaBytes;

Address Frame(std::int32_t offset) {
  return Address{rsp, Address::kNone, 1, offset};
}

Address Carried(std::size_t cut, std::size_t slot) {
  const auto area = static_cast<std::int32_t>(cut % 2);
  const auto offset = kCarriedStart + area * kCarriedAreaBytes +
                      static_cast<std::int32_t>(slot) * kCarriedRegisterBytes - 4;
  return Address{rsp, static_cast<std::uint8_t>(kCounter), 4, offset};
}

// Moves the registers of `live` between the registers and the carried area of `cut`.
void CarryRegisters(Encoder& out, RegisterSet live, std::size_t cut, bool save) {
  for (std::size_t slot = 0; slot < std::size(kCarriedRegisters); ++slot) {
    const Reg reg = kCarriedRegisters[slot];
    if (!(live & RegisterBit(reg))) continue;
    if (save) {
      out.MovStore32(Carried(cut, slot), Map(reg));
    } else {
      out.MovLoad32(Map(reg), Carried(cut, slot));
    }
  }
}

// The samples of all runs of an event table.
std::uint32_t TableSamples(const std::vector<std::uint8_t>& table) {
  auto dword = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | table[at + static_cast<std::size_t>(i)];
    return value;
  };
  std::uint32_t samples = 0;
  std::size_t at = 0;
  while (at + 8 <= table.size()) {
    if (dword(at) != 0) {
      at += 6;
      continue;
    }
    const std::uint32_t run = dword(at + 4);
    if (run == 0) break;
    samples += run;
    at += 8;
  }
  return samples;
}

// The sample loop of a split stream, entered with the run's length in ECX (not 0): the run is
// taken in sub-blocks, over each of which every part runs in turn, its registers left live
// carried per sample to the next part. SampleIndex starts every part at the sub-block's first
// sample and advances per sample as the stream advances it (its advances stand in the last
// part). Each part keeps its own hot slots in the loop registers, loaded before its loop and
// stored after it: a slot that a part writes is accessed by no other part. Ends at `next`, the
// event loop. `section` ends a part of the routine that belongs to no operation; `operationsDone`
// is called where the operations' code of each part ends.
void EmitSplitLoop(Encoder& out, Translator& translator, const LoopSplit& split,
                   const std::vector<OperandRanges>& ranges, std::size_t entry, x86::Label next,
                   const std::function<void(const char*)>& section,
                   const std::function<void()>& operationsDone) {
  int advances = 0;
  for (const Operation& operation : split.operations) {
    if (operation.op == Op::AdvanceSampleIndex) ++advances;
  }
  const x86::Label subBlock = out.NewLabel();
  out.MovStore32(Frame(kRunLeft), kCounter);
  out.Bind(subBlock);
  out.MovLoad32(kCounter, Frame(kRunLeft));
  out.MovImm32(kScratch, kSubBlock);
  out.AluReg32(kCmp, kCounter, kScratch);
  out.Cmov32(kAbove, kCounter, kScratch);
  out.AluStoreReg32(kSub, Frame(kRunLeft), kCounter);
  out.MovStore32(Frame(kSubBlockLength), kCounter);
  out.MovStore32(Frame(kSubBlockStart), Map(Reg::SampleIndex));
  section("split loop: next sub-block of the run");
  const std::size_t parts = split.cuts.size() + 1;
  for (std::size_t part = 0; part < parts; ++part) {
    if (part > 0) {
      out.MovLoad32(kCounter, Frame(kSubBlockLength));
      out.MovLoad32(Map(Reg::SampleIndex), Frame(kSubBlockStart));
    }
    const std::size_t begin = part == 0 ? 0 : split.cuts[part - 1];
    const std::size_t end = part + 1 < parts ? split.cuts[part] : split.operations.size();
    const LoopRegisters registers = ChooseLoopRegisters(split.operations, ranges, begin, end);
    LoadLoopRegisters(out, registers);
    while ((out.Position() - entry) % 32 != 16) out.Nop();
    const x86::Label loop = out.NewLabel();
    out.Bind(loop);
    if (part > 0) CarryRegisters(out, split.live[part - 1], part - 1, false);
    section("split loop part: sub-block counters, hot slots, carried registers restored");
    translator.UseLoopRegisters(&registers);
    translator.TranslateRange(begin, end);
    translator.UseLoopRegisters(nullptr);
    operationsDone();
    if (part + 1 < parts) {
      CarryRegisters(out, split.live[part], part, true);
      for (int i = 0; i < advances; ++i) out.Inc32(Map(Reg::SampleIndex));
    }
    out.Dec32(kCounter);
    out.Jcc32(kNotEqual, loop);
    StoreLoopRegisters(out, registers);
    section("split loop part: carried registers saved, sample counter, hot slots stored");
  }
  out.AluStoreImm32(kCmp, Frame(kRunLeft), 0);
  out.Jcc32(kNotEqual, subBlock);
  out.Jmp32(next);
  section("split loop: next sub-block, back to the event loop");
}

}  // namespace

bool MachineCodeSupported() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

void MachineCodeBackend::Build(const Emitter& emitter,
                               const std::vector<std::uint8_t>& eventTable) {
  emitter.Finish();
  built_ = false;
  Encoder& out = encoder_;
  out.Reset();
  if (layout_ != nullptr) *layout_ = RoutineLayout{};
  std::size_t sectionStart = 0;
  // Ends the part of the routine that belongs to no node begun at sectionStart.
  auto section = [&](const char* name) {
    if (layout_ != nullptr) layout_->sections.push_back({name, sectionStart, out.Position()});
    sectionStart = out.Position();
  };
  for (std::size_t i = 0; i < kEntryPadding; ++i) out.Int3();
  entry_ = out.Position();
  section("entry padding");

  const x86::Label next = out.NewLabel();
  const x86::Label toRun = out.NewLabel();
  const x86::Label toReturn = out.NewLabel();
  const x86::Label table = out.NewLabel();

  const std::uint32_t samples = TableSamples(eventTable);
  const LoopSplit split = PlanLoopSplit(emitter.Operations(), samples, BackendLoopSplitLimits());
  const bool splitLoop = !split.cuts.empty();
  splitSamples_ = splitLoop ? samples : 0;
  builtFrom_ = &emitter;

  for (Gpr reg : kSavedRegisters) out.Push(reg);
  section("prologue: saved registers");
  if (splitLoop) {
    out.AddImm64(rsp, -kSplitFrameBytes);
    section("frame of the split loop: sub-block, registers carried between parts");
  }
  out.MovReg64(kStateBase, rdi);
  out.MovReg64(kSampleBase, rsi);
  out.AluReg32(kXor, rsi, rsi);
  out.AluReg32(kXor, rdi, rdi);
  out.MovImm32(kExternalBase, 0);
  out.LeaRipRel64(kTablePointer, table);
  section("registers kept across the loop: bases, event table pointer, sample index, total");

  // The event loop: apply the writes due now, then load the count of the next run.
  out.Bind(next);
  out.MovLoad32(rbx, Address{kTablePointer});
  out.TestReg32(rbx, rbx);
  out.Jcc32(kEqual, toRun);
  out.MovzxLoad16(rdx, Address{kTablePointer, Address::kNone, 1, 4});
  out.MovStore16(Address{kStateBase, rbx, 1, 0}, rdx);
  out.AddImm64(kTablePointer, 6);
  out.Jmp32(next);
  out.Bind(toRun);
  out.MovLoad32(kCounter, Address{kTablePointer, Address::kNone, 1, 4});
  out.TestReg32(kCounter, kCounter);
  out.Jcc32(kEqual, toReturn);
  out.AddImm64(kTablePointer, 8);
  section("event loop: timed state writes, next run count");
  const std::vector<Operation>& operations = emitter.Operations();
  const LoopRegisters loop =
      splitLoop ? LoopRegisters{} : ChooseLoopRegisters(operations, {}, 0, operations.size());
  LoadLoopRegisters(out, loop);
  if (out.Position() != sectionStart) section("loop registers: hot state slots, clip limits");
  // The sample loop starts on a 32-byte boundary (the entry itself is 16 bytes in).
  while ((out.Position() - entry_) % 32 != 16) out.Nop();

  section("loop alignment");
  if (splitLoop) {
    const std::vector<OperandRanges> splitRanges = RangesBefore(split.operations);
    std::vector<std::size_t> starts;
    std::vector<std::size_t> partEnds;
    Translator translator(out, split.operations, emitter.LabelCount(), elided_,
                          layout_ != nullptr ? &starts : nullptr, Lowering::Optimised,
                          &splitRanges);
    EmitSplitLoop(out, translator, split, splitRanges, entry_, next, section, [&] {
      partEnds.push_back(out.Position());
      sectionStart = out.Position();
    });
    if (layout_ != nullptr) RecordSplitLayout(split, starts, partEnds, *layout_);
  } else {
    const x86::Label loopStart = out.NewLabel();
    out.Bind(loopStart);
    Translator translator(out, operations, emitter.LabelCount(), elided_,
                          layout_ != nullptr ? &layout_->operationStart : nullptr,
                          Lowering::Optimised);
    translator.UseLoopRegisters(&loop);
    translator.TranslateAll();
    sectionStart = out.Position();
    out.Dec32(kCounter);
    out.Jcc32(kNotEqual, loopStart);
    StoreLoopRegisters(out, loop);
    out.Jmp32(next);
    section("loop control: sample counter, hot slots stored, back to the event loop");
  }

  out.Bind(toReturn);
  if (splitLoop) out.AddImm64(rsp, kSplitFrameBytes);
  for (auto reg = std::rbegin(kSavedRegisters); reg != std::rend(kSavedRegisters); ++reg) {
    out.Pop(*reg);
  }
  out.Ret();
  section("epilogue: restored registers, return");
  while (out.Position() % 4 != 0) out.Int3();
  section("table alignment");
  out.Bind(table);
  out.Finish();
  tableStart_ = code_.size();
  code_.insert(code_.end(), eventTable.begin(), eventTable.end());
  if (layout_ != nullptr) layout_->sections.push_back({"event table", sectionStart, code_.size()});
  layout_ = nullptr;

  pages_.Install(code_);
  built_ = true;
}

void MachineCodeBackend::ReplaceTable(const std::vector<std::uint8_t>& eventTable) {
  if (!built_) return;
  // A split loop was checked for the sample indices of its block only.
  if (splitSamples_ != 0 && TableSamples(eventTable) > splitSamples_) {
    return Build(*builtFrom_, eventTable);
  }
  code_.resize(tableStart_);
  code_.insert(code_.end(), eventTable.begin(), eventTable.end());
  built_ = false;
  pages_.Install(code_);
  built_ = true;
}

std::vector<std::uint8_t> LowerOperations(const Emitter& emitter, Lowering lowering) {
  emitter.Finish();
  std::vector<std::uint8_t> code;
  Encoder out(code);
  const std::vector<Operation>& operations = emitter.Operations();
  std::vector<std::uint8_t> elided;
  Translator translator(out, operations, emitter.LabelCount(), elided, nullptr, lowering);
  LoopRegisters loop;
  if (lowering == Lowering::Optimised) {
    loop = ChooseLoopRegisters(operations, {}, 0, operations.size());
  }
  LoadLoopRegisters(out, loop);
  translator.UseLoopRegisters(&loop);
  translator.TranslateAll();
  StoreLoopRegisters(out, loop);
  out.Finish();
  return code;
}

#if defined(__clang__)
// The routine is generated code, not a function the compiler knows the type of.
__attribute__((no_sanitize("function")))
#endif
void MachineCodeBackend::Run(const RoutineMemory& memory) {
  if (!built_ || !MachineCodeSupported()) return;
  using Routine = void (*)(std::uint8_t * state, std::uint8_t * sample);
  auto routine = reinterpret_cast<Routine>(const_cast<std::uint8_t*>(pages_.Start() + entry_));
  routine(memory.state, memory.sample);
}

}  // namespace kolt
