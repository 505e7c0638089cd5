/*
 * Checks the machine code an Encoder writes against fixed bytes and, where objdump is installed,
 * against the text objdump reads back from it. An Encoder appends to a vector owned by the caller;
 * Finish ends a piece of code and resolves its labels, and Reset starts the next piece in the same
 * vector. The tables hold instructions at the edges of their short and wide forms and values that
 * must be refused with a std::logic_error. The tests after them cover growth of the buffer,
 * addressing, and the life of a label from NewLabel through Bind to Finish.
 */
#include "kolt/graph/x86_64_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kolt/graph/disassembly.h"

namespace {

using namespace kolt::x86;

// The limits are 64-bit values because the encoder takes its immediates and displacements that
// wide: a value one past the edge then arrives whole and can be refused, where a 32-bit parameter
// would have wrapped it into range.
constexpr std::int64_t kInt32Min = -2147483648LL;
constexpr std::int64_t kInt32Max = 2147483647LL;
constexpr std::int64_t kTwoTo31 = 2147483648LL;
constexpr std::int64_t kTwoTo32 = 4294967296LL;

// Without an index the scale has no meaning; 1 is passed because it is a valid one.
Address At(Gpr base, std::int64_t displacement) {
  return Address{base, Address::kNone, 1, displacement};
}
Address At(Gpr base, Gpr index, std::uint8_t scale, std::int64_t displacement) {
  return Address{base, index, scale, displacement};
}

// Each call starts with an empty buffer and reads it after Finish, so the result holds the bytes
// of `write` and nothing else.
std::vector<std::uint8_t> Encode(const std::function<void(Encoder&)>& write) {
  std::vector<std::uint8_t> code;
  Encoder out(code);
  write(out);
  out.Finish();
  return code;
}

// One instruction with two independent expectations. The bytes pin down which form was chosen,
// which the assembly text cannot always show: add r12,0x6 reads the same with a one-byte or a
// four-byte immediate.
struct EncodingCase {
  const char* name;
  std::function<void(Encoder&)> write;
  // Lower-case pairs with single spaces, as disassembly::Hex writes them. A signed byte holds -128
  // to 127, so adding 127 to r12 ends in 7f, while 128 needs the wide form ending in 80 00 00 00.
  // A 32-bit operand also takes unsigned values: 2^32-1 is the same pattern as -1 and gets the
  // short form, 83 ca ff.
  const char* bytes;
  // As objdump shows it in Intel syntax.
  const char* assembly;
};

// Each immediate and displacement at the edges of its short and wide forms.
const EncodingCase kEncodings[] = {
    {"add r12, 6", [](Encoder& e) { e.AddImm64(r12, 6); }, "49 83 c4 06", "add r12,0x6"},
    {"add r12, 127", [](Encoder& e) { e.AddImm64(r12, 127); }, "49 83 c4 7f", "add r12,0x7f"},
    {"add r12, 128", [](Encoder& e) { e.AddImm64(r12, 128); }, "49 81 c4 80 00 00 00",
     "add r12,0x80"},
    {"add r12, 200", [](Encoder& e) { e.AddImm64(r12, 200); }, "49 81 c4 c8 00 00 00",
     "add r12,0xc8"},
    {"add r12, -128", [](Encoder& e) { e.AddImm64(r12, -128); }, "49 83 c4 80",
     "add r12,0xffffffffffffff80"},
    {"add r12, -129", [](Encoder& e) { e.AddImm64(r12, -129); }, "49 81 c4 7f ff ff ff",
     "add r12,0xffffffffffffff7f"},
    {"add rax, 2^31-1", [](Encoder& e) { e.AddImm64(rax, kInt32Max); }, "48 81 c0 ff ff ff 7f",
     "add rax,0x7fffffff"},
    {"add rax, -2^31", [](Encoder& e) { e.AddImm64(rax, kInt32Min); }, "48 81 c0 00 00 00 80",
     "add rax,0xffffffff80000000"},
    {"add eax, 127", [](Encoder& e) { e.AluImm32(kAdd, rax, 127); }, "83 c0 7f", "add eax,0x7f"},
    {"sub edi, 128", [](Encoder& e) { e.AluImm32(kSub, rdi, 128); }, "81 ef 80 00 00 00",
     "sub edi,0x80"},
    {"and r11d, -128", [](Encoder& e) { e.AluImm32(kAnd, r11, -128); }, "41 83 e3 80",
     "and r11d,0xffffff80"},
    {"cmp ebx, -129", [](Encoder& e) { e.AluImm32(kCmp, rbx, -129); }, "81 fb 7f ff ff ff",
     "cmp ebx,0xffffff7f"},
    {"or edx, 2^32-1 as -1", [](Encoder& e) { e.AluImm32(kOr, rdx, kTwoTo32 - 1); }, "83 ca ff",
     "or edx,0xffffffff"},
    {"xor eax, 2^31 as -2^31", [](Encoder& e) { e.AluImm32(kXor, rax, kTwoTo31); },
     "81 f0 00 00 00 80", "xor eax,0x80000000"},
    {"xor eax, -2^31", [](Encoder& e) { e.AluImm32(kXor, rax, kInt32Min); }, "81 f0 00 00 00 80",
     "xor eax,0x80000000"},
    {"adc word 0", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), 0); }, "66 41 83 55 04 00",
     "adc WORD PTR [r13+0x4],0x0"},
    {"adc word 127", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), 127); },
     "66 41 83 55 04 7f", "adc WORD PTR [r13+0x4],0x7f"},
    {"adc word 128", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), 128); },
     "66 41 81 55 04 80 00", "adc WORD PTR [r13+0x4],0x80"},
    {"adc word 300", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), 300); },
     "66 41 81 55 04 2c 01", "adc WORD PTR [r13+0x4],0x12c"},
    {"add word -128", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), -128); }, "66 41 83 06 80",
     "add WORD PTR [r14],0xff80"},
    {"add word -129", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), -129); },
     "66 41 81 06 7f ff", "add WORD PTR [r14],0xff7f"},
    {"add word 32767", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), 32767); },
     "66 41 81 06 ff 7f", "add WORD PTR [r14],0x7fff"},
    {"add word 32768", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), 32768); },
     "66 41 81 06 00 80", "add WORD PTR [r14],0x8000"},
    {"add word 65535 as -1", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), 65535); },
     "66 41 83 06 ff", "add WORD PTR [r14],0xffff"},
    {"add word -32768", [](Encoder& e) { e.AluStoreImm16(kAdd, At(r14, 0), -32768); },
     "66 41 81 06 00 80", "add WORD PTR [r14],0x8000"},
    {"add dword 127", [](Encoder& e) { e.AluStoreImm32(kAdd, At(r14, rbx, 4, 8), 127); },
     "41 83 44 9e 08 7f", "add DWORD PTR [r14+rbx*4+0x8],0x7f"},
    {"add dword 128", [](Encoder& e) { e.AluStoreImm32(kAdd, At(r14, rbx, 4, 8), 128); },
     "41 81 44 9e 08 80 00 00 00", "add DWORD PTR [r14+rbx*4+0x8],0x80"},
    {"add dword -129", [](Encoder& e) { e.AluStoreImm32(kAdd, At(r14, rbx, 4, 8), -129); },
     "41 81 44 9e 08 7f ff ff ff", "add DWORD PTR [r14+rbx*4+0x8],0xffffff7f"},
    {"mov byte 255", [](Encoder& e) { e.MovStoreImm8(At(r13, 1), 255); }, "41 c6 45 01 ff",
     "mov BYTE PTR [r13+0x1],0xff"},
    {"mov byte -128", [](Encoder& e) { e.MovStoreImm8(At(r13, 1), -128); }, "41 c6 45 01 80",
     "mov BYTE PTR [r13+0x1],0x80"},
    {"mov word 300", [](Encoder& e) { e.MovStoreImm16(At(r13, 2), 300); }, "66 41 c7 45 02 2c 01",
     "mov WORD PTR [r13+0x2],0x12c"},
    {"mov word 32768", [](Encoder& e) { e.MovStoreImm16(At(r13, 2), 32768); },
     "66 41 c7 45 02 00 80", "mov WORD PTR [r13+0x2],0x8000"},
    {"mov word -32768", [](Encoder& e) { e.MovStoreImm16(At(r13, 2), -32768); },
     "66 41 c7 45 02 00 80", "mov WORD PTR [r13+0x2],0x8000"},
    {"mov dword 2^32-1", [](Encoder& e) { e.MovStoreImm32(At(r15, 0), kTwoTo32 - 1); },
     "41 c7 07 ff ff ff ff", "mov DWORD PTR [r15],0xffffffff"},
    {"mov dword -2^31", [](Encoder& e) { e.MovStoreImm32(At(r15, 0), kInt32Min); },
     "41 c7 07 00 00 00 80", "mov DWORD PTR [r15],0x80000000"},
    {"mov r15d, 0", [](Encoder& e) { e.MovImm32(r15, 0); }, "41 bf 00 00 00 00", "mov r15d,0x0"},
    {"mov eax, 2^32-1", [](Encoder& e) { e.MovImm32(rax, kTwoTo32 - 1); }, "b8 ff ff ff ff",
     "mov eax,0xffffffff"},
    {"mov r11d, -32768", [](Encoder& e) { e.MovImm32(r11, -32768); }, "41 bb 00 80 ff ff",
     "mov r11d,0xffff8000"},
    {"imul rax, rax, 127", [](Encoder& e) { e.ImulImm64(rax, rax, 127); }, "48 6b c0 7f",
     "imul rax,rax,0x7f"},
    {"imul rax, rax, 128", [](Encoder& e) { e.ImulImm64(rax, rax, 128); }, "48 69 c0 80 00 00 00",
     "imul rax,rax,0x80"},
    {"imul rdi, rdi, -129", [](Encoder& e) { e.ImulImm64(rdi, rdi, -129); }, "48 69 ff 7f ff ff ff",
     "imul rdi,rdi,0xffffffffffffff7f"},
    {"imul rbx, rbx, -2^31", [](Encoder& e) { e.ImulImm64(rbx, rbx, kInt32Min); },
     "48 69 db 00 00 00 80", "imul rbx,rbx,0xffffffff80000000"},
    {"load [r13+0]", [](Encoder& e) { e.MovLoad32(rax, At(r13, 0)); }, "41 8b 45 00",
     "mov eax,DWORD PTR [r13+0x0]"},
    {"load [rbp+0]", [](Encoder& e) { e.MovLoad32(rax, At(rbp, 0)); }, "8b 45 00",
     "mov eax,DWORD PTR [rbp+0x0]"},
    {"load [r12+0]", [](Encoder& e) { e.MovLoad32(rax, At(r12, 0)); }, "41 8b 04 24",
     "mov eax,DWORD PTR [r12]"},
    {"load [rax]", [](Encoder& e) { e.MovLoad32(rdx, At(rax, 0)); }, "8b 10",
     "mov edx,DWORD PTR [rax]"},
    {"load [r14+127]", [](Encoder& e) { e.MovLoad32(rax, At(r14, 127)); }, "41 8b 46 7f",
     "mov eax,DWORD PTR [r14+0x7f]"},
    {"load [r14+128]", [](Encoder& e) { e.MovLoad32(rax, At(r14, 128)); }, "41 8b 86 80 00 00 00",
     "mov eax,DWORD PTR [r14+0x80]"},
    {"load [r14-128]", [](Encoder& e) { e.MovLoad32(rax, At(r14, -128)); }, "41 8b 46 80",
     "mov eax,DWORD PTR [r14-0x80]"},
    {"load [r14-129]", [](Encoder& e) { e.MovLoad32(rax, At(r14, -129)); }, "41 8b 86 7f ff ff ff",
     "mov eax,DWORD PTR [r14-0x81]"},
    {"load [r14+32767]", [](Encoder& e) { e.MovLoad32(rax, At(r14, 32767)); },
     "41 8b 86 ff 7f 00 00", "mov eax,DWORD PTR [r14+0x7fff]"},
    {"load [r14+32768]", [](Encoder& e) { e.MovLoad32(rax, At(r14, 32768)); },
     "41 8b 86 00 80 00 00", "mov eax,DWORD PTR [r14+0x8000]"},
    {"load [r14+2^31-1]", [](Encoder& e) { e.MovLoad32(rax, At(r14, kInt32Max)); },
     "41 8b 86 ff ff ff 7f", "mov eax,DWORD PTR [r14+0x7fffffff]"},
    {"load [r14-2^31]", [](Encoder& e) { e.MovLoad32(rax, At(r14, kInt32Min)); },
     "41 8b 86 00 00 00 80", "mov eax,DWORD PTR [r14-0x80000000]"},
    {"load [r12+4]", [](Encoder& e) { e.MovLoad32(rcx, At(r12, 4)); }, "41 8b 4c 24 04",
     "mov ecx,DWORD PTR [r12+0x4]"},
    {"load [r14+rsi*2]", [](Encoder& e) { e.MovLoad32(rdi, At(r14, rsi, 2, 0)); }, "41 8b 3c 76",
     "mov edi,DWORD PTR [r14+rsi*2]"},
    {"load [r13+r8*8-129]", [](Encoder& e) { e.MovLoad64(r15, At(r13, r8, 8, -129)); },
     "4f 8b bc c5 7f ff ff ff", "mov r15,QWORD PTR [r13+r8*8-0x81]"},
    {"store sil", [](Encoder& e) { e.MovStore8(At(rax, 0), rsi); }, "40 88 30",
     "mov BYTE PTR [rax],sil"},
    {"store dil", [](Encoder& e) { e.MovStore8(At(r13, 3), rdi); }, "41 88 7d 03",
     "mov BYTE PTR [r13+0x3],dil"},
    {"store bl", [](Encoder& e) { e.MovStore8(At(r13, 3), rbx); }, "41 88 5d 03",
     "mov BYTE PTR [r13+0x3],bl"},
    {"store dx", [](Encoder& e) { e.MovStore16(At(r13, rbx, 1, 0), rdx); }, "66 41 89 54 1d 00",
     "mov WORD PTR [r13+rbx*1+0x0],dx"},
    {"movsx edi, dil", [](Encoder& e) { e.MovsxReg8(rdi, rdi); }, "40 0f be ff", "movsx edi,dil"},
    {"movsx eax, al", [](Encoder& e) { e.MovsxReg8(rax, rax); }, "0f be c0", "movsx eax,al"},
    {"shl eax, 1", [](Encoder& e) { e.Shl32(rax, 1); }, "c1 e0 01", "shl eax,0x1"},
    {"shr edi, 31", [](Encoder& e) { e.Shr32(rdi, 31); }, "c1 ef 1f", "shr edi,0x1f"},
    {"sar r11, 63", [](Encoder& e) { e.Sar64(r11, 63); }, "49 c1 fb 3f", "sar r11,0x3f"},
    {"shrd eax, edx, 15", [](Encoder& e) { e.Shrd32(rax, rdx, 15); }, "0f ac d0 0f",
     "shrd eax,edx,0xf"},
    {"push r15", [](Encoder& e) { e.Push(r15); }, "41 57", "push r15"},
    {"pop rbx", [](Encoder& e) { e.Pop(rbx); }, "5b", "pop rbx"},
};

