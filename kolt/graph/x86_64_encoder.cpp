#include "kolt/graph/x86_64_encoder.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace kolt::x86 {

namespace {

constexpr std::size_t kUnbound = std::numeric_limits<std::size_t>::max();

[[noreturn]] void Refuse(const char* instruction, const std::string& why) {
  throw std::logic_error(std::string("x86-64 encoder: ") + instruction + ": " + why);
}

// Refuses with `before` value `after` as the reason, followed by `second` `last` when `last` is
// given. Out of line, so that the checks of every instruction stay short enough to be inlined.
[[noreturn, gnu::cold, gnu::noinline]] void RefuseValue(const char* instruction, const char* before,
                                                        std::int64_t value, const char* after,
                                                        std::int64_t second = 0,
                                                        const char* last = nullptr) {
  std::string why = before + std::to_string(value) + after;
  if (last != nullptr) why += std::to_string(second) + last;
  Refuse(instruction, why);
}

bool FitsInt8(std::int64_t value) {
  return value >= -128 && value <= 127;
}

bool FitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// The immediate of an operation on `bits` bits (8, 16 or 32), given signed or unsigned, as the
// signed value of those bits; refused when it has more bits than that.
std::int32_t OperandImmediate(const char* instruction, std::int64_t value, int bits) {
  const std::int64_t lowest = -(std::int64_t{1} << (bits - 1));
  const std::int64_t highest = (std::int64_t{1} << bits) - 1;
  if (value < lowest || value > highest) [[unlikely]] {
    RefuseValue(instruction, "immediate ", value, " does not fit ", bits, " bits");
  }
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const auto low = static_cast<std::uint64_t>(value) & mask;
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int32_t>(static_cast<std::int64_t>(low ^ sign) -
                                   static_cast<std::int64_t>(sign));
}

// The immediate of a 64-bit operation, which the processor sign-extends from 32 bits.
std::int32_t SignExtendedImmediate(const char* instruction, std::int64_t value) {
  if (!FitsInt32(value)) [[unlikely]] {
    RefuseValue(instruction, "immediate ", value, " does not fit a sign-extended 32 bits");
  }
  return static_cast<std::int32_t>(value);
}

int ScaleBits(std::uint8_t scale) {
  switch (scale) {
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    default:
      return 0;
  }
}

// Refuses an address that no form can hold: a displacement beyond 32 bits, an index that is
// no register or RSP, or a scale not 1, 2, 4 or 8. Out of line: AddressFits lets every
// instruction pass without a call.
[[noreturn, gnu::cold, gnu::noinline]] void RefuseAddress(const char* instruction,
                                                          Address address) {
  if (!FitsInt32(address.displacement)) {
    RefuseValue(instruction, "displacement ", address.displacement, " does not fit 32 bits");
  }
  // Index 4 in the SIB byte means no index, so RSP cannot index.
  if (address.index > r15 || address.index == rsp) {
    RefuseValue(instruction, "register ", address.index, " cannot be an index");
  }
  RefuseValue(instruction, "scale ", address.scale, " is not 1, 2, 4 or 8");
}

// Whether RefuseAddress would let the address pass. The index is a register but RSP (bit i of
// 0xFFEF for register i) and the scale a power of two up to 8 (bits 1, 2, 4 and 8 of 0x116),
// both below 16.
bool AddressFits(const Address& address) {
  if (!FitsInt32(address.displacement)) return false;
  if (address.index == Address::kNone) return true;
  const unsigned index = address.index;
  const unsigned scale = address.scale;
  return ((index | scale) >> 4) == 0 && ((0xFFEFu >> index) & (0x116u >> scale) & 1) != 0;
}

// Registers 4 to 7 name SPL..DIL as byte registers only with a REX prefix.
bool NeedsByteRex(int reg) {
  return reg >= 4 && reg <= 7;
}

}  // namespace

void Encoder::Reset() {
  Resync();
  position_ = 0;
  labelPosition_.clear();
  references_.clear();
}

