#include "kolt/graph/machine_code_backend.h"

#include <limits>
#include <stdexcept>
#include <string>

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

Gpr Map(Reg reg) {
  switch (reg) {
    case Reg::Accumulator:
      return rax;
    case Reg::Partner:
      return rdx;
    case Reg::Address:
      return rbx;
    case Reg::SampleIndex:
      return rsi;
    case Reg::Total:
      return rdi;
  }
  return rax;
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

bool ReadsTarget(Op op) {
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
    case Op::AddToMemory48:
      return false;
    default:
      return true;
  }
}

bool WritesTarget(Op op) {
  switch (op) {
    case Op::Push:
    case Op::Compare:
      return false;
    default:
      return op == Op::Load || op == Op::Pop || ReadsTarget(op);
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

bool IsControl(Op op) {
  return op == Op::Jump || op == Op::JumpIf || op == Op::Bind;
}

// Translates the operations of one stream; the stream's labels are the encoder's, made with the
// translator and bound in place of the Bind operations. Two choices use what comes later in the
// stream, with the same results as the plain forms: a Push whose matching Pop follows without
// anything in between touching the popped register (a product counts as touching the Partner)
// becomes a register move; a product whose Partner is dead afterwards uses the 32 × 32 → 64-bit
// multiplication into EDX:EAX.
class Translator {
 public:
  // `starts`, when given, receives where the code of every operation starts, then the end.
  Translator(Encoder& out, const std::vector<Operation>& operations, std::size_t labels,
             std::vector<std::size_t>* starts = nullptr);

  void TranslateAll();

 private:
  void Translate(std::size_t index);
  void Load(Gpr target, const Operand& source);
  void Store(const Operation& operation);
  void Arithmetic(Alu alu, Gpr target, const Operand& source);
  void MultiplyShift(std::size_t index);
  void Clip16(Gpr target);
  void Push(std::size_t index);
  bool PartnerDeadAfter(std::size_t index) const;
  x86::Label LabelOf(std::uint32_t label) const { return x86::Label{firstLabel_.id + label}; }

  Encoder& out_;
  const std::vector<Operation>& operations_;
  // The encoder's label of the stream's label 0; the others follow in order.
  x86::Label firstLabel_;
  // For every operation, the next one that touches the Partner or is a jump or label.
  std::vector<std::size_t> nextPartnerUse_;
  std::vector<bool> elided_;
  std::vector<std::size_t>* starts_;
};

Translator::Translator(Encoder& out, const std::vector<Operation>& operations, std::size_t labels,
                       std::vector<std::size_t>* starts)
    : out_(out),
      operations_(operations),
      firstLabel_(out.NewLabels(labels)),
      nextPartnerUse_(operations.size(), kNoOperation),
      elided_(operations.size(), false),
      starts_(starts) {
  std::size_t next = kNoOperation;
  for (std::size_t i = operations.size(); i-- > 0;) {
    nextPartnerUse_[i] = next;
    const Operation& operation = operations[i];
    if (IsControl(operation.op) || Reads(operation, Reg::Partner) ||
        Writes(operation, Reg::Partner)) {
      next = i;
    }
  }
}

void Translator::TranslateAll() {
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    if (starts_ != nullptr) starts_->push_back(out_.Position());
    if (elided_[i]) continue;
    try {
      Translate(i);
    } catch (const std::logic_error& error) {
      throw std::logic_error("machine code of " + Describe(operations_[i]) + ": " + error.what());
    }
  }
  if (starts_ != nullptr) starts_->push_back(out_.Position());
}

bool Translator::PartnerDeadAfter(std::size_t index) const {
  const std::size_t next = nextPartnerUse_[index];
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

void Translator::Load(Gpr target, const Operand& source) {
  if (source.IsImmediate()) return out_.MovImm32(target, source.immediate);
  if (source.IsRegister()) {
    if (Map(source.reg) != target) out_.MovReg32(target, Map(source.reg));
    return;
  }
  const Address address = Map(source.memory);
  switch (source.width) {
    case Width::Int8:
      return out_.MovsxLoad8(target, address);
    case Width::UInt8:
      return out_.MovzxLoad8(target, address);
    case Width::Int16:
      return out_.MovsxLoad16(target, address);
    case Width::UInt16:
      return out_.MovzxLoad16(target, address);
    case Width::Int32:
      return out_.MovLoad32(target, address);
  }
}

void Translator::Store(const Operation& operation) {
  const Address address = Map(operation.memory);
  const int bytes = WidthBytes(operation.width);
  if (operation.source.IsImmediate()) {
    // A store keeps the low bits of the value.
    const std::int32_t value = operation.source.immediate;
    if (bytes == 1) return out_.MovStoreImm8(address, static_cast<std::int8_t>(value));
    if (bytes == 2) return out_.MovStoreImm16(address, static_cast<std::int16_t>(value));
    return out_.MovStoreImm32(address, value);
  }
  const Gpr source = Map(operation.source.reg);
  if (bytes == 1) return out_.MovStore8(address, source);
  if (bytes == 2) return out_.MovStore16(address, source);
  out_.MovStore32(address, source);
}

void Translator::Arithmetic(Alu alu, Gpr target, const Operand& source) {
  if (source.IsImmediate()) {
    if (alu == kCmp && source.immediate == 0) return out_.TestReg32(target, target);
    return out_.AluImm32(alu, target, source.immediate);
  }
  if (source.IsRegister()) return out_.AluReg32(alu, target, Map(source.reg));
  out_.AluLoad32(alu, target, Map(source.memory));
}

// The 64-bit product of the sign-extended operands, shifted arithmetically, of which the low
// 32 bits are kept: into EDX:EAX when the Accumulator is the target and the Partner is not
// needed afterwards, else through the scratch register, clearing the upper half at the end.
void Translator::MultiplyShift(std::size_t index) {
  const Operation& operation = operations_[index];
  const Gpr target = Map(operation.target);
  const Operand& source = operation.source;
  const int shift = operation.count;
  if (target == rax && PartnerDeadAfter(index)) {
    if (source.IsImmediate()) {
      out_.MovImm32(rdx, source.immediate);
      out_.ImulWide32(rdx);
    } else if (source.IsRegister()) {
      out_.ImulWide32(Map(source.reg));
    } else {
      out_.ImulWideLoad32(Map(source.memory));
    }
    if (shift != 0) out_.Shrd32(rax, rdx, shift);
    return;
  }
  out_.MovsxdReg(target, target);
  if (source.IsImmediate()) {
    out_.ImulImm64(target, target, source.immediate);
  } else {
    if (source.IsRegister()) {
      out_.MovsxdReg(kScratch, Map(source.reg));
    } else {
      out_.MovsxdLoad(kScratch, Map(source.memory));
    }
    out_.ImulReg64(target, kScratch);
  }
  if (shift != 0) out_.Sar64(target, shift);
  out_.MovReg32(target, target);
}

void Translator::Clip16(Gpr target) {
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
  const Operand& source = operation.source;
  switch (operation.op) {
    case Op::Load:
      return Load(target, source);
    case Op::Store:
      return Store(operation);
    case Op::Add:
    case Op::Subtract:
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Compare:
      return Arithmetic(AluOf(operation.op), target, source);
    case Op::AddToMemory:
    case Op::AddToMemory48: {
      const Address address = Map(operation.memory);
      if (source.IsImmediate()) {
        out_.AluStoreImm32(kAdd, address, source.immediate);
      } else {
        out_.AluStoreReg32(kAdd, address, Map(source.reg));
      }
      if (operation.op == Op::AddToMemory48) {
        Address high = address;
        high.displacement += 4;
        out_.AluStoreImm16(kAdc, high, 0);
      }
      return;
    }
    case Op::ShiftLeft:
      if (operation.count != 0) out_.Shl32(target, operation.count);
      return;
    case Op::ShiftRightArithmetic:
      if (operation.count != 0) out_.Sar32(target, operation.count);
      return;
    case Op::ShiftRightLogical:
      if (operation.count != 0) out_.Shr32(target, operation.count);
      return;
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
      return Clip16(target);
    case Op::Push:
      return Push(index);
    case Op::Pop:
      return out_.Pop(target);
    case Op::JumpIf:
      return out_.Jcc32(Map(operation.condition), LabelOf(operation.label));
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

constexpr Gpr kSavedRegisters[] = {rbx, kTablePointer, kStateBase, kSampleBase, kExternalBase};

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
  const x86::Label loopStart = out.NewLabel();
  const x86::Label toReturn = out.NewLabel();
  const x86::Label table = out.NewLabel();

  for (Gpr reg : kSavedRegisters) out.Push(reg);
  section("prologue: saved registers");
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
  // The sample loop starts on a 32-byte boundary (the entry itself is 16 bytes in).
  while ((out.Position() - entry_) % 32 != 16) out.Nop();

  section("loop alignment");
  out.Bind(loopStart);
  Translator translator(out, emitter.Operations(), emitter.LabelCount(),
                        layout_ != nullptr ? &layout_->operationStart : nullptr);
  translator.TranslateAll();
  sectionStart = out.Position();
  out.Dec32(kCounter);
  out.Jcc32(kNotEqual, loopStart);
  out.Jmp32(next);
  section("loop control: sample counter, back to the event loop");

  out.Bind(toReturn);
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
  code_.resize(tableStart_);
  code_.insert(code_.end(), eventTable.begin(), eventTable.end());
  built_ = false;
  pages_.Install(code_);
  built_ = true;
}

std::vector<std::uint8_t> LowerOperations(const Emitter& emitter) {
  emitter.Finish();
  std::vector<std::uint8_t> code;
  Encoder out(code);
  Translator translator(out, emitter.Operations(), emitter.LabelCount());
  translator.TranslateAll();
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