// Some rows guard special cases of the encoding. A base of RBP or R13 needs a displacement byte
// even for 0 (41 8b 45 00), and R12 needs an extra SIB byte (41 8b 04 24). Storing SIL needs the
// otherwise empty prefix 40, since without it the same register number means DH.
TEST(X86Encoder, WritesEachFormAtTheEdgesOfItsImmediatesAndDisplacements) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> code = Encode(c.write);
    EXPECT_EQ(disassembly::Hex(code), c.bytes);
    // Empty where objdump cannot be run; the comparison of bytes above does not depend on it.
    if (const auto listing = disassembly::Objdump(code)) {
      EXPECT_EQ(*listing, c.assembly);
    }
  }
  // Comes after the loop so that the bytes of each row have been compared by then. The skip
  // reports that the second half of the check did not take place.
  if (!disassembly::ObjdumpAvailable()) GTEST_SKIP() << "objdump is absent: bytes checked only";
}

// Each instruction writes its bytes at once after it made room for them; the buffer grows
// from empty, so that some instruction of every case meets its end at each position.
TEST(X86Encoder, WritesEachFormWhereverTheBufferMustGrowForIt) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    // The reference comes from a buffer of its own. The table's instructions use no labels, so
    // their bytes do not depend on where they stand.
    const std::string alone = disassembly::Hex(Encode(c.write));
    // Each further filler byte moves the instruction along by one, so it meets a boundary of the
    // buffer at a different byte of its own.
    for (std::size_t before = 0; before <= 80; ++before) {
      SCOPED_TRACE(before);
      std::vector<std::uint8_t> code;
      Encoder out(code);
      std::string expected;
      for (std::size_t i = 0; i < before; ++i) {
        out.Int3();
        // The space is the separator before the next byte. With two fillers, pop rbx must give "cc
        // cc 5b cc".
        expected += "cc ";
      }
      c.write(out);
      // One more instruction behind it shows that the encoder's position is right after the
      // growth: a wrong one would leave a gap or overwrite the end of the instruction.
      out.Int3();
      out.Finish();
      EXPECT_EQ(disassembly::Hex(code), expected + alone + " cc");
    }
  }
}

