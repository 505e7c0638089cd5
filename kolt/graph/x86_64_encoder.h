#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolt::x86 {

// General-purpose registers by their encoding number.
enum Gpr : std::uint8_t {
  rax = 0,
  rcx,
  rdx,
  rbx,
  rsp,
  rbp,
  rsi,
  rdi,
  r8,
  r9,
  r10,
  r11,
  r12,
  r13,
  r14,
  r15
};

// [base + index × scale + displacement]; `index` is kNone for no index.
struct Address {
  static constexpr std::uint8_t kNone = 0xFF;
  Gpr base = rax;
  std::uint8_t index = kNone;
  std::uint8_t scale = 1;
  std::int32_t displacement = 0;
};

// Condition codes of Jcc and CMOVcc.
enum Cc : std::uint8_t {
  kBelow = 0x2,
  kAboveEqual = 0x3,
  kEqual = 0x4,
  kNotEqual = 0x5,
  kBelowEqual = 0x6,
  kAbove = 0x7,
  kLess = 0xC,
  kGreaterEqual = 0xD,
  kLessEqual = 0xE,
  kGreater = 0xF
};

// The 8-bit opcodes of the two-operand arithmetic group and their /digit in the 0x81 form.
enum Alu : std::uint8_t { kAdd = 0, kOr = 1, kAdc = 2, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };

// Appends x86-64 instructions to a byte vector, one call per instruction, named as the
// instruction. Operand sizes are in the names: 32-bit unless a name says 8, 16 or 64.
class Encoder {
 public:
  // Writes `code` from its start, growing it as needed; Finish trims it to what was written.
  explicit Encoder(std::vector<std::uint8_t>& code) : code_(code), position_(0) {}

  std::size_t Position() const { return position_; }
  void Finish() { code_.resize(position_); }

  void MovImm32(Gpr dst, std::int32_t value);
  void MovReg32(Gpr dst, Gpr src);
  void MovReg64(Gpr dst, Gpr src);
  void MovLoad32(Gpr dst, const Address& address);
  void MovLoad64(Gpr dst, const Address& address);
  void MovsxLoad8(Gpr dst, const Address& address);
  void MovzxLoad8(Gpr dst, const Address& address);
  void MovsxLoad16(Gpr dst, const Address& address);
  void MovzxLoad16(Gpr dst, const Address& address);
  void MovsxdLoad(Gpr dst, const Address& address);  // 64-bit dst := sign-extended dword
  void MovStore8(const Address& address, Gpr src);
  void MovStore16(const Address& address, Gpr src);
  void MovStore32(const Address& address, Gpr src);
  void MovStoreImm8(const Address& address, std::int32_t value);
  void MovStoreImm16(const Address& address, std::int32_t value);
  void MovStoreImm32(const Address& address, std::int32_t value);

  void AluImm32(Alu alu, Gpr dst, std::int32_t value);
  void AluReg32(Alu alu, Gpr dst, Gpr src);
  void AluLoad32(Alu alu, Gpr dst, const Address& address);
  void AluStoreImm32(Alu alu, const Address& address, std::int32_t value);
  void AluStoreImm16(Alu alu, const Address& address, std::int32_t value);
  void AluStoreReg32(Alu alu, const Address& address, Gpr src);
  void AddImm64(Gpr dst, std::int32_t value);
  void TestReg32(Gpr a, Gpr b);

  void Shl32(Gpr dst, int count);
  void Sar32(Gpr dst, int count);
  void Shr32(Gpr dst, int count);
  void Sar64(Gpr dst, int count);
  void Neg32(Gpr dst);
  void Not32(Gpr dst);
  void Inc32(Gpr dst);
  void Dec32(Gpr dst);
  void MovsxReg8(Gpr dst, Gpr src);
  void MovsxReg16(Gpr dst, Gpr src);
  void MovsxdReg(Gpr dst, Gpr src);
  void ImulReg64(Gpr dst, Gpr src);
  void ImulImm64(Gpr dst, Gpr src, std::int32_t value);
  // EDX:EAX := EAX × src (signed), and the same with a dword in memory.
  void ImulWide32(Gpr src);
  void ImulWideLoad32(const Address& address);
  // dst := the low 32 bits of (src:dst) >> count.
  void Shrd32(Gpr dst, Gpr src, int count);
  void Cmov32(Cc cc, Gpr dst, Gpr src);

  void Push(Gpr reg);
  void Pop(Gpr reg);
  void Ret();
  void Int3();
  void Nop();

  // Jumps and RIP-relative addresses with a 32-bit field; the returned position is that of the
  // field, for PatchRel32.
  std::size_t Jcc32(Cc cc);
  std::size_t Jmp32();
  std::size_t LeaRipRel64(Gpr dst);
  // Makes the rel32 field at `field` point at `target`.
  void PatchRel32(std::size_t field, std::size_t target);

 private:
  // Every instruction starts here: no instruction is longer than 15 bytes.
  void Reserve() {
    if (position_ + 16 > code_.size()) code_.resize(code_.size() * 2 + 64);
  }
  void Byte(std::uint8_t b) { code_[position_++] = b; }
  void Dword(std::int32_t value);
  void Rex(bool w, int reg, int index, int base, bool force = false);
  void ModRmRegister(int reg, int rm);
  void ModRmMemory(int reg, const Address& address);
  // One instruction reg, [address] with optional 0x66 prefix, REX.W and opcode bytes.
  void MemoryForm(std::initializer_list<std::uint8_t> opcode, int reg, const Address& address,
                  bool wide = false, bool operand16 = false, bool byteRegister = false);
  void RegisterForm(std::initializer_list<std::uint8_t> opcode, int reg, int rm, bool wide = false,
                    bool byteRegister = false);

  std::vector<std::uint8_t>& code_;
  std::size_t position_;
};

}  // namespace kolt::x86
