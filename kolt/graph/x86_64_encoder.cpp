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

void CheckAddress(const char* instruction, const Address& address) {
  if (!FitsInt32(address.displacement)) [[unlikely]] {
    RefuseValue(instruction, "displacement ", address.displacement, " does not fit 32 bits");
  }
  if (address.index == Address::kNone) return;
  // Index 4 in the SIB byte means no index, so RSP cannot index.
  if (address.index > r15 || address.index == rsp) [[unlikely]] {
    RefuseValue(instruction, "register ", address.index, " cannot be an index");
  }
  if (address.scale != 1 && address.scale != 2 && address.scale != 4 && address.scale != 8)
      [[unlikely]] {
    RefuseValue(instruction, "scale ", address.scale, " is not 1, 2, 4 or 8");
  }
}

// Registers 4 to 7 name SPL..DIL as byte registers only with a REX prefix.
bool NeedsByteRex(int reg) {
  return reg >= 4 && reg <= 7;
}

}  // namespace

void Encoder::Reset() {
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
    std::memcpy(code_.data() + reference.field, &rel32, 4);
  }
  references_.clear();
  code_.resize(position_);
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

void Encoder::ModRmRegister(int reg, int rm) {
  Byte(static_cast<std::uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7)));
}

// The ModRM byte, the SIB byte and the displacement are gathered in a register, low byte
// first, and written at once, so that the compiler need not read the buffer's address again
// after every byte.
void Encoder::ModRmMemory(int reg, const Address& address) {
  const int base = address.base & 7;
  const bool indexed = address.index != Address::kNone;
  const auto displacement = static_cast<std::int32_t>(address.displacement);
  int mod = 2;
  // RBP and R13 as a base with no displacement would mean RIP-relative or no base.
  if (displacement == 0 && base != 5) {
    mod = 0;
  } else if (FitsInt8(displacement)) {
    mod = 1;
  }
  std::uint64_t bytes = 0;
  int count = 0;
  if (indexed || base == 4) {
    const int index = indexed ? (address.index & 7) : 4;
    bytes = static_cast<std::uint64_t>(mod << 6 | (reg & 7) << 3 | 4) |
            static_cast<std::uint64_t>(ScaleBits(address.scale) << 6 | index << 3 | base) << 8;
    count = 2;
  } else {
    bytes = static_cast<std::uint64_t>(mod << 6 | (reg & 7) << 3 | base);
    count = 1;
  }
  if (mod == 1) {
    bytes |= std::uint64_t{static_cast<std::uint8_t>(displacement)} << (8 * count);
    count += 1;
  } else if (mod == 2) {
    bytes |= std::uint64_t{static_cast<std::uint32_t>(displacement)} << (8 * count);
    count += 4;
  }
  PutUpTo8(bytes, count);
}

void Encoder::MemoryForm(const char* instruction, std::initializer_list<std::uint8_t> opcode,
                         int reg, const Address& address, bool wide, bool operand16,
                         bool byteRegister) {
  CheckAddress(instruction, address);
  Reserve();
  // The prefixes and the opcode, gathered in a register and written at once as in
  // RegisterForm; the ModRM byte and what follows it come after them.
  const int x = address.index == Address::kNone ? 0 : address.index;
  const auto rex = static_cast<std::uint8_t>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 |
                                             ((x >> 3) & 1) << 1 | ((address.base >> 3) & 1));
  std::uint64_t bytes = 0;
  int count = 0;
  if (operand16) bytes = 0x66, count = 1;
  if (rex != 0x40 || (byteRegister && NeedsByteRex(reg))) {
    bytes |= std::uint64_t{rex} << (8 * count++);
  }
  for (std::uint8_t b : opcode) bytes |= std::uint64_t{b} << (8 * count++);
  PutUpTo8(bytes, count);
  ModRmMemory(reg, address);
}

void Encoder::RegisterForm(std::initializer_list<std::uint8_t> opcode, int reg, int rm, bool wide,
                           bool byteRegister) {
  Reserve();
  const auto rex =
      static_cast<std::uint8_t>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((rm >> 3) & 1));
  const bool force = byteRegister && (NeedsByteRex(reg) || NeedsByteRex(rm));
  // The REX prefix, the opcode and the ModRM byte, gathered in a register and written at once.
  std::uint64_t bytes = 0;
  int count = 0;
  if (rex != 0x40 || force) bytes = rex, count = 1;
  for (std::uint8_t b : opcode) bytes |= std::uint64_t{b} << (8 * count++);
  bytes |= std::uint64_t{static_cast<std::uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7))}
           << (8 * count++);
  PutUpTo8(bytes, count);
}