// Between pieces of code the owner of the buffer may change it (the backend appends the event
// table): the next piece is written into the buffer as it is then.
TEST(X86Encoder, WritesIntoTheBufferAsItsOwnerLeftIt) {
  // Reset has to be called after the owner has touched the vector, because its storage may have
  // moved or shrunk. Both directions are tried: first much larger, then without any storage.
  std::vector<std::uint8_t> code;
  Encoder out(code);
  out.MovLoad32(rax, At(r13, 8));
  out.Finish();
  // Enough bytes to make the vector move in all likelihood, with a value that would stand out if
  // any of them survived into the next piece.
  code.insert(code.end(), 4096, 0xAA);
  out.Reset();
  out.AluReg32(kAdd, rax, rdx);
  out.Finish();
  // Two bytes are left of more than 4096, so the new piece replaces the old contents instead of
  // following them.
  EXPECT_EQ(disassembly::Hex(code), "03 c2");
  // Swapping with an empty temporary gives the storage up, where clear() would keep the capacity.
  // The next instruction must therefore allocate again.
  std::vector<std::uint8_t>().swap(code);
  out.Reset();
  out.MovStore32(At(r14, rbx, 4, -4), rdi);
  out.Finish();
  // The final fc is the displacement -4 as a signed byte.
  EXPECT_EQ(disassembly::Hex(code), "41 89 7c 9e fc");
}

