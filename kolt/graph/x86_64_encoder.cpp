#include "kolt/graph/x86_64_encoder.h"

#include <cstring>

namespace kolt::x86 {

namespace {

bool FitsInt8(std::int32_t value) {
  return value >= -128 && value <= 127;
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

// Registers 4 to 7 name SPL..DIL as byte registers only with a REX prefix.
bool NeedsByteRex(int reg) {
  return reg >= 4 && reg <= 7;
}

}  // namespace

void Encoder::Dword(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<std::uint8_t>(v >> shift));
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

void Encoder::ModRmMemory(int reg, const Address& address) {
  const int base = address.base & 7;
  const bool indexed = address.index != Address::kNone;
  int mod = 2;
  if (address.displacement == 0 && base != 5) {
    mod = 0;
  } else if (FitsInt8(address.displacement)) {
    mod = 1;
  }
  if (indexed || base == 4) {
    Byte(static_cast<std::uint8_t>(mod << 6 | (reg & 7) << 3 | 4));
    const int index = indexed ? (address.index & 7) : 4;
    Byte(static_cast<std::uint8_t>(ScaleBits(address.scale) << 6 | index << 3 | base));
  } else {
    Byte(static_cast<std::uint8_t>(mod << 6 | (reg & 7) << 3 | base));
  }
  if (mod == 1) Byte(static_cast<std::uint8_t>(address.displacement));
  if (mod == 2) Dword(address.displacement);
}

void Encoder::MemoryForm(std::initializer_list<std::uint8_t> opcode, int reg,
                         const Address& address, bool wide, bool operand16, bool byteRegister) {
  Reserve();
  if (operand16) Byte(0x66);
  Rex(wide, reg, address.index, address.base, byteRegister && NeedsByteRex(reg));
  for (std::uint8_t b : opcode) Byte(b);
  ModRmMemory(reg, address);
}

void Encoder::RegisterForm(std::initializer_list<std::uint8_t> opcode, int reg, int rm, bool wide,
                           bool byteRegister) {
  Reserve();
  Rex(wide, reg, Address::kNone, rm, byteRegister && (NeedsByteRex(reg) || NeedsByteRex(rm)));
  for (std::uint8_t b : opcode) Byte(b);
  ModRmRegister(reg, rm);
}

void Encoder::MovImm32(Gpr dst, std::int32_t value) {
  Reserve();
  Rex(false, 0, Address::kNone, dst);
  Byte(static_cast<std::uint8_t>(0xB8 + (dst & 7)));
  Dword(value);
}

void Encoder::MovReg32(Gpr dst, Gpr src) {
  RegisterForm({0x8B}, dst, src);
}
void Encoder::MovReg64(Gpr dst, Gpr src) {
  RegisterForm({0x8B}, dst, src, true);
}
void Encoder::MovLoad32(Gpr dst, const Address& a) {
  MemoryForm({0x8B}, dst, a);
}
void Encoder::MovLoad64(Gpr dst, const Address& a) {
  MemoryForm({0x8B}, dst, a, true);
}
void Encoder::MovsxLoad8(Gpr dst, const Address& a) {
  MemoryForm({0x0F, 0xBE}, dst, a);
}
void Encoder::MovzxLoad8(Gpr dst, const Address& a) {
  MemoryForm({0x0F, 0xB6}, dst, a);
}
void Encoder::MovsxLoad16(Gpr dst, const Address& a) {
  MemoryForm({0x0F, 0xBF}, dst, a);
}
void Encoder::MovzxLoad16(Gpr dst, const Address& a) {
  MemoryForm({0x0F, 0xB7}, dst, a);
}
void Encoder::MovsxdLoad(Gpr dst, const Address& a) {
  MemoryForm({0x63}, dst, a, true);
}

void Encoder::MovStore8(const Address& a, Gpr src) {
  MemoryForm({0x88}, src, a, false, false, true);
}
void Encoder::MovStore16(const Address& a, Gpr src) {
  MemoryForm({0x89}, src, a, false, true);
}
void Encoder::MovStore32(const Address& a, Gpr src) {
  MemoryForm({0x89}, src, a);
}

void Encoder::MovStoreImm8(const Address& a, std::int32_t value) {
  MemoryForm({0xC6}, 0, a);
  Byte(static_cast<std::uint8_t>(value));
}

void Encoder::MovStoreImm16(const Address& a, std::int32_t value) {
  MemoryForm({0xC7}, 0, a, false, true);
  Byte(static_cast<std::uint8_t>(value));
  Byte(static_cast<std::uint8_t>(value >> 8));
}

void Encoder::MovStoreImm32(const Address& a, std::int32_t value) {
  MemoryForm({0xC7}, 0, a);
  Dword(value);
}

void Encoder::AluImm32(Alu alu, Gpr dst, std::int32_t value) {
  if (FitsInt8(value)) {
    RegisterForm({0x83}, alu, dst);
    Byte(static_cast<std::uint8_t>(value));
  } else {
    RegisterForm({0x81}, alu, dst);
    Dword(value);
  }
}

void Encoder::AluReg32(Alu alu, Gpr dst, Gpr src) {
  RegisterForm({static_cast<std::uint8_t>(alu * 8 + 3)}, dst, src);
}

void Encoder::AluLoad32(Alu alu, Gpr dst, const Address& a) {
  MemoryForm({static_cast<std::uint8_t>(alu * 8 + 3)}, dst, a);
}

void Encoder::AluStoreImm32(Alu alu, const Address& a, std::int32_t value) {
  if (FitsInt8(value)) {
    MemoryForm({0x83}, alu, a);
    Byte(static_cast<std::uint8_t>(value));
  } else {
    MemoryForm({0x81}, alu, a);
    Dword(value);
  }
}

void Encoder::AluStoreImm16(Alu alu, const Address& a, std::int32_t value) {
  MemoryForm({0x83}, alu, a, false, true);
  Byte(static_cast<std::uint8_t>(value));
}

void Encoder::AluStoreReg32(Alu alu, const Address& a, Gpr src) {
  MemoryForm({static_cast<std::uint8_t>(alu * 8 + 1)}, src, a);
}

void Encoder::AddImm64(Gpr dst, std::int32_t value) {
  RegisterForm({0x83}, kAdd, dst, true);
  Byte(static_cast<std::uint8_t>(value));
}

void Encoder::TestReg32(Gpr a, Gpr b) {
  RegisterForm({0x85}, b, a);
}

void Encoder::Shl32(Gpr dst, int count) {
  RegisterForm({0xC1}, 4, dst);
  Byte(static_cast<std::uint8_t>(count));
}

void Encoder::Sar32(Gpr dst, int count) {
  RegisterForm({0xC1}, 7, dst);
  Byte(static_cast<std::uint8_t>(count));
}

void Encoder::Shr32(Gpr dst, int count) {
  RegisterForm({0xC1}, 5, dst);
  Byte(static_cast<std::uint8_t>(count));
}

void Encoder::Sar64(Gpr dst, int count) {
  RegisterForm({0xC1}, 7, dst, true);
  Byte(static_cast<std::uint8_t>(count));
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
void Encoder::ImulReg64(Gpr dst, Gpr src) {
  RegisterForm({0x0F, 0xAF}, dst, src, true);
}

void Encoder::ImulImm64(Gpr dst, Gpr src, std::int32_t value) {
  if (FitsInt8(value)) {
    RegisterForm({0x6B}, dst, src, true);
    Byte(static_cast<std::uint8_t>(value));
  } else {
    RegisterForm({0x69}, dst, src, true);
    Dword(value);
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
  MemoryForm({0xF7}, 5, a);
}

void Encoder::Shrd32(Gpr dst, Gpr src, int count) {
  RegisterForm({0x0F, 0xAC}, src, dst);
  Byte(static_cast<std::uint8_t>(count));
}

std::size_t Encoder::Jcc32(Cc cc) {
  Reserve();
  Byte(0x0F);
  Byte(static_cast<std::uint8_t>(0x80 + cc));
  const std::size_t field = Position();
  Dword(0);
  return field;
}

std::size_t Encoder::Jmp32() {
  Reserve();
  Byte(0xE9);
  const std::size_t field = Position();
  Dword(0);
  return field;
}

std::size_t Encoder::LeaRipRel64(Gpr dst) {
  Reserve();
  Rex(true, dst, Address::kNone, 0);
  Byte(0x8D);
  Byte(static_cast<std::uint8_t>((dst & 7) << 3 | 5));
  const std::size_t field = Position();
  Dword(0);
  return field;
}

void Encoder::PatchRel32(std::size_t field, std::size_t target) {
  const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(target) -
                                             static_cast<std::int64_t>(field + 4));
  std::memcpy(code_.data() + field, &rel, 4);
}

}  // namespace kolt::x86