void Encoder::MovImm32(Gpr dst, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovImm32", value, 32);
  Reserve();
  Rex(false, 0, Address::kNone, dst);
  Byte(static_cast<std::uint8_t>(0xB8 + (dst & 7)));
  Dword(imm);
}

void Encoder::MovReg32(Gpr dst, Gpr src) {
  RegisterForm({0x8B}, dst, src);
}
void Encoder::MovReg64(Gpr dst, Gpr src) {
  RegisterForm({0x8B}, dst, src, true);
}
void Encoder::MovLoad32(Gpr dst, const Address& a) {
  MemoryForm("MovLoad32", {0x8B}, dst, a);
}
void Encoder::MovLoad64(Gpr dst, const Address& a) {
  MemoryForm("MovLoad64", {0x8B}, dst, a, true);
}
void Encoder::MovsxLoad8(Gpr dst, const Address& a) {
  MemoryForm("MovsxLoad8", {0x0F, 0xBE}, dst, a);
}
void Encoder::MovzxLoad8(Gpr dst, const Address& a) {
  MemoryForm("MovzxLoad8", {0x0F, 0xB6}, dst, a);
}
void Encoder::MovsxLoad16(Gpr dst, const Address& a) {
  MemoryForm("MovsxLoad16", {0x0F, 0xBF}, dst, a);
}
void Encoder::MovzxLoad16(Gpr dst, const Address& a) {
  MemoryForm("MovzxLoad16", {0x0F, 0xB7}, dst, a);
}
void Encoder::MovsxdLoad(Gpr dst, const Address& a) {
  MemoryForm("MovsxdLoad", {0x63}, dst, a, true);
}

void Encoder::MovStore8(const Address& a, Gpr src) {
  MemoryForm("MovStore8", {0x88}, src, a, false, false, true);
}
void Encoder::MovStore16(const Address& a, Gpr src) {
  MemoryForm("MovStore16", {0x89}, src, a, false, true);
}
void Encoder::MovStore32(const Address& a, Gpr src) {
  MemoryForm("MovStore32", {0x89}, src, a);
}

void Encoder::MovStoreImm8(const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm8", value, 8);
  MemoryForm("MovStoreImm8", {0xC6}, 0, a);
  Byte(static_cast<std::uint8_t>(imm));
}

void Encoder::MovStoreImm16(const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm16", value, 16);
  MemoryForm("MovStoreImm16", {0xC7}, 0, a, false, true);
  Word(imm);
}

void Encoder::MovStoreImm32(const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("MovStoreImm32", value, 32);
  MemoryForm("MovStoreImm32", {0xC7}, 0, a);
  Dword(imm);
}

void Encoder::AluImm32(Alu alu, Gpr dst, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluImm32", value, 32);
  if (FitsInt8(imm)) {
    RegisterForm({0x83}, alu, dst);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    RegisterForm({0x81}, alu, dst);
    Dword(imm);
  }
}

void Encoder::AluReg32(Alu alu, Gpr dst, Gpr src) {
  RegisterForm({static_cast<std::uint8_t>(alu * 8 + 3)}, dst, src);
}

void Encoder::AluLoad32(Alu alu, Gpr dst, const Address& a) {
  MemoryForm("AluLoad32", {static_cast<std::uint8_t>(alu * 8 + 3)}, dst, a);
}

void Encoder::AluStoreImm32(Alu alu, const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm32", value, 32);
  if (FitsInt8(imm)) {
    MemoryForm("AluStoreImm32", {0x83}, alu, a);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    MemoryForm("AluStoreImm32", {0x81}, alu, a);
    Dword(imm);
  }
}

void Encoder::AluStoreImm64(Alu alu, const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm64", value, 32);
  if (FitsInt8(imm)) {
    MemoryForm("AluStoreImm64", {0x83}, alu, a, true);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    MemoryForm("AluStoreImm64", {0x81}, alu, a, true);
    Dword(imm);
  }
}

void Encoder::AluStoreImm16(Alu alu, const Address& a, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("AluStoreImm16", value, 16);
  if (FitsInt8(imm)) {
    MemoryForm("AluStoreImm16", {0x83}, alu, a, false, true);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    MemoryForm("AluStoreImm16", {0x81}, alu, a, false, true);
    Word(imm);
  }
}