// The four name tables are indexed by the register number used in the encoding, which is why rcx,
// rdx and rbx do not stand in alphabetical order. A Gpr value serves directly as the index.
const char* const kNames64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kNames32[] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kNames16[] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Numbers 4 to 7 are spl, bpl, sil and dil, the names that hold under a REX prefix; without one
// they would mean ah, ch, dh and bh.
const char* const kNames8[] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                               "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// The address as objdump writes it: a displacement of 0 shows where RBP or R13 is the base,
// which has no form without one.
std::string AsObjdumpShowsIt(const Address& a) {
  // Builds the text in the order base, index times scale, displacement, for example
  // [r13+r8*8-0x81] for a displacement of -129.
  std::string text = std::string("[") + kNames64[a.base];
  if (a.index != Address::kNone) {
    text += std::string("+") + kNames64[a.index] + "*" + std::to_string(a.scale);
  }
  // The low three bits are 5 for RBP (5) and R13 (13). These get "+0x0" even when the displacement
  // is 0.
  if (a.displacement != 0 || (a.base & 7) == 5) {
    char hex[24];
    // The sign is printed apart from the digits. Negating in 64 bits is what lets -2^31 become
    // 0x80000000 without overflow.
    const std::int64_t magnitude = a.displacement < 0 ? -a.displacement : a.displacement;
    std::snprintf(hex, sizeof hex, "%c0x%llx", a.displacement < 0 ? '-' : '+',
                  static_cast<unsigned long long>(magnitude));
    text += hex;
  }
  return text + "]";
}