void Encoder::Finish() {
  for (std::size_t id = 0; id < labelPosition_.size(); ++id) {
    if (labelPosition_[id] == kUnbound) [[unlikely]] {
      Refuse("Finish", "label " + std::to_string(id) + " was never bound");
    }
  }
  for (const Reference& reference : references_) {
    const std::int64_t rel = static_cast<std::int64_t>(labelPosition_[reference.label]) -
                             static_cast<std::int64_t>(reference.field + 4);
    if (!FitsInt32(rel)) [[unlikely]] {
      Refuse(reference.instruction, "label out of reach of a 32-bit displacement");
    }
    const auto rel32 = static_cast<std::int32_t>(rel);
    std::memcpy(data_ + reference.field, &rel32, 4);
  }
  references_.clear();
  code_.resize(position_);
  Resync();
}

void Encoder::Grow() {
  code_.resize(code_.size() * 2 + 64);
  Resync();
}

Label Encoder::NewLabel() {
  return NewLabels(1);
}

Label Encoder::NewLabels(std::size_t count) {
  const Label first{static_cast<std::uint32_t>(labelPosition_.size())};
  labelPosition_.resize(labelPosition_.size() + count, kUnbound);
  return first;
}

void Encoder::CheckLabel(const char* use, Label label) const {
  if (label.id >= labelPosition_.size()) [[unlikely]] {
    Refuse(use, "unknown label " + std::to_string(label.id));
  }
}

void Encoder::Bind(Label label) {
  CheckLabel("Bind", label);
  if (labelPosition_[label.id] != kUnbound) [[unlikely]] {
    Refuse("Bind", "label " + std::to_string(label.id) + " bound twice");
  }
  labelPosition_[label.id] = position_;
}

void Encoder::Word(std::int32_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  Put(&v, 2);
}

void Encoder::Dword(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  Put(&v, 4);
}

void Encoder::Rex(bool w, int reg, int index, int base, bool force) {
  const int x = index == Address::kNone ? 0 : index;
  const auto rex = static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 |
                                             ((x >> 3) & 1) << 1 | ((base >> 3) & 1));
  if (rex != 0x40 || force) Byte(rex);
}

void Encoder::GrowAndEmit(std::uint64_t bytes, int count) {
  Grow();
  Emit(bytes, count);
}

void Encoder::GrowAndEmit(std::uint64_t head, std::uint64_t tail, std::uint32_t immediate,
                          int counts) {
  Grow();
  Emit(head, counts & 15, tail, (counts >> 4) & 15, immediate, counts >> 8);
}

// The prefixes and the opcode are gathered in one register, the ModRM byte, the SIB byte and
// the displacement in another, and the three pieces written at once, so that the compiler need
// not read the buffer's address again after every byte. Each piece is built from its last byte
// down, shifting by constants. Inline in every instruction, where the opcode and the flags are
// constants.
[[gnu::always_inline]] inline void Encoder::MemoryForm(
    const char* instruction, std::uint32_t opcode, int opcodeBytes, int reg, const Address& address,
    bool wide, bool operand16, bool byteRegister, std::uint32_t immediate, int immediateBytes) {
  if (!AddressFits(address)) [[unlikely]] {
    RefuseAddress(instruction, address);
  }
  const int base = address.base;
  const bool indexed = address.index != Address::kNone;
  int rex = (wide ? 8 : 0) | (reg & 8) >> 1 | (base & 8) >> 3;
  if (indexed) rex |= (address.index & 8) >> 2;
  std::uint64_t head = opcode;
  int headBytes = opcodeBytes;
  if (rex != 0 || (byteRegister && NeedsByteRex(reg))) {
    head = head << 8 | static_cast<std::uint64_t>(0x40 | rex);
    ++headBytes;
  }
  if (operand16) {
    head = head << 8 | 0x66;
    ++headBytes;
  }

  const int low = base & 7;
  const auto displacement = static_cast<std::int32_t>(address.displacement);
  // RBP and R13 as a base with no displacement would mean RIP-relative or no base.
  int mod = 2;
  int displacementBytes = 4;
  if (displacement == 0 && low != 5) {
    mod = 0;
    displacementBytes = 0;
  } else if (FitsInt8(displacement)) {
    mod = 1;
    displacementBytes = 1;
  }
  const int modRm = mod << 6 | (reg & 7) << 3;
  std::uint64_t tail = 0;
  int tailBytes = 0;
  // RSP and R12 as a base need a SIB byte, as an index does.
  if (indexed || low == 4) {
    const int index = indexed ? (address.index & 7) : 4;
    tail = static_cast<std::uint64_t>(modRm | 4) |
           static_cast<std::uint64_t>(ScaleBits(address.scale) << 6 | index << 3 | low) << 8;
    tailBytes = 2;
  } else {
    tail = static_cast<std::uint64_t>(modRm | low);
    tailBytes = 1;
  }
  // All four bytes of the displacement go in; those past its form are overwritten by what
  // follows, as the room of the instruction allows.
  tail |= std::uint64_t{static_cast<std::uint32_t>(displacement)} << (8 * tailBytes);
  Emit(head, headBytes, tail, tailBytes + displacementBytes, immediate, immediateBytes);
}