void Encoder::AluStoreReg32(Alu alu, const Address& a, Gpr src) {
  MemoryForm("AluStoreReg32", {static_cast<std::uint8_t>(alu * 8 + 1)}, src, a);
}

void Encoder::AddImm64(Gpr dst, std::int64_t value) {
  const std::int32_t imm = SignExtendedImmediate("AddImm64", value);
  if (FitsInt8(imm)) {
    RegisterForm({0x83}, kAdd, dst, true);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    RegisterForm({0x81}, kAdd, dst, true);
    Dword(imm);
  }
}

void Encoder::TestReg32(Gpr a, Gpr b) {
  RegisterForm({0x85}, b, a);
}

void Encoder::ShiftForm(const char* instruction, int digit, Gpr dst, int count, bool wide) {
  // The processor masks the count to the operand size, so a larger one would shift less.
  const int highest = wide ? 63 : 31;
  if (count < 0 || count > highest) [[unlikely]] {
    RefuseValue(instruction, "shift count ", count, " out of 0..", highest, "");
  }
  RegisterForm({0xC1}, digit, dst, wide);
  Byte(static_cast<std::uint8_t>(count));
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
  RegisterForm({0xF7}, 3, dst);
}
void Encoder::Not32(Gpr dst) {
  RegisterForm({0xF7}, 2, dst);
}
void Encoder::Inc32(Gpr dst) {
  RegisterForm({0xFF}, 0, dst);
}
void Encoder::Dec32(Gpr dst) {
  RegisterForm({0xFF}, 1, dst);
}
void Encoder::MovsxReg8(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xBE}, dst, src, false, true);
}
void Encoder::MovsxReg16(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xBF}, dst, src);
}
void Encoder::MovsxdReg(Gpr dst, Gpr src) {
  RegisterForm({0x63}, dst, src, true);
}
void Encoder::MovzxReg8(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xB6}, dst, src, false, true);
}
void Encoder::MovzxReg16(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xB7}, dst, src);
}
void Encoder::ImulReg32(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xAF}, dst, src);
}
void Encoder::ImulLoad32(Gpr dst, const Address& a) {
  MemoryForm("ImulLoad32", {0x0F, 0xAF}, dst, a);
}

void Encoder::ImulImm32(Gpr dst, Gpr src, std::int64_t value) {
  const std::int32_t imm = OperandImmediate("ImulImm32", value, 32);
  if (FitsInt8(imm)) {
    RegisterForm({0x6B}, dst, src);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    RegisterForm({0x69}, dst, src);
    Dword(imm);
  }
}

void Encoder::ImulReg64(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xAF}, dst, src, true);
}

void Encoder::ImulImm64(Gpr dst, Gpr src, std::int64_t value) {
  const std::int32_t imm = SignExtendedImmediate("ImulImm64", value);
  if (FitsInt8(imm)) {
    RegisterForm({0x6B}, dst, src, true);
    Byte(static_cast<std::uint8_t>(imm));
  } else {
    RegisterForm({0x69}, dst, src, true);
    Dword(imm);
  }
}

void Encoder::Cmov32(Cc cc, Gpr dst, Gpr src) {
  RegisterForm({0x0F, static_cast<std::uint8_t>(0x40 + cc)}, dst, src);
}

void Encoder::Push(Gpr reg) {
  Reserve();
  Rex(false, 0, Address::kNone, reg);
  Byte(static_cast<std::uint8_t>(0x50 + (reg & 7)));
}

void Encoder::Pop(Gpr reg) {
  Reserve();
  Rex(false, 0, Address::kNone, reg);
  Byte(static_cast<std::uint8_t>(0x58 + (reg & 7)));
}

void Encoder::Ret() {
  Reserve();
  Byte(0xC3);
}

void Encoder::Int3() {
  Reserve();
  Byte(0xCC);
}

void Encoder::Nop() {
  Reserve();
  Byte(0x90);
}

void Encoder::ImulWide32(Gpr src) {
  RegisterForm({0xF7}, 5, src);
}
void Encoder::ImulWideLoad32(const Address& a) {
  MemoryForm("ImulWideLoad32", {0xF7}, 5, a);
}

void Encoder::Shrd32(Gpr dst, Gpr src, int count) {
  if (count < 0 || count > 31) [[unlikely]] {
    RefuseValue("Shrd32", "shift count ", count, " out of 0..31");
  }
  RegisterForm({0x0F, 0xAC}, src, dst);
  Byte(static_cast<std::uint8_t>(count));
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