// Every base, with no index and with indices that need REX.X or not (R12 and R13 among them,
// whose low bits mean no index and no base elsewhere), every scale and displacements at the
// edges of their forms, in loads, stores and read-modify-writes of each operand size, with
// every register in the ModRM reg field: objdump reads back the address and the register named.
TEST(X86Encoder, EveryBaseIndexScaleAndDisplacementAddressesWhatItNames) {
  // Skips at once, unlike the table test, because the expected values here are text and there are
  // no bytes to compare.
  if (!disassembly::ObjdumpAvailable()) GTEST_SKIP() << "objdump is absent";
  // RSP is left out because it cannot be an index; the refusal table covers it.
  const Gpr indices[] = {rax, rcx, rbx, rbp, rsi, r8, r12, r13, r15};
  const std::int64_t displacements[] = {0, 1, -1, 127, -128, 128, -129, kInt32Max, kInt32Min};
  // Sixteen bases times nine displacements, each once without an index and with nine indices at
  // four scales: 16 * 9 * 37 = 5328 addresses. With eight instructions for each, objdump gets
  // 42624 in a single call, which is far cheaper than a call for each address.
  std::vector<Address> addresses;
  for (int base = 0; base < 16; ++base) {
    for (std::int64_t displacement : displacements) {
      addresses.push_back(At(static_cast<Gpr>(base), displacement));
      for (Gpr index : indices) {
        for (std::uint8_t scale : {1, 2, 4, 8}) {
          addresses.push_back(At(static_cast<Gpr>(base), index, scale, displacement));
        }
      }
    }
  }
  std::vector<std::uint8_t> code;
  Encoder out(code);
  std::vector<std::string> expected;
  // Moves on by one for each address and wraps at 16, so the registers take turns without
  // multiplying the number of cases by sixteen.
  int reg = 0;
  // Each write is followed by its expected text, so the two lists stay in step; an instruction
  // added here needs both.
  for (const Address& a : addresses) {
    const std::string m = AsObjdumpShowsIt(a);
    const auto r = static_cast<Gpr>(reg++ % 16);
    out.MovLoad32(r, a);
    expected.push_back(std::string("mov ") + kNames32[r] + ",DWORD PTR " + m);
    out.MovsxLoad8(r, a);
    expected.push_back(std::string("movsx ") + kNames32[r] + ",BYTE PTR " + m);
    // This store is where the register numbers 4 to 7 matter: without a REX prefix objdump would
    // name ah, ch, dh or bh.
    out.MovStore8(a, r);
    expected.push_back("mov BYTE PTR " + m + "," + kNames8[r]);
    out.MovStore16(a, r);
    expected.push_back("mov WORD PTR " + m + "," + kNames16[r]);
    out.MovLoad64(r, a);
    expected.push_back(std::string("mov ") + kNames64[r] + ",QWORD PTR " + m);
    // The three instructions with an immediate have a fixed operation in the reg field and do not
    // use `r`. Their immediates follow the displacement and take two, one and one byte, so a wrong
    // length would throw off the instructions read after it.
    out.AluStoreImm16(kAdc, a, 300);
    expected.push_back("adc WORD PTR " + m + ",0x12c");
    out.AluStoreImm64(kAdd, a, 5);
    expected.push_back("add QWORD PTR " + m + ",0x5");
    out.MovStoreImm8(a, 200);
    expected.push_back("mov BYTE PTR " + m + ",0xc8");
  }
  out.Finish();
  const std::optional<std::string> listing = disassembly::Objdump(code);
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> read;
  // Splits the listing at "; ". At the last piece find gives npos, which min cuts down to the
  // size, and `from` then lands two past the end and stops the loop. For "nop; int3", nine
  // characters long, `from` goes 0, 5, 11.
  for (std::size_t from = 0; from <= listing->size();) {
    const std::size_t to = std::min(listing->find("; ", from), listing->size());
    read.push_back(listing->substr(from, to - from));
    from = to + 2;
  }
  // Must hold before the loop below, which uses one index for both vectors. A difference means
  // that objdump split the bytes into instructions in another way.
  ASSERT_EQ(read.size(), expected.size());
  int wrong = 0;
  // Stops after ten differences: one wrong length can shift thousands of later instructions, and
  // the first few tell enough.
  for (std::size_t i = 0; i < expected.size() && wrong < 10; ++i) {
    if (read[i] != expected[i]) ++wrong;
    EXPECT_EQ(read[i], expected[i]) << "instruction " << i;
  }
}