// REX, the opcode, the ModRM byte and the immediate together are at most 8 bytes, gathered in
// a register from the last byte down and written at once.
[[gnu::always_inline]] inline void Encoder::RegisterForm(std::uint32_t opcode, int opcodeBytes,
                                                         int reg, int rm, bool wide,
                                                         bool byteRegister, std::uint32_t immediate,
                                                         int immediateBytes) {
  const int rex = (wide ? 8 : 0) | (reg & 8) >> 1 | (rm & 8) >> 3;
  const bool force = byteRegister && (NeedsByteRex(reg) || NeedsByteRex(rm));
  const auto modRm = static_cast<std::uint64_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
  std::uint64_t bytes = opcode | modRm << (8 * opcodeBytes);
  int count = opcodeBytes + 1;
  if (immediateBytes != 0) {
    bytes |= std::uint64_t{immediate} << (8 * count);
    count += immediateBytes;
  }
  if (rex != 0 || force) {
    bytes = bytes << 8 | static_cast<std::uint64_t>(0x40 | rex);
    ++count;
  }
  Emit(bytes, count);
}

[[gnu::always_inline]] inline void Encoder::RegisterFormImm(std::uint8_t opcode8,
                                                            std::uint8_t opcode32, int reg, int rm,
                                                            bool wide, std::int32_t immediate) {
  if (FitsInt8(immediate)) {
    return RegisterForm(opcode8, 1, reg, rm, wide, false, static_cast<std::uint8_t>(immediate), 1);
  }
  RegisterForm(opcode32, 1, reg, rm, wide, false, static_cast<std::uint32_t>(immediate), 4);
}

void Encoder::MovImm32(Gpr dst, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovImm32", value, 32);
  std::uint64_t bytes = 0;
  int count = 0;
  if (dst >= r8) bytes = 0x41, count = 1;
  bytes |= std::uint64_t{static_cast<std::uint8_t>(0xB8 + (dst & 7))} << (8 * count++);
  bytes |= std::uint64_t{static_cast<std::uint32_t>(imm)} << (8 * count);
  Emit(bytes, count + 4);
}

void Encoder::MovReg32(Gpr dst, Gpr src) {
  RegisterForm(0x8B, 1, dst, src);
}
void Encoder::MovReg64(Gpr dst, Gpr src) {
  RegisterForm(0x8B, 1, dst, src, true);
}
void Encoder::MovLoad32(Gpr dst, Address a) {
  MemoryForm("MovLoad32", 0x8B, 1, dst, a);
}
void Encoder::MovLoad64(Gpr dst, Address a) {
  MemoryForm("MovLoad64", 0x8B, 1, dst, a, true);
}
void Encoder::MovsxLoad8(Gpr dst, Address a) {
  MemoryForm("MovsxLoad8", 0xBE0F, 2, dst, a);
}
void Encoder::MovzxLoad8(Gpr dst, Address a) {
  MemoryForm("MovzxLoad8", 0xB60F, 2, dst, a);
}
void Encoder::MovsxLoad16(Gpr dst, Address a) {
  MemoryForm("MovsxLoad16", 0xBF0F, 2, dst, a);
}
void Encoder::MovzxLoad16(Gpr dst, Address a) {
  MemoryForm("MovzxLoad16", 0xB70F, 2, dst, a);
}
void Encoder::MovsxdLoad(Gpr dst, Address a) {
  MemoryForm("MovsxdLoad", 0x63, 1, dst, a, true);
}

void Encoder::MovStore8(Address a, Gpr src) {
  MemoryForm("MovStore8", 0x88, 1, src, a, false, false, true);
}
void Encoder::MovStore16(Address a, Gpr src) {
  MemoryForm("MovStore16", 0x89, 1, src, a, false, true);
}
void Encoder::MovStore32(Address a, Gpr src) {
  MemoryForm("MovStore32", 0x89, 1, src, a);
}

