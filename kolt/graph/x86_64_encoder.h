#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// [base + index × scale + displacement]; `index` is kNone for no index. The displacement is
// wider than any form so that sums of offsets are checked when encoded, not wrapped before.
struct Address {
  static constexpr std::uint8_t kNone = 0xFF;
  Gpr base = rax;
  std::uint8_t index = kNone;
  std::uint8_t scale = 1;
  std::int64_t displacement = 0;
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

// A position in the code being written, made by the encoder, bound once, and the target of
// jumps and RIP-relative addresses written before or after it is bound.
struct Label {
  std::uint32_t id = 0;
};

// Appends x86-64 instructions to a byte vector, one call per instruction, named as the
// instruction. Operand sizes are in the names: 32-bit unless a name says 8, 16 or 64. Every
// value is checked against the form it goes into: an immediate or displacement takes the short
// form when it fits and the wide form otherwise, and one that fits no form of the instruction
// (or a shift count, scale or index the instruction cannot take) is refused with a
// std::logic_error naming the instruction, since it is a fault of the code generator.
// Immediates of an n-bit operation may be given signed or unsigned: both name the same n bits.
class Encoder {
 public:
  // Writes `code` from its start, growing it as needed; Finish trims it to what was written.
  explicit Encoder(std::vector<std::uint8_t>& code)
      : code_(code), data_(code.data()), room_(code.size()), position_(0) {}

  // Starts a new piece of code, forgetting the labels of the last one.
  void Reset();
  std::size_t Position() const { return position_; }
  // Patches every jump to its label and trims the code; refuses a label that was never bound.
  void Finish();

  Label NewLabel();
  // `count` labels with consecutive ids, the first returned.
  Label NewLabels(std::size_t count);
  // Binds the label to the current position; binding a label again is refused.
  void Bind(Label label);

  void MovImm32(Gpr dst, std::int64_t value);
  void MovReg32(Gpr dst, Gpr src);
  void MovReg64(Gpr dst, Gpr src);
  void MovLoad32(Gpr dst, Address address);
  void MovLoad64(Gpr dst, Address address);
  void MovsxLoad8(Gpr dst, Address address);
  void MovzxLoad8(Gpr dst, Address address);
  void MovsxLoad16(Gpr dst, Address address);
  void MovzxLoad16(Gpr dst, Address address);
  void MovsxdLoad(Gpr dst, Address address);  // 64-bit dst := sign-extended dword
  void MovStore8(Address address, Gpr src);
  void MovStore16(Address address, Gpr src);
  void MovStore32(Address address, Gpr src);
  void MovStoreImm8(Address address, std::int64_t value);
  void MovStoreImm16(Address address, std::int64_t value);
  void MovStoreImm32(Address address, std::int64_t value);

  void AluImm32(Alu alu, Gpr dst, std::int64_t value);
  void AluReg32(Alu alu, Gpr dst, Gpr src);
  void AluLoad32(Alu alu, Gpr dst, Address address);
  void AluStoreImm32(Alu alu, Address address, std::int64_t value);
  void AluStoreImm16(Alu alu, Address address, std::int64_t value);
  // The 64-bit form: `value` sign-extended from 32 bits.
  void AluStoreImm64(Alu alu, Address address, std::int64_t value);
  void AluStoreReg32(Alu alu, Address address, Gpr src);
  // The immediate is sign-extended to 64 bits, so it must be a signed 32-bit value.
  void AddImm64(Gpr dst, std::int64_t value);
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
  void MovzxReg8(Gpr dst, Gpr src);
  void MovzxReg16(Gpr dst, Gpr src);
  void MovsxdReg(Gpr dst, Gpr src);
  // dst := the low 32 bits of dst × src (or of src × the immediate, or of dst × a dword).
  void ImulReg32(Gpr dst, Gpr src);
  void ImulImm32(Gpr dst, Gpr src, std::int64_t value);
  void ImulLoad32(Gpr dst, Address address);
  void ImulReg64(Gpr dst, Gpr src);
  // The immediate is sign-extended to 64 bits, so it must be a signed 32-bit value.
  void ImulImm64(Gpr dst, Gpr src, std::int64_t value);
  // EDX:EAX := EAX × src (signed), and the same with a dword in memory.
  void ImulWide32(Gpr src);
  void ImulWideLoad32(Address address);
  // dst := the low 32 bits of (src:dst) >> count.
  void Shrd32(Gpr dst, Gpr src, int count);
  void Cmov32(Cc cc, Gpr dst, Gpr src);

  void Push(Gpr reg);
  void Pop(Gpr reg);
  void Ret();
  void Int3();
  void Nop();