// The limits depend on the operand size. AddImm64 refuses 2^31, because the instruction
// sign-extends its 32-bit immediate and would add -2^31; AluImm32 accepts the same number, because
// in 32 bits both are one pattern, and refuses from 2^32 on.
struct RefusalCase {
  const char* name;
  std::function<void(Encoder&)> write;
  // What the message must name: the instruction, then what does not fit.
  const char* instruction;
  // A part of the message, either the value itself or the width it does not fit, so the rest of
  // the wording may change.
  const char* reason;
};

// Values no form of the instruction can hold: each is refused before anything is written.
const RefusalCase kRefusals[] = {
    {"add r64, 2^31", [](Encoder& e) { e.AddImm64(r12, kTwoTo31); }, "AddImm64", "2147483648"},
    {"add r64, -2^31-1", [](Encoder& e) { e.AddImm64(r12, kInt32Min - 1); }, "AddImm64",
     "-2147483649"},
    {"imul r64, 2^31", [](Encoder& e) { e.ImulImm64(rax, rax, kTwoTo31); }, "ImulImm64",
     "2147483648"},
    {"add r32, 2^32", [](Encoder& e) { e.AluImm32(kAdd, rax, kTwoTo32); }, "AluImm32",
     "4294967296"},
    {"add r32, -2^31-1", [](Encoder& e) { e.AluImm32(kAdd, rax, kInt32Min - 1); }, "AluImm32",
     "32 bits"},
    {"mov r32, 2^32", [](Encoder& e) { e.MovImm32(rax, kTwoTo32); }, "MovImm32", "32 bits"},
    {"add dword 2^32", [](Encoder& e) { e.AluStoreImm32(kAdd, At(r13, 0), kTwoTo32); },
     "AluStoreImm32", "32 bits"},
    {"adc word 65536", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), 65536); },
     "AluStoreImm16", "16 bits"},
    {"adc word -32769", [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, 4), -32769); },
     "AluStoreImm16", "16 bits"},
    {"mov word 65536", [](Encoder& e) { e.MovStoreImm16(At(r13, 4), 65536); }, "MovStoreImm16",
     "16 bits"},
    {"mov byte 256", [](Encoder& e) { e.MovStoreImm8(At(r13, 4), 256); }, "MovStoreImm8", "8 bits"},
    {"mov byte -129", [](Encoder& e) { e.MovStoreImm8(At(r13, 4), -129); }, "MovStoreImm8",
     "8 bits"},
    {"mov dword 2^32", [](Encoder& e) { e.MovStoreImm32(At(r13, 4), kTwoTo32); }, "MovStoreImm32",
     "32 bits"},
    {"displacement 2^31", [](Encoder& e) { e.MovLoad32(rax, At(r14, kTwoTo31)); }, "MovLoad32",
     "displacement 2147483648"},
    {"displacement -2^31-1", [](Encoder& e) { e.MovStore16(At(r14, kInt32Min - 1), rdx); },
     "MovStore16", "displacement -2147483649"},
    {"displacement 2^31 with an immediate",
     [](Encoder& e) { e.AluStoreImm16(kAdc, At(r13, kTwoTo31), 0); }, "AluStoreImm16",
     "displacement"},
    {"rsp as an index", [](Encoder& e) { e.MovLoad32(rax, At(r14, rsp, 1, 0)); }, "MovLoad32",
     "index"},
    {"scale 3", [](Encoder& e) { e.MovLoad32(rax, At(r14, rbx, 3, 0)); }, "MovLoad32", "scale 3"},
    {"shl by 32", [](Encoder& e) { e.Shl32(rax, 32); }, "Shl32", "shift count 32"},
    {"shr by -1", [](Encoder& e) { e.Shr32(rax, -1); }, "Shr32", "shift count -1"},
    {"sar r64 by 64", [](Encoder& e) { e.Sar64(rax, 64); }, "Sar64", "shift count 64"},
    {"shrd by 32", [](Encoder& e) { e.Shrd32(rax, rdx, 32); }, "Shrd32", "shift count 32"},
};