void Encoder::MovStoreImm8(Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm8", value, 8);
  MemoryForm("MovStoreImm8", 0xC6, 1, 0, a, false, false, false, static_cast<std::uint8_t>(imm), 1);
}

void Encoder::MovStoreImm16(Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm16", value, 16);
  MemoryForm("MovStoreImm16", 0xC7, 1, 0, a, false, true, false, static_cast<std::uint16_t>(imm),
             2);
}

void Encoder::MovStoreImm32(Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm32", value, 32);
  MemoryForm("MovStoreImm32", 0xC7, 1, 0, a, false, false, false, static_cast<std::uint32_t>(imm),
             4);
}

void Encoder::AluImm32(Alu alu, Gpr dst, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluImm32", value, 32);
  RegisterFormImm(0x83, 0x81, alu, dst, false, imm);
}

void Encoder::AluReg32(Alu alu, Gpr dst, Gpr src) {
  RegisterForm(static_cast<std::uint8_t>(alu * 8 + 3), 1, dst, src);
}

void Encoder::AluLoad32(Alu alu, Gpr dst, Address a) {
  MemoryForm("AluLoad32", static_cast<std::uint8_t>(alu * 8 + 3), 1, dst, a);
}

// The 0x83 form takes a sign-extended byte, the 0x81 form an immediate of the operand's size
// (32 bits for a 64-bit operand).
void Encoder::AluStoreImm32(Alu alu, Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm32", value, 32);
  if (FitsInt8(imm)) {
    return MemoryForm("AluStoreImm32", 0x83, 1, alu, a, false, false, false,
                      static_cast<std::uint8_t>(imm), 1);
  }
  MemoryForm("AluStoreImm32", 0x81, 1, alu, a, false, false, false, static_cast<std::uint32_t>(imm),
             4);
}

void Encoder::AluStoreImm64(Alu alu, Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm64", value, 32);
  if (FitsInt8(imm)) {
    return MemoryForm("AluStoreImm64", 0x83, 1, alu, a, true, false, false,
                      static_cast<std::uint8_t>(imm), 1);
  }
  MemoryForm("AluStoreImm64", 0x81, 1, alu, a, true, false, false, static_cast<std::uint32_t>(imm),
             4);
}

void Encoder::AluStoreImm16(Alu alu, Address a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm16", value, 16);
  if (FitsInt8(imm)) {
    return MemoryForm("AluStoreImm16", 0x83, 1, alu, a, false, true, false,
                      static_cast<std::uint8_t>(imm), 1);
  }
  MemoryForm("AluStoreImm16", 0x81, 1, alu, a, false, true, false, static_cast<std::uint16_t>(imm),
             2);
}

void Encoder::AluStoreReg32(Alu alu, Address a, Gpr src) {
  MemoryForm("AluStoreReg32", static_cast<std::uint8_t>(alu * 8 + 1), 1, src, a);
}

void Encoder::AddImm64(Gpr dst, std::int64_t value) {
  const std::int32_t imm = SignExtendedImmediate("AddImm64", value);
  RegisterFormImm(0x83, 0x81, kAdd, dst, true, imm);
}

void Encoder::TestReg32(Gpr a, Gpr b) {
  RegisterForm(0x85, 1, b, a);
}

void Encoder::ShiftForm(const char* instruction, int digit, Gpr dst, int count, bool wide) {
  // The processor masks the count to the operand size, so a larger one would shift less.
  const int highest = wide ? 63 : 31;
  if (count < 0 || count > highest) [[unlikely]] {
    RefuseValue(instruction, "shift count ", count, " out of 0..", highest, "");
  }
  RegisterForm(0xC1, 1, digit, dst, wide, false, static_cast<std::uint8_t>(count), 1);
}

void Encoder::Shl32(Gpr dst, int count) {
  ShiftForm("Shl32", 4, dst, count, false);
}
void Encoder::Sar32(Gpr dst, int count) {
  ShiftForm("Sar32", 7, dst, count, false);
}
void Encoder::Shr32(Gpr dst, int count) {
  ShiftForm("Shr32", 5, dst, count, false);
}
void Encoder::Sar64(Gpr dst, int count) {
  ShiftForm("Sar64", 7, dst, count, true);
}