  // Jumps and the RIP-relative address of a label, all with a 32-bit displacement.
  void Jcc32(Cc cc, Label target);
  void Jmp32(Label target);
  void LeaRipRel64(Gpr dst, Label target);

 private:
  // A rel32 field waiting for its label's position; patched by Finish.
  struct Reference {
    std::size_t field;
    std::uint32_t label;
    const char* instruction;
  };

  // Makes room for one instruction (no instruction is longer than 15 bytes).
  void Reserve() {
    if (!HasRoom()) [[unlikely]] {
      Grow();
    }
  }
  bool HasRoom() const { return position_ + 16 <= room_; }
  void Grow();
  // Takes the code vector's buffer and size again after someone else changed it.
  void Resync() {
    data_ = code_.data();
    room_ = code_.size();
  }
  void Byte(std::uint8_t b) { data_[position_++] = b; }
  // Writes `count` bytes (within what Reserve made room for) at once.
  void Put(const void* bytes, std::size_t count) {
    std::memcpy(data_ + position_, bytes, count);
    position_ += count;
  }
  // The low `count` bytes (at most 8) of `bytes`, low byte first, stored as 8 bytes: the
  // instruction's room holds them, and the next bytes written overwrite the rest.
  void PutUpTo8(std::uint64_t bytes, int count) {
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(data_ + position_, &bytes, 8);
    position_ += static_cast<std::size_t>(count);
  }
  // A whole instruction of at most 8 bytes, the low `count` of `bytes`. When the code must grow
  // first, the call that grows it is the instruction's last, so that the common path saves no
  // registers for it.
  void Emit(std::uint64_t bytes, int count) {
    if (!HasRoom()) [[unlikely]] {
      return GrowAndEmit(bytes, count);
    }
    PutUpTo8(bytes, count);
  }
  // A whole instruction in three pieces: `headBytes` of `head`, `tailBytes` of `tail` and
  // `immediateBytes` of `immediate`, each at most 8 (4 for the immediate).
  void Emit(std::uint64_t head, int headBytes, std::uint64_t tail, int tailBytes,
            std::uint32_t immediate, int immediateBytes) {
    if (!HasRoom()) [[unlikely]] {
      return GrowAndEmit(head, tail, immediate, headBytes | tailBytes << 4 | immediateBytes << 8);
    }
    std::uint8_t* at = data_ + position_;
    std::memcpy(at, &head, 8);
    std::memcpy(at + headBytes, &tail, 8);
    std::memcpy(at + headBytes + tailBytes, &immediate, 4);
    position_ += static_cast<std::size_t>(headBytes + tailBytes + immediateBytes);
  }
  [[gnu::noinline, gnu::cold]] void GrowAndEmit(std::uint64_t bytes, int count);
  // `counts` holds the three byte counts in bits 0-3, 4-7 and from 8 on.
  [[gnu::noinline, gnu::cold]] void GrowAndEmit(std::uint64_t head, std::uint64_t tail,
                                                std::uint32_t immediate, int counts);
  void Word(std::int32_t value);
  void Dword(std::int32_t value);
  void Rex(bool w, int reg, int index, int base, bool force = false);
  // One instruction reg, [address]: the optional 0x66 prefix, REX, the `opcodeBytes` bytes of
  // `opcode` (low byte first), ModRM, SIB, the displacement and `immediateBytes` of
  // `immediate`.
  void MemoryForm(const char* instruction, std::uint32_t opcode, int opcodeBytes, int reg,
                  const Address& address, bool wide = false, bool operand16 = false,
                  bool byteRegister = false, std::uint32_t immediate = 0, int immediateBytes = 0);
  // One instruction reg, rm on registers: REX, the opcode bytes, ModRM and the immediate.
  void RegisterForm(std::uint32_t opcode, int opcodeBytes, int reg, int rm, bool wide = false,
                    bool byteRegister = false, std::uint32_t immediate = 0, int immediateBytes = 0);
  // A register form with an 8-bit immediate where the signed value fits, else a 32-bit one;
  // `opcode8` and `opcode32` are the two opcodes.
  void RegisterFormImm(std::uint8_t opcode8, std::uint8_t opcode32, int reg, int rm, bool wide,
                       std::int32_t immediate);
  void ShiftForm(const char* instruction, int digit, Gpr dst, int count, bool wide);
  void Rel32(const char* instruction, Label target);
  void CheckLabel(const char* use, Label label) const;

  std::vector<std::uint8_t>& code_;
  // code_'s buffer and size, as the encoder last left them or took them again.
  std::uint8_t* data_;
  std::size_t room_;
  std::size_t position_;
  std::vector<std::size_t> labelPosition_;
  std::vector<Reference> references_;
};

}  // namespace kolt::x86