TEST(X86Encoder, RefusesAValueThatFitsNoFormNamingTheInstruction) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> code;
    Encoder out(code);
    // One byte in front, so that the position to return to is 1 and differs from that of an empty
    // encoder.
    out.Nop();
    try {
      c.write(out);
      // Reached when the call did not throw. It records a failure, and the check of the position
      // below still runs.
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& error) {
      const std::string message = error.what();
      // The colon is part of the search, so the message must give the whole method name:
      // "MovStoreImm8:" is not found in a message that names another width.
      EXPECT_NE(message.find(std::string(c.instruction) + ":"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // Holds for a bad displacement or index too, so the address must be checked before the prefix
    // and opcode are written. A caller that catches the error keeps a buffer without half an
    // instruction.
    EXPECT_EQ(out.Position(), 1u) << "nothing of a refused instruction is written";
  }
}

// The fallback text makes a comparison fail readably if objdump gives nothing. Callers ask
// ObjdumpAvailable first.
std::string Listing(const std::vector<std::uint8_t>& code) {
  return disassembly::Objdump(code).value_or("(objdump is absent)");
}

// A displacement counts from the end of its jump. The first one ends at 7 and aims at 12, giving
// 5; the second ends at 12 and aims at 0, giving -12 = f4 ff ff ff. The third, ending at 18, gives
// -18 = ee, and the last, from 23 back to 12, gives -11 = f5.
TEST(X86Encoder, PatchesForwardAndBackwardJumpsToTheirLabels) {
  std::vector<std::uint8_t> code;
  Encoder out(code);
  const Label back = out.NewLabel();
  const Label ahead = out.NewLabel();
  out.Bind(back);
  out.Nop();
  // `ahead` has no position yet, so the displacement can be filled in only after the label is
  // bound.
  out.Jcc32(kNotEqual, ahead);  // at 1, forward over the next jump
  out.Jmp32(back);              // at 7, backward to 0
  // Bound between two uses: one jump to it is already written, the other follows. Both must end up
  // at 12.
  out.Bind(ahead);
  out.Jcc32(kLess, back);  // at 12, backward
  out.Jmp32(ahead);        // at 18, backward to 12
  out.Finish();
  EXPECT_EQ(disassembly::Hex(code),
            "90 0f 85 05 00 00 00 e9 f4 ff ff ff 0f 8c ee ff ff ff e9 f5 ff ff ff");
  if (disassembly::ObjdumpAvailable()) {
    EXPECT_EQ(Listing(code), "nop; jne 0xc; jmp 0x0; jl 0x0; jmp 0xc");
  }
}

// The label `self` stands at the start of its own jump, so the displacement is minus the five
// bytes of the jump, fb ff ff ff. The lea ends at 7 and `data` is at 13, which gives 6: a
// RIP-relative address counts from the end of its instruction just as a jump does.
TEST(X86Encoder, AJumpToItsOwnLabelAndARipRelativeAddress) {
  std::vector<std::uint8_t> code;
  Encoder out(code);
  const Label self = out.NewLabel();
  const Label data = out.NewLabel();
  out.LeaRipRel64(r12, data);
  out.Bind(self);
  out.Jmp32(self);
  out.Int3();
  // Bound behind the last byte, with nothing after it. This is a valid position, and lets code
  // refer to data that is appended later.
  out.Bind(data);
  out.Finish();
  EXPECT_EQ(disassembly::Hex(code), "4c 8d 25 06 00 00 00 e9 fb ff ff ff cc");
  if (disassembly::ObjdumpAvailable()) {
    EXPECT_EQ(Listing(code), "lea r12,[rip+0x6] # 0xd; jmp 0x7; int3");
  }
}

// The Nop puts the second Bind at another position. Accepting it would leave open which of the two
// places a jump to the label means.
TEST(X86Encoder, ALabelIsBoundOnce) {
  std::vector<std::uint8_t> code;
  Encoder out(code);
  const Label label = out.NewLabel();
  out.Bind(label);
  out.Nop();
  try {
    out.Bind(label);
    ADD_FAILURE() << "bound twice";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("bound twice"), std::string::npos) << error.what();
  }
}