void Encoder::Neg32(Gpr dst) {
  RegisterForm(0xF7, 1, 3, dst);
}
void Encoder::Not32(Gpr dst) {
  RegisterForm(0xF7, 1, 2, dst);
}
void Encoder::Inc32(Gpr dst) {
  RegisterForm(0xFF, 1, 0, dst);
}
void Encoder::Dec32(Gpr dst) {
  RegisterForm(0xFF, 1, 1, dst);
}
void Encoder::MovsxReg8(Gpr dst, Gpr src) {
  RegisterForm(0xBE0F, 2, dst, src, false, true);
}
void Encoder::MovsxReg16(Gpr dst, Gpr src) {
  RegisterForm(0xBF0F, 2, dst, src);
}
void Encoder::MovsxdReg(Gpr dst, Gpr src) {
  RegisterForm(0x63, 1, dst, src, true);
}
void Encoder::MovzxReg8(Gpr dst, Gpr src) {
  RegisterForm(0xB60F, 2, dst, src, false, true);
}
void Encoder::MovzxReg16(Gpr dst, Gpr src) {
  RegisterForm(0xB70F, 2, dst, src);
}
void Encoder::ImulReg32(Gpr dst, Gpr src) {
  RegisterForm(0xAF0F, 2, dst, src);
}
void Encoder::ImulLoad32(Gpr dst, Address a) {
  MemoryForm("ImulLoad32", 0xAF0F, 2, dst, a);
}

void Encoder::ImulImm32(Gpr dst, Gpr src, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("ImulImm32", value, 32);
  RegisterFormImm(0x6B, 0x69, dst, src, false, imm);
}

void Encoder::ImulReg64(Gpr dst, Gpr src) {
  RegisterForm(0xAF0F, 2, dst, src, true);
}

void Encoder::ImulImm64(Gpr dst, Gpr src, std::int64_t value) {
  const std::int32_t imm = SignExtendedImmediate("ImulImm64", value);
  RegisterFormImm(0x6B, 0x69, dst, src, true, imm);
}

void Encoder::Cmov32(Cc cc, Gpr dst, Gpr src) {
  RegisterForm(0x0F | (0x40u + cc) << 8, 2, dst, src);
}

void Encoder::Push(Gpr reg) {
  if (reg >= r8) return Emit(0x41 | std::uint64_t{0x50u + (reg & 7)} << 8, 2);
  Emit(0x50u + reg, 1);
}

void Encoder::Pop(Gpr reg) {
  if (reg >= r8) return Emit(0x41 | std::uint64_t{0x58u + (reg & 7)} << 8, 2);
  Emit(0x58u + reg, 1);
}

void Encoder::Ret() {
  Emit(0xC3, 1);
}

void Encoder::Int3() {
  Emit(0xCC, 1);
}

void Encoder::Nop() {
  Emit(0x90, 1);
}

void Encoder::ImulWide32(Gpr src) {
  RegisterForm(0xF7, 1, 5, src);
}
void Encoder::ImulWideLoad32(Address a) {
  MemoryForm("ImulWideLoad32", 0xF7, 1, 5, a);
}

void Encoder::Shrd32(Gpr dst, Gpr src, int count) {
  if (count < 0 || count > 31) [[unlikely]] {
    RefuseValue("Shrd32", "shift count ", count, " out of 0..31");
  }
  RegisterForm(0xAC0F, 2, src, dst, false, false, static_cast<std::uint8_t>(count), 1);
}

void Encoder::Rel32(const char* instruction, Label target) {
  references_.push_back({position_, target.id, instruction});
  Dword(0);
}

void Encoder::Jcc32(Cc cc, Label target) {
  CheckLabel("Jcc32", target);
  Reserve();
  Byte(0x0F);
  Byte(static_cast<std::uint8_t>(0x80 + cc));
  Rel32("Jcc32", target);
}

void Encoder::Jmp32(Label target) {
  CheckLabel("Jmp32", target);
  Reserve();
  Byte(0xE9);
  Rel32("Jmp32", target);
}

void Encoder::LeaRipRel64(Gpr dst, Label target) {
  CheckLabel("LeaRipRel64", target);
  Reserve();
  Rex(true, dst, Address::kNone, 0);
  Byte(0x8D);
  Byte(static_cast<std::uint8_t>((dst & 7) << 3 | 5));
  Rel32("LeaRipRel64", target);
}

}  // namespace kolt::x86