// A jump to a label without a position is accepted when written, as forward jumps need that, so
// Finish is the first point at which a forgotten Bind can be noticed. A label without any jump is
// refused as well.
TEST(X86Encoder, ALabelLeftUnboundIsRefusedAtTheEnd) {
  for (const bool jumpedTo : {true, false}) {
    SCOPED_TRACE(jumpedTo ? "jumped to" : "never used");
    std::vector<std::uint8_t> code;
    Encoder out(code);
    // The bound label takes number 0, so the message has to name number 1. This shows that it
    // points at the label at fault and not simply at the first one.
    const Label bound = out.NewLabel();
    const Label unbound = out.NewLabel();
    out.Bind(bound);
    if (jumpedTo) out.Jmp32(unbound);
    try {
      out.Finish();
      ADD_FAILURE() << "finished with an unbound label";
    } catch (const std::logic_error& error) {
      EXPECT_NE(std::string(error.what()).find("label 1 was never bound"), std::string::npos)
          << error.what();
    }
  }
}

// Labels last for one piece of code. A label kept past Reset would otherwise send a jump to a
// position in code that is gone.
TEST(X86Encoder, ALabelOfAnotherPieceOfCodeIsUnknown) {
  std::vector<std::uint8_t> code;
  Encoder out(code);
  const Label old = out.NewLabel();
  out.Bind(old);
  out.Finish();
  out.Reset();
  // Checked before the new piece has a label of its own, because numbering starts again at 0 and
  // the old number would then be in use once more.
  EXPECT_THROW(out.Jmp32(old), std::logic_error);
  EXPECT_THROW(out.Bind(old), std::logic_error);
  EXPECT_EQ(out.Position(), 0u) << "nothing of a refused jump is written";
  const Label fresh = out.NewLabel();
  EXPECT_EQ(fresh.id, 0u) << "a new piece of code numbers its labels afresh";
  out.Bind(fresh);
  out.Jmp32(fresh);
  out.Finish();
  // The jump aims at its own start, five bytes back from its end. The refused calls before it have
  // left no trace in the code or in the numbering.
  EXPECT_EQ(disassembly::Hex(code), "e9 fb ff ff ff");
}

}  // namespace
