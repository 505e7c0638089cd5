/*
 * Checks the lowering of emitted operations to x86-64 code by exact bytes, in tables of small
 * streams with the code expected from each. The first table covers the plain form, the second the
 * shorter forms of Lowering::Optimised, whose cases often come in pairs that differ in the one
 * condition deciding between short and long. Where objdump is present, the same bytes are also
 * compared as a listing, which guards against a table entry whose bytes and text disagree. The
 * last tests cover an operation that cannot be encoded and a loop that the machine code and the
 * interpreter must run alike.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/graph/emitter.h"
#include "kolt/graph/interpreter_backend.h"
#include "kolt/graph/machine_code_backend.h"
#include "tests/kolt/graph/disassembly.h"

namespace {

using kolt::Base;
using kolt::Condition;
using kolt::Emitter;
using kolt::Label;
using kolt::Memory;
using kolt::Operand;
using kolt::Reg;
using kolt::SampleAt;
using kolt::StateSlot;
using kolt::Width;

constexpr Reg A = Reg::Accumulator;
constexpr Reg D = Reg::Partner;
constexpr Reg B = Reg::Address;
constexpr Reg I = Reg::SampleIndex;
constexpr Reg T = Reg::Total;
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

Operand Imm(std::int32_t value) {
  return Operand::Immediate(value);
}
Operand R(Reg reg) {
  return Operand::Register(reg);
}
Operand At(Memory memory, Width width = Width::Int32) {
  return Operand::At(memory, width);
}

// A Compare with its JumpIf to a label bound right after, as the emitter wants them paired.
void CompareAndSkip(Emitter& e, Reg left, Operand right, Condition condition) {
  // Nothing follows the bound label, so the jump's displacement is 0 and its target in the listing
  // equals the code's length: a 2-byte test and a 6-byte je give 0x8.
  const Label skip = e.NewLabel();
  e.Compare(left, right);
  e.JumpIf(condition, skip);
  e.Bind(skip);
}

struct LoweringCase {
  const char* name;
  std::function<void(Emitter&)> emit;
  // Hex bytes separated by spaces, low bytes first within a number. Values from -128 to 127 take
  // the one-byte form where there is one: add 127 is 83 c0 7f, while add 128 needs 81 c0 and four
  // bytes. A base in r13 has no form without a displacement, so slot 0 still spends a byte on it,
  // as in 41 8b 45 00, while r14 with an index does not.
  const char* bytes;
  // As objdump shows it in Intel syntax. The registers are A = eax, D = edx, B = ebx, I = esi,
  // T = edi; the bases of State, Sample and External are r13, r14 and r15; r11 is scratch.
  const char* assembly;
};

// Every operation with every operand form, its immediates and displacements at the edges of
// their short and wide forms.
const LoweringCase kLowerings[] = {
    {"load A, 0", [](Emitter& e) { e.Load(A, Imm(0)); }, "b8 00 00 00 00", "mov eax,0x0"},
    {"load T, -1", [](Emitter& e) { e.Load(T, Imm(-1)); }, "bf ff ff ff ff", "mov edi,0xffffffff"},
    {"load B, -2^31", [](Emitter& e) { e.Load(B, Imm(kInt32Min)); }, "bb 00 00 00 80",
     "mov ebx,0x80000000"},
    {"load A, A is nothing", [](Emitter& e) { e.Load(A, R(A)); }, "", ""},
    {"load B, A", [](Emitter& e) { e.Load(B, R(A)); }, "8b d8", "mov ebx,eax"},
    {"load D, I", [](Emitter& e) { e.Load(D, R(I)); }, "8b d6", "mov edx,esi"},
    {"load slot 0", [](Emitter& e) { e.LoadSlot(0); }, "41 8b 45 00",
     "mov eax,DWORD PTR [r13+0x0]"},
    {"load slot 127", [](Emitter& e) { e.LoadSlot(127); }, "41 8b 45 7f",
     "mov eax,DWORD PTR [r13+0x7f]"},
    {"load slot 128", [](Emitter& e) { e.LoadSlot(128); }, "41 8b 85 80 00 00 00",
     "mov eax,DWORD PTR [r13+0x80]"},
    {"load slot 65535", [](Emitter& e) { e.LoadSlot(65535); }, "41 8b 85 ff ff 00 00",
     "mov eax,DWORD PTR [r13+0xffff]"},
    {"load i8 at -128", [](Emitter& e) { e.Load(A, At(SampleAt(-128), Width::Int8)); },
     "41 0f be 46 80", "movsx eax,BYTE PTR [r14-0x80]"},
    {"load u8 at -129", [](Emitter& e) { e.Load(D, At(SampleAt(-129), Width::UInt8)); },
     "41 0f b6 96 7f ff ff ff", "movzx edx,BYTE PTR [r14-0x81]"},
    {"load i16 at 32767", [](Emitter& e) { e.Load(B, At(SampleAt(32767), Width::Int16)); },
     "41 0f bf 9e ff 7f 00 00", "movsx ebx,WORD PTR [r14+0x7fff]"},
    {"load u16 at 32768", [](Emitter& e) { e.Load(T, At(SampleAt(32768), Width::UInt16)); },
     "41 0f b7 be 00 80 00 00", "movzx edi,WORD PTR [r14+0x8000]"},
    {"load at 2^31-1", [](Emitter& e) { e.Load(A, At(SampleAt(kInt32Max))); },
     "41 8b 86 ff ff ff 7f", "mov eax,DWORD PTR [r14+0x7fffffff]"},
    {"load at -2^31", [](Emitter& e) { e.Load(A, At(SampleAt(kInt32Min))); },
     "41 8b 86 00 00 00 80", "mov eax,DWORD PTR [r14-0x80000000]"},
    {"load at I*2", [](Emitter& e) { e.Load(T, At(SampleAt(0, I, 2), Width::Int16)); },
     "41 0f bf 3c 76", "movsx edi,WORD PTR [r14+rsi*2]"},
    {"load external at B*4+4", [](Emitter& e) { e.Load(A, At(SampleAt(4, B, 4, Base::External))); },
     "41 8b 44 9f 04", "mov eax,DWORD PTR [r15+rbx*4+0x4]"},
    {"load at A*8+128", [](Emitter& e) { e.Load(D, At(SampleAt(128, A, 8))); },
     "41 8b 94 c6 80 00 00 00", "mov edx,DWORD PTR [r14+rax*8+0x80]"},
    {"store A", [](Emitter& e) { e.StoreSlot(4); }, "41 89 45 04", "mov DWORD PTR [r13+0x4],eax"},
    {"store 16 A", [](Emitter& e) { e.StoreSample16(SampleAt(0, I, 4)); }, "66 41 89 04 b6",
     "mov WORD PTR [r14+rsi*4],ax"},
    {"store 8 T", [](Emitter& e) { e.Store(StateSlot(3), Width::Int8, R(T)); }, "41 88 7d 03",
     "mov BYTE PTR [r13+0x3],dil"},
    {"store 8 I", [](Emitter& e) { e.Store(SampleAt(-1), Width::UInt8, R(I)); }, "41 88 76 ff",
     "mov BYTE PTR [r14-0x1],sil"},
    {"store 8 of 255", [](Emitter& e) { e.Store(StateSlot(1), Width::UInt8, Imm(255)); },
     "41 c6 45 01 ff", "mov BYTE PTR [r13+0x1],0xff"},
    {"store 8 of 300 keeps the low byte",
     [](Emitter& e) { e.Store(StateSlot(1), Width::Int8, Imm(300)); }, "41 c6 45 01 2c",
     "mov BYTE PTR [r13+0x1],0x2c"},
    {"store 8 of -129 keeps the low byte",
     [](Emitter& e) { e.Store(StateSlot(1), Width::Int8, Imm(-129)); }, "41 c6 45 01 7f",
     "mov BYTE PTR [r13+0x1],0x7f"},
    {"store 16 of 300", [](Emitter& e) { e.Store(StateSlot(2), Width::Int16, Imm(300)); },
     "66 41 c7 45 02 2c 01", "mov WORD PTR [r13+0x2],0x12c"},
    {"store 16 of 32768", [](Emitter& e) { e.Store(StateSlot(2), Width::UInt16, Imm(32768)); },
     "66 41 c7 45 02 00 80", "mov WORD PTR [r13+0x2],0x8000"},
    {"store 16 of 70000 keeps the low bits",
     [](Emitter& e) { e.Store(StateSlot(2), Width::Int16, Imm(70000)); }, "66 41 c7 45 02 70 11",
     "mov WORD PTR [r13+0x2],0x1170"},
    {"store 32 of -2^31", [](Emitter& e) { e.Store(SampleAt(128), Width::Int32, Imm(kInt32Min)); },
     "41 c7 86 80 00 00 00 00 00 00 80", "mov DWORD PTR [r14+0x80],0x80000000"},
    {"add 127", [](Emitter& e) { e.AddImmediate(127); }, "83 c0 7f", "add eax,0x7f"},
    {"add 128", [](Emitter& e) { e.AddImmediate(128); }, "81 c0 80 00 00 00", "add eax,0x80"},
    {"add 200", [](Emitter& e) { e.AddImmediate(200); }, "81 c0 c8 00 00 00", "add eax,0xc8"},
    {"add -128", [](Emitter& e) { e.AddImmediate(-128); }, "83 c0 80", "add eax,0xffffff80"},
    {"add -129", [](Emitter& e) { e.AddImmediate(-129); }, "81 c0 7f ff ff ff",
     "add eax,0xffffff7f"},
    {"add 2^31-1", [](Emitter& e) { e.AddImmediate(kInt32Max, T); }, "81 c7 ff ff ff 7f",
     "add edi,0x7fffffff"},
    {"add T, A", [](Emitter& e) { e.AddToTotal(); }, "03 f8", "add edi,eax"},
    {"add slot 8", [](Emitter& e) { e.AddSlot(8); }, "41 03 45 08", "add eax,DWORD PTR [r13+0x8]"},
    {"subtract 32768", [](Emitter& e) { e.Subtract(D, Imm(32768)); }, "81 ea 00 80 00 00",
     "sub edx,0x8000"},
    {"subtract slot 200", [](Emitter& e) { e.SubtractSlot(200); }, "41 2b 85 c8 00 00 00",
     "sub eax,DWORD PTR [r13+0xc8]"},
    {"and -129", [](Emitter& e) { e.And(B, Imm(-129)); }, "81 e3 7f ff ff ff",
     "and ebx,0xffffff7f"},
    {"and I", [](Emitter& e) { e.And(A, R(I)); }, "23 c6", "and eax,esi"},
    {"or 1", [](Emitter& e) { e.Or(A, Imm(1)); }, "83 c8 01", "or eax,0x1"},
    {"or external", [](Emitter& e) { e.Or(D, At(SampleAt(0, Base::External))); }, "41 0b 17",
     "or edx,DWORD PTR [r15]"},
    {"xor -1", [](Emitter& e) { e.Xor(A, Imm(-1)); }, "83 f0 ff", "xor eax,0xffffffff"},
    {"xor B", [](Emitter& e) { e.Xor(T, R(B)); }, "33 fb", "xor edi,ebx"},
    {"compare with 0 is a test", [](Emitter& e) { CompareAndSkip(e, A, Imm(0), Condition::Equal); },
     "85 c0 0f 84 00 00 00 00", "test eax,eax; je 0x8"},
    {"compare with 128", [](Emitter& e) { CompareAndSkip(e, B, Imm(128), Condition::Less); },
     "81 fb 80 00 00 00 0f 8c 00 00 00 00", "cmp ebx,0x80; jl 0xc"},
    {"compare with -128",
     [](Emitter& e) { CompareAndSkip(e, A, Imm(-128), Condition::GreaterEqual); },
     "83 f8 80 0f 8d 00 00 00 00", "cmp eax,0xffffff80; jge 0x9"},
    {"compare with D", [](Emitter& e) { CompareAndSkip(e, A, R(D), Condition::Below); },
     "3b c2 0f 82 00 00 00 00", "cmp eax,edx; jb 0x8"},
    {"compare with a slot",
     [](Emitter& e) { CompareAndSkip(e, B, Operand::Slot(12), Condition::AboveEqual); },
     "41 3b 5d 0c 0f 83 00 00 00 00", "cmp ebx,DWORD PTR [r13+0xc]; jae 0xa"},
    {"add to memory 127", [](Emitter& e) { e.AddToMemory(StateSlot(16), Imm(127)); },
     "41 83 45 10 7f", "add DWORD PTR [r13+0x10],0x7f"},
    {"add to memory 128", [](Emitter& e) { e.AddToMemory(StateSlot(16), Imm(128)); },
     "41 81 45 10 80 00 00 00", "add DWORD PTR [r13+0x10],0x80"},
    {"add to memory A", [](Emitter& e) { e.AddToMemory(SampleAt(-4, B, 4), R(A)); },
     "41 01 44 9e fc", "add DWORD PTR [r14+rbx*4-0x4],eax"},
    {"add A to 64 bits at 120", [](Emitter& e) { e.AddToMemory64(StateSlot(120), R(A)); },
     "41 01 45 78 41 83 55 7c 00", "add DWORD PTR [r13+0x78],eax; adc DWORD PTR [r13+0x7c],0x0"},
    {"add 2^32-1 to 64 bits at 124, its high half at 128",
     [](Emitter& e) { e.AddToMemory64(StateSlot(124), Imm(-1)); },
     "41 83 45 7c ff 41 83 95 80 00 00 00 00",
     "add DWORD PTR [r13+0x7c],0xffffffff; adc DWORD PTR [r13+0x80],0x0"},
    {"add 1 to 64 bits at 120", [](Emitter& e) { e.AddToMemory64(StateSlot(120), Imm(1)); },
     "49 83 45 78 01", "add QWORD PTR [r13+0x78],0x1"},
    {"add 2^31-1 to 64 bits at 2^31-5",
     [](Emitter& e) { e.AddToMemory64(SampleAt(kInt32Max - 4), Imm(kInt32Max)); },
     "49 81 86 fb ff ff 7f ff ff ff 7f", "add QWORD PTR [r14+0x7ffffffb],0x7fffffff"},
    {"shift left 0 is nothing", [](Emitter& e) { e.ShiftLeft(0); }, "", ""},
    {"shift left 1", [](Emitter& e) { e.ShiftLeft(1); }, "c1 e0 01", "shl eax,0x1"},
    {"shift right arithmetic 31", [](Emitter& e) { e.ShiftRightArithmetic(31, T); }, "c1 ff 1f",
     "sar edi,0x1f"},
    {"shift right logical 16", [](Emitter& e) { e.ShiftRightLogical(16, B); }, "c1 eb 10",
     "shr ebx,0x10"},
    {"negate", [](Emitter& e) { e.Negate(D); }, "f7 da", "neg edx"},
    {"complement", [](Emitter& e) { e.Complement(); }, "f7 d0", "not eax"},
    {"sign-extend 8 of A", [](Emitter& e) { e.SignExtend8(); }, "0f be c0", "movsx eax,al"},
    {"sign-extend 8 of T", [](Emitter& e) { e.SignExtend8(T); }, "40 0f be ff", "movsx edi,dil"},
    {"sign-extend 16 of B", [](Emitter& e) { e.SignExtend16(B); }, "0f bf db", "movsx ebx,bx"},
    {"product with 16384, Partner dead after",
     [](Emitter& e) {
       // The one-operand imul writes the upper half of the product over edx, so this form is
       // allowed when the Partner is dead, which the Load of D after it ensures. The shrd then
       // joins the halves: it shifts eax right by 15 and fills it from edx.
       e.MultiplyShift15(Imm(16384));
       e.Load(D, Imm(0));
     },
     "ba 00 40 00 00 f7 ea 0f ac d0 0f ba 00 00 00 00",
     "mov edx,0x4000; imul edx; shrd eax,edx,0xf; mov edx,0x0"},
    {"product with B, Partner dead after",
     [](Emitter& e) {
       // With a shift of 0 the lower half is already the result, so no shrd follows, and B can be
       // multiplied from its own register without passing through edx.
       e.MultiplyShift(R(B), 0);
       e.Load(D, Imm(1));
     },
     "f7 eb ba 01 00 00 00", "imul ebx; mov edx,0x1"},
    {"product with a slot, Partner dead after",
     [](Emitter& e) {
       e.MultiplyShift15(Operand::Slot(130));
       e.Load(D, Imm(1));
     },
     "41 f7 ad 82 00 00 00 0f ac d0 0f ba 01 00 00 00",
     "imul DWORD PTR [r13+0x82]; shrd eax,edx,0xf; mov edx,0x1"},
    {"product with 127, Partner live", [](Emitter& e) { e.MultiplyShift(Imm(127), 15); },
     "48 63 c0 48 6b c0 7f 48 c1 f8 0f 8b c0",
     "movsxd rax,eax; imul rax,rax,0x7f; sar rax,0xf; mov eax,eax"},
    {"product with 128, Partner live", [](Emitter& e) { e.MultiplyShift(Imm(128), 31); },
     "48 63 c0 48 69 c0 80 00 00 00 48 c1 f8 1f 8b c0",
     "movsxd rax,eax; imul rax,rax,0x80; sar rax,0x1f; mov eax,eax"},
    {"product with -2^31 into T", [](Emitter& e) { e.MultiplyShift(Imm(kInt32Min), 0, T); },
     "48 63 ff 48 69 ff 00 00 00 80 8b ff",
     "movsxd rdi,edi; imul rdi,rdi,0xffffffff80000000; mov edi,edi"},
    {"product with D, Partner read after",
     [](Emitter& e) {
       // D is the factor and is also read afterwards, so edx must survive. The product is made in
       // 64 bits instead, with the factor sign-extended into r11. The final mov eax,eax clears the
       // upper half of rax, which a negative product would leave set and a later address using the
       // register would take in.
       e.MultiplyShift15(R(D));
       e.Add(D, Imm(1));
     },
     "48 63 c0 4c 63 da 49 0f af c3 48 c1 f8 0f 8b c0 83 c2 01",
     "movsxd rax,eax; movsxd r11,edx; imul rax,r11; sar rax,0xf; mov eax,eax; add edx,0x1"},
    {"product of B with a sample", [](Emitter& e) { e.MultiplyShift(At(SampleAt(-129)), 1, B); },
     "48 63 db 4d 63 9e 7f ff ff ff 49 0f af db 48 c1 fb 01 8b db",
     "movsxd rbx,ebx; movsxd r11,DWORD PTR [r14-0x81]; imul rbx,r11; sar rbx,0x1; mov ebx,ebx"},
    {"clip 16 of A", [](Emitter& e) { e.Clip16(); },
     "41 bb ff 7f 00 00 41 3b c3 41 0f 4f c3 41 bb 00 80 ff ff 41 3b c3 41 0f 4c c3",
     "mov r11d,0x7fff; cmp eax,r11d; cmovg eax,r11d; mov r11d,0xffff8000; cmp eax,r11d; cmovl "
     "eax,r11d"},
    {"clip 16 of T", [](Emitter& e) { e.Clip16(T); },
     "41 bb ff 7f 00 00 41 3b fb 41 0f 4f fb 41 bb 00 80 ff ff 41 3b fb 41 0f 4c fb",
     "mov r11d,0x7fff; cmp edi,r11d; cmovg edi,r11d; mov r11d,0xffff8000; cmp edi,r11d; cmovl "
     "edi,r11d"},
    {"push and pop into another register is a move",
     [](Emitter& e) {
       e.Push(A);
       e.Pop(B);
     },
     "8b d8", "mov ebx,eax"},
    {"push and pop around an untouched register is a move",
     [](Emitter& e) {
       // The move stands where the Push was, before the Load. D gets its value early this way,
       // which is right only because nothing between the two reads or writes D.
       e.Push(T);
       e.Load(A, Imm(1));
       e.Pop(D);
     },
     "8b d7 b8 01 00 00 00", "mov edx,edi; mov eax,0x1"},
    {"push and pop around a write of the popped register",
     [](Emitter& e) {
       // A move in place of the Push would put A's value in D and the Load of 1 would then
       // overwrite it, so the real push and pop stay.
       e.Push(A);
       e.Load(D, Imm(1));
       e.Pop(D);
     },
     "50 ba 01 00 00 00 5a", "push rax; mov edx,0x1; pop rdx"},
    {"push and pop around a product that needs the Partner",
     [](Emitter& e) {
       // The product uses edx as scratch, which counts as a write of D between Push and Pop. The
       // Pop writes D afresh, so the Partner is dead after the product and the short form with
       // shrd can be used.
       e.Push(A);
       e.MultiplyShift15(Imm(3));
       e.Pop(D);
     },
     "50 ba 03 00 00 00 f7 ea 0f ac d0 0f 5a",
     "push rax; mov edx,0x3; imul edx; shrd eax,edx,0xf; pop rdx"},
    {"push and pop across a label",
     [](Emitter& e) {
       // A jump could reach the label without running the Push just before it, so the pair is kept
       // even though nothing here jumps.
       const Label label = e.NewLabel();
       e.Push(A);
       e.Bind(label);
       e.Pop(T);
     },
     "50 5f", "push rax; pop rdi"},
    {"load external base", [](Emitter& e) { e.LoadExternalBase(8); }, "4d 8b 7d 08",
     "mov r15,QWORD PTR [r13+0x8]"},
    {"load external base from slot 200", [](Emitter& e) { e.LoadExternalBase(200); },
     "4d 8b bd c8 00 00 00", "mov r15,QWORD PTR [r13+0xc8]"},
    {"advance sample index", [](Emitter& e) { e.AdvanceSampleIndex(); }, "ff c6", "inc esi"},
    {"jump forward",
     [](Emitter& e) {
       const Label over = e.NewLabel();
       e.Jump(over);
       e.Load(A, Imm(1));
       e.Bind(over);
     },
     "e9 05 00 00 00 b8 01 00 00 00", "jmp 0xa; mov eax,0x1"},
    {"jump backward",
     [](Emitter& e) {
       // The body is 3 + 2 + 6 bytes long, so the distance back from the end of the jne is -11,
       // stored as f5 ff ff ff.
       const Label top = e.NewLabel();
       e.Bind(top);
       e.Add(A, Imm(-1));
       e.Compare(A, Imm(0));
       e.JumpIf(Condition::NotEqual, top);
     },
     "83 c0 ff 85 c0 0f 85 f5 ff ff ff", "add eax,0xffffffff; test eax,eax; jne 0x0"},
    {"every condition",
     [](Emitter& e) {
       const Label top = e.NewLabel();
       e.Bind(top);
       // Each pair of cmp and jump takes 8 bytes, so the distances run from -8 to -80 in steps of
       // 8. Less and Greater compare signed, Below and Above unsigned, which gives jl and jg
       // against jb and ja.
       for (const Condition condition :
            {Condition::Equal, Condition::NotEqual, Condition::Less, Condition::LessEqual,
             Condition::Greater, Condition::GreaterEqual, Condition::Below, Condition::BelowEqual,
             Condition::Above, Condition::AboveEqual}) {
         e.Compare(A, R(D));
         e.JumpIf(condition, top);
       }
     },
     "3b c2 0f 84 f8 ff ff ff "
     "3b c2 0f 85 f0 ff ff ff "
     "3b c2 0f 8c e8 ff ff ff "
     "3b c2 0f 8e e0 ff ff ff "
     "3b c2 0f 8f d8 ff ff ff "
     "3b c2 0f 8d d0 ff ff ff "
     "3b c2 0f 82 c8 ff ff ff "
     "3b c2 0f 86 c0 ff ff ff "
     "3b c2 0f 87 b8 ff ff ff "
     "3b c2 0f 83 b0 ff ff ff",
     "cmp eax,edx; je 0x0; cmp eax,edx; jne 0x0; "
     "cmp eax,edx; jl 0x0; cmp eax,edx; jle 0x0; "
     "cmp eax,edx; jg 0x0; cmp eax,edx; jge 0x0; "
     "cmp eax,edx; jb 0x0; cmp eax,edx; jbe 0x0; "
     "cmp eax,edx; ja 0x0; cmp eax,edx; jae 0x0"},
};

TEST(Lowering, EachOperationWithEachOperandFormGivesItsInstructions) {
  for (const LoweringCase& c : kLowerings) {
    SCOPED_TRACE(c.name);
    Emitter emitter;
    c.emit(emitter);
    const std::vector<std::uint8_t> code = kolt::LowerOperations(emitter);
    EXPECT_EQ(disassembly::Hex(code), c.bytes);
    if (const auto listing = disassembly::Objdump(code)) {
      EXPECT_EQ(*listing, c.assembly);
    }
  }
  // The skip comes after the loop, when the bytes of all cases have been compared. Failures
  // recorded before it still fail the test.
  if (!disassembly::ObjdumpAvailable()) GTEST_SKIP() << "objdump is absent: bytes checked only";
}

// The sample loop's forms (Lowering::Optimised): each rule's short form where the stream or
// the value ranges allow it, and the long form beside it where they do not. With hot slots the
// code begins with their loads and ends with the stores of those written, as around the loop.
// A sample's position in 16.16 bits advanced by `step`: the fraction in the 16-bit slot 8, the
// frame in the 32-bit slot 10; `after` follows it.
void AdvancePosition(Emitter& e, std::int32_t step, void (*after)(Emitter&)) {
  // Slots 8 to 13 act as one 48-bit number whose lowest 16 bits are the fraction. With a fraction
  // of 60000 and a step of 10321 the sum is 70321: the store keeps 70321 - 65536 = 4785, the shift
  // leaves 1, and the frame grows by 1. An add to the word and an adc to the dword do the same,
  // but leave no frame in the Accumulator.
  e.Load(A, At(StateSlot(8), Width::UInt16));
  e.AddImmediate(step);
  e.Store(StateSlot(8), Width::UInt16, R(A));
  // The shift is logical. With a step of -10321 it gives 65535 for a fraction of 0 but 0 for a
  // fraction of 20000, which is not a constant plus a carry, so the table expects the long form
  // for a negative step.
  e.ShiftRightLogical(16);
  e.AddSlot(10);
  e.StoreSlot(10);
  // What follows decides whether the short form may be used: a Load of the Accumulator makes the
  // frame left in it dead, while AddToTotal reads it.
  after(e);
}

// A fetch that a guard skips with `skipped` in the Accumulator, then a product by a volume and
// a sum; the Accumulator is then loaded again, or stored when `readAfter`.
void SkippedFetch(Emitter& e, std::int32_t skipped, bool readAfter = false) {
  const Label past = e.NewLabel();
  // The value is loaded before the Compare, so when it is 0 a xor, which changes the flags, can be
  // used for it.
  e.LoadImmediate(skipped);
  e.Compare(B, Imm(100));
  // When the guard is taken with 0 in the Accumulator, the product is 0 and the total does not
  // change, so the jump may land past both. With 1 the expected code keeps the jump to the label.
  e.JumpIf(Condition::AboveEqual, past);
  e.LoadSlot(8);
  e.Bind(past);
  e.MultiplyShift(Imm(20000), 15);
  e.AddToTotal();
  // The store reads the Accumulator on both paths, so the 0 has to be in the register when the
  // jump is taken.
  if (readAfter) return e.StoreSlot(12);
  e.LoadSlot(12);
}

// Registers from r8d on serve both the hot slots and the clip limits, so a case with many hot
// slots changes how a clip is lowered. Many forms rest on the known range of a value, and a change
// to what a Load or a shift is known to give can alter cases that look unrelated.
const LoweringCase kOptimisedLowerings[] = {
    {"clip of a 16-bit value halved is nothing",
     [](Emitter& e) {
       // A 16-bit value halved lies between -16384 and 16383, inside the limits of -32768 and
       // 32767, so neither compare could change it.
       e.Load(A, At(SampleAt(0), Width::Int16));
       e.ShiftRightArithmetic(1);
       e.Clip16();
     },
     "41 0f bf 06 c1 f8 01", "movsx eax,WORD PTR [r14]; sar eax,0x1"},
    {"clip of a 32-bit slot compares with the limits in registers",
     [](Emitter& e) {
       // A slot may hold any 32-bit value, so both compares are needed. The limits go into r8d and
       // r9d ahead of the stream, where they are loaded once for the loop instead of once a
       // sample.
       e.LoadSlot(8);
       e.Clip16();
     },
     "41 b8 ff 7f 00 00 41 b9 00 80 ff ff 41 8b 45 08 41 3b c0 41 0f 4f c0 41 3b c1 41 0f 4c c1",
     "mov r8d,0x7fff; mov r9d,0xffff8000; mov eax,DWORD PTR [r13+0x8]; cmp eax,r8d; cmovg "
     "eax,r8d; cmp eax,r9d; cmovl eax,r9d"},
    {"clip where hot slots leave one register makes the lower limit from the upper",
     [](Emitter& e) {
       // Two accesses to each of three slots make them hot and take r8d, r9d and r10d. One
       // register is left for two limits: r11d gets 0x7fff, and a not turns it into 0xffff8000,
       // which is -32768, in 3 bytes where a mov takes 6.
       for (kolt::StateOffset slot : {0, 4, 8}) {
         e.AddToMemory(StateSlot(slot), Imm(1));
         e.AddToMemory(StateSlot(slot), Imm(1));
       }
       e.LoadSlot(12);
       e.Clip16();
     },
     "45 8b 45 00 45 8b 4d 04 45 8b 55 08 41 83 c0 01 41 83 c0 01 41 83 c1 01 41 83 c1 01 41 83 c2 "
     "01 41 83 c2 01 41 8b 45 0c 41 bb ff 7f 00 00 41 3b c3 41 0f 4f c3 41 f7 d3 41 3b c3 41 0f 4c "
     "c3 45 89 45 00 45 89 4d 04 45 89 55 08",
     "mov r8d,DWORD PTR [r13+0x0]; mov r9d,DWORD PTR [r13+0x4]; mov r10d,DWORD PTR [r13+0x8]; "
     "add r8d,0x1; add r8d,0x1; add r9d,0x1; add r9d,0x1; add r10d,0x1; add r10d,0x1; "
     "mov eax,DWORD PTR [r13+0xc]; mov r11d,0x7fff; cmp eax,r11d; cmovg eax,r11d; not r11d; "
     "cmp eax,r11d; cmovl eax,r11d; mov DWORD PTR [r13+0x0],r8d; mov DWORD PTR [r13+0x4],r9d; "
     "mov DWORD PTR [r13+0x8],r10d"},
    {"load of 0 is a xor", [](Emitter& e) { e.Load(A, Imm(0)); }, "33 c0", "xor eax,eax"},
    {"load of 0 between a Compare and its JumpIf keeps the flags",
     [](Emitter& e) {
       const Label skip = e.NewLabel();
       e.Compare(A, Imm(0));
       // A xor here would overwrite the flags that the Compare set and the je reads. The mov costs
       // 5 bytes instead of 2 but leaves them alone.
       e.Load(D, Imm(0));
       e.JumpIf(Condition::Equal, skip);
       e.Bind(skip);
     },
     "85 c0 ba 00 00 00 00 0f 84 00 00 00 00", "test eax,eax; mov edx,0x0; je 0xd"},
    {"adjacent shifts merge",
     [](Emitter& e) {
       e.ShiftRightLogical(3);
       e.ShiftRightLogical(4);
     },
     "c1 e8 07", "shr eax,0x7"},
    {"shifts of 32 bits or more stay apart",
     [](Emitter& e) {
       // 20 + 12 is 32, and x86 takes a 32-bit shift's count modulo 32, so a single shl by 32
       // would leave the value as it was instead of giving 0.
       e.ShiftLeft(20);
       e.ShiftLeft(12);
     },
     "c1 e0 14 c1 e0 0c", "shl eax,0x14; shl eax,0xc"},
    {"arithmetic shifts merge up to 31",
     [](Emitter& e) {
       // The counts add up to 40, but an arithmetic shift by 31 already fills the register with
       // the sign, so the sum can be held at 31.
       e.ShiftRightArithmetic(20);
       e.ShiftRightArithmetic(20);
     },
     "c1 f8 1f", "sar eax,0x1f"},
    {"shifts of two registers stay apart",
     [](Emitter& e) {
       e.ShiftLeft(1);
       e.ShiftLeft(1, D);
     },
     "c1 e0 01 c1 e2 01", "shl eax,0x1; shl edx,0x1"},
    {"left and arithmetic right by 16 is a sign extension",
     [](Emitter& e) {
       e.ShiftLeft(16);
       e.ShiftRightArithmetic(16);
     },
     "0f bf c0", "movsx eax,ax"},
    {"left and logical right by 24 is a zero extension",
     [](Emitter& e) {
       // The logical shift brings in zeros, so the low byte is left alone: 0x1234 becomes 0x34.
       // Reaching the low byte of edi takes the prefix 40.
       e.ShiftLeft(24, T);
       e.ShiftRightLogical(24, T);
     },
     "40 0f b6 ff", "movzx edi,dil"},
    {"left by 16 and right by 15 stay shifts",
     [](Emitter& e) {
       // Unequal counts give twice the sign-extended low half, so 3 becomes 6, and no extension
       // does that.
       e.ShiftLeft(16);
       e.ShiftRightArithmetic(15);
     },
     "c1 e0 10 c1 f8 0f", "shl eax,0x10; sar eax,0xf"},
    {"mask by 255 is a zero extension", [](Emitter& e) { e.And(B, Imm(255)); }, "0f b6 db",
     "movzx ebx,bl"},
    {"copy and mask by 65535 is one zero extension",
     [](Emitter& e) {
       e.Load(D, R(A));
       e.And(D, Imm(65535));
     },
     "0f b7 d0", "movzx edx,ax"},
    {"load of a dword whose low byte is kept loads the byte",
     [](Emitter& e) {
       // Memory is little-endian, so the low byte of the dword at slot 8 is the byte at slot 8
       // itself, and the load can shrink without moving.
       e.LoadSlot(8, D);
       e.And(D, Imm(255));
     },
     "41 0f b6 55 08", "movzx edx,BYTE PTR [r13+0x8]"},
    {"load of a signed word whose low 16 bits are kept loads them",
     [](Emitter& e) {
       e.Load(A, At(SampleAt(2), Width::Int16));
       e.And(A, Imm(65535));
     },
     "41 0f b7 46 02", "movzx eax,WORD PTR [r14+0x2]"},
    {"load of a signed byte keeps its sign bits under a 16-bit mask",
     [](Emitter& e) {
       // A byte of -1 loads as 0xffffffff and the mask leaves 0xffff. A zero-extending byte load
       // would give 0xff, so here the mask cannot be folded in.
       e.Load(A, At(SampleAt(2), Width::Int8));
       e.And(A, Imm(65535));
     },
     "41 0f be 46 02 0f b7 c0", "movsx eax,BYTE PTR [r14+0x2]; movzx eax,ax"},
    {"adjacent masks merge",
     [](Emitter& e) {
       e.And(A, Imm(0xF0));
       e.And(A, Imm(0x3C));
     },
     "83 e0 30", "and eax,0x30"},
    {"mask of a byte takes the short immediate",
     [](Emitter& e) {
       // 254 does not fit a signed byte, but B is at most 255 here, so the mask's bits above the
       // lowest eight are free to choose. With them set the mask is -2, which fits, and the and
       // takes 3 bytes instead of 6.
       e.Load(B, Operand::Slot(9, Width::UInt8));
       e.And(B, Imm(254));
     },
     "41 0f b6 5d 09 83 e3 fe", "movzx ebx,BYTE PTR [r13+0x9]; and ebx,0xfffffffe"},
    {"mask that keeps every bit a byte has is nothing",
     [](Emitter& e) {
       e.Load(B, Operand::Slot(9, Width::UInt8));
       e.And(B, Imm(0x1FF));
     },
     "41 0f b6 5d 09", "movzx ebx,BYTE PTR [r13+0x9]"},
    {"mask of any value keeps its immediate", [](Emitter& e) { e.And(A, Imm(254)); },
     "81 e0 fe 00 00 00", "and eax,0xfe"},
    {"product shifted by 0 is a 32-bit product",
     [](Emitter& e) { e.MultiplyShift(Imm(kInt32Min), 0, T); }, "69 ff 00 00 00 80",
     "imul edi,edi,0x80000000"},
    {"product of a slot shifted by 0", [](Emitter& e) { e.MultiplyShift(Operand::Slot(8), 0, B); },
     "41 0f af 5d 08", "imul ebx,DWORD PTR [r13+0x8]"},
    {"product that fits 32 bits is a 32-bit product",
     [](Emitter& e) {
       // The product is at most 32768 * 15623 = 511934464 in size, below 2^31, so the 32-bit imul
       // loses nothing and the sar sees the right sign.
       e.Load(A, At(SampleAt(0), Width::Int16));
       e.MultiplyShift15(Imm(15623));
     },
     "41 0f bf 06 69 c0 07 3d 00 00 c1 f8 0f",
     "movsx eax,WORD PTR [r14]; imul eax,eax,0x3d07; sar eax,0xf"},
    {"product that may not fit, its upper half perhaps read after the stream",
     [](Emitter& e) {
       // A full 32-bit value times 127 can pass 2^31, so the product needs 64 bits. The stream
       // ends with it in the Accumulator, and mov eax,eax keeps the upper half clear for whatever
       // reads the register next.
       e.LoadSlot(8);
       e.MultiplyShift(Imm(127), 15);
     },
     "41 8b 45 08 48 63 c0 48 6b c0 7f 48 c1 f8 0f 8b c0",
     "mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul rax,rax,0x7f; sar rax,0xf; mov eax,eax"},
    {"product whose upper half a 32-bit write clears",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.MultiplyShift(Imm(127), 15);
       // An add to eax clears the upper half of rax by itself and reads the lower half alone, so
       // the mov eax,eax goes.
       e.AddImmediate(1);
     },
     "41 8b 45 08 48 63 c0 48 6b c0 7f 48 c1 f8 0f 83 c0 01",
     "mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul rax,rax,0x7f; sar rax,0xf; add eax,0x1"},
    {"product whose register indexes memory next",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.MultiplyShift(Imm(127), 15);
       // An address uses all 64 bits of its index, so the upper half has to be cleared before this
       // load.
       e.Load(B, At(SampleAt(0, A, 1)));
     },
     "41 8b 45 08 48 63 c0 48 6b c0 7f 48 c1 f8 0f 8b c0 41 8b 1c 06",
     "mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul rax,rax,0x7f; sar rax,0xf; mov eax,eax; "
     "mov ebx,DWORD PTR [r14+rax*1]"},
    {"hot phase in a register",
     [](Emitter& e) {
       e.LoadSlot(12, B);
       e.ShiftRightLogical(17, B);
       // One read and one update make slot 12 hot. Both work on r8d, and memory is touched by the
       // load before the stream and the store after it.
       e.AddToMemory(StateSlot(12), Imm(42852281));
     },
     "45 8b 45 0c 41 8b d8 c1 eb 11 41 81 c0 b9 df 8d 02 45 89 45 0c",
     "mov r8d,DWORD PTR [r13+0xc]; mov ebx,r8d; shr ebx,0x11; add r8d,0x28ddfb9; mov DWORD PTR "
     "[r13+0xc],r8d"},
    {"hot slot set to 0 and read",
     [](Emitter& e) {
       e.Store(StateSlot(4), Width::Int32, Imm(0));
       e.AddSlot(4);
       e.StoreSlot(4, T);
     },
     "45 8b 45 04 45 33 c0 41 03 c0 44 8b c7 45 89 45 04",
     "mov r8d,DWORD PTR [r13+0x4]; xor r8d,r8d; add eax,r8d; mov r8d,edi; mov DWORD PTR "
     "[r13+0x4],r8d"},
    {"hot slot only read is not stored",
     [](Emitter& e) {
       e.LoadSlot(4);
       e.MultiplyShift(Operand::Slot(4), 0, D);
     },
     "45 8b 45 04 41 8b c0 41 0f af d0", "mov r8d,DWORD PTR [r13+0x4]; mov eax,r8d; imul edx,r8d"},
    {"position advanced by a fraction adds it to the 16-bit slot and its carry to the frame",
     [](Emitter& e) {
       // An indexed state access leaves the loop without hot slots: the frame stays in memory.
       Memory indexed = StateSlot(0);
       // B can be any value, so this load may reach any slot, and a slot held in a register could
       // be stale in memory when it is read.
       indexed.indexed = true;
       indexed.index = B;
       e.Load(D, At(indexed));
       AdvancePosition(e, 10321, [](Emitter& e) { e.LoadImmediate(1); });
     },
     "41 8b 54 1d 00 66 41 81 45 08 51 28 41 83 55 0a 00 b8 01 00 00 00",
     "mov edx,DWORD PTR [r13+rbx*1+0x0]; add WORD PTR [r13+0x8],0x2851; adc DWORD PTR "
     "[r13+0xa],0x0; mov eax,0x1"},
    {"position advanced by frames and a fraction adds the frames with the carry",
     [](Emitter& e) { AdvancePosition(e, (3 << 16) | 5, [](Emitter& e) { e.LoadImmediate(1); }); },
     "45 8b 45 0a 66 41 83 45 08 05 41 83 d0 03 b8 01 00 00 00 45 89 45 0a",
     "mov r8d,DWORD PTR [r13+0xa]; add WORD PTR [r13+0x8],0x5; adc r8d,0x3; mov eax,0x1; mov "
     "DWORD PTR [r13+0xa],r8d"},
    {"position whose frame is a hot slot carries into its register",
     [](Emitter& e) {
       // The nested function first overwrites the Accumulator, which allows the short form, and
       // then reads the frame. That read has to see the new frame, so it comes from r8d after the
       // adc.
       AdvancePosition(e, 10321, [](Emitter& e) {
         e.LoadImmediate(1);
         e.Load(B, Operand::Slot(10));
       });
     },
     "45 8b 45 0a 66 41 81 45 08 51 28 41 83 d0 00 b8 01 00 00 00 41 8b d8 45 89 45 0a",
     "mov r8d,DWORD PTR [r13+0xa]; add WORD PTR [r13+0x8],0x2851; adc r8d,0x0; mov eax,0x1; mov "
     "ebx,r8d; mov DWORD PTR [r13+0xa],r8d"},
    {"position whose frame is read afterwards keeps its long form",
     [](Emitter& e) { AdvancePosition(e, 10321, [](Emitter& e) { e.AddToTotal(); }); },
     "45 8b 45 0a 41 0f b7 45 08 81 c0 51 28 00 00 66 41 89 45 08 c1 e8 10 41 03 c0 44 8b c0 03 f8 "
     "45 89 45 0a",
     "mov r8d,DWORD PTR [r13+0xa]; movzx eax,WORD PTR [r13+0x8]; add eax,0x2851; mov WORD PTR "
     "[r13+0x8],ax; shr eax,0x10; add eax,r8d; mov r8d,eax; add edi,eax; mov DWORD PTR "
     "[r13+0xa],r8d"},
    {"position advanced by a negative step keeps its long form",
     [](Emitter& e) { AdvancePosition(e, -10321, [](Emitter& e) { e.LoadImmediate(1); }); },
     "45 8b 45 0a 41 0f b7 45 08 81 c0 af d7 ff ff 66 41 89 45 08 c1 e8 10 41 03 c0 44 8b c0 b8 01 "
     "00 00 00 45 89 45 0a",
     "mov r8d,DWORD PTR [r13+0xa]; movzx eax,WORD PTR [r13+0x8]; add eax,0xffffd7af; mov WORD PTR "
     "[r13+0x8],ax; shr eax,0x10; add eax,r8d; mov r8d,eax; mov eax,0x1; mov DWORD PTR "
     "[r13+0xa],r8d"},
    {"skipped fetch jumps past the product and the sum that keep 0 unchanged, and loads no 0 "
     "that nobody reads",
     [](Emitter& e) { SkippedFetch(e, 0); },
     "83 fb 64 0f 83 14 00 00 00 41 8b 45 08 48 63 c0 48 69 c0 20 4e 00 00 48 c1 f8 0f 03 f8 41 8b "
     "45 0c",
     "cmp ebx,0x64; jae 0x1d; mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul rax,rax,0x4e20; "
     "sar "
     "rax,0xf; add edi,eax; mov eax,DWORD PTR [r13+0xc]"},
    {"skipped fetch whose 0 is read after the jump loads it",
     [](Emitter& e) { SkippedFetch(e, 0, true); },
     "33 c0 83 fb 64 0f 83 16 00 00 00 41 8b 45 08 48 63 c0 48 69 c0 20 4e 00 00 48 c1 f8 0f 8b c0 "
     "03 f8 41 89 45 0c",
     "xor eax,eax; cmp ebx,0x64; jae 0x21; mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul "
     "rax,rax,0x4e20; sar rax,0xf; mov eax,eax; add edi,eax; mov DWORD PTR [r13+0xc],eax"},
    {"skipped fetch whose value is not 0 jumps to its label",
     [](Emitter& e) { SkippedFetch(e, 1); },
     "b8 01 00 00 00 83 fb 64 0f 83 04 00 00 00 41 8b 45 08 48 63 c0 48 69 c0 20 4e 00 00 48 c1 f8 "
     "0f 03 f8 41 8b 45 0c",
     "mov eax,0x1; cmp ebx,0x64; jae 0x12; mov eax,DWORD PTR [r13+0x8]; movsxd rax,eax; imul "
     "rax,rax,0x4e20; sar rax,0xf; add edi,eax; mov eax,DWORD PTR [r13+0xc]"},
};

TEST(Lowering, TheSampleLoopTakesTheShortestFormThatGivesTheSameBits) {
  for (const LoweringCase& c : kOptimisedLowerings) {
    SCOPED_TRACE(c.name);
    Emitter emitter;
    c.emit(emitter);
    const std::vector<std::uint8_t> code =
        kolt::LowerOperations(emitter, kolt::Lowering::Optimised);
    EXPECT_EQ(disassembly::Hex(code), c.bytes);
    if (const auto listing = disassembly::Objdump(code)) {
      EXPECT_EQ(*listing, c.assembly);
    }
  }
  if (!disassembly::ObjdumpAvailable()) GTEST_SKIP() << "objdump is absent: bytes checked only";
}

// The high half of a 64-bit number 4 bytes past the last displacement a dword can hold; an
// add of 2^32-1 needs the add with carry to it.
void AddToMemory64PastTheEnd(Emitter& e) {
  // The 64-bit add would sign-extend the immediate -1 and subtract 1 instead of adding 2^32-1. So
  // the low half is added at 2147483644 and the carry goes 4 bytes further, to 2147483648, one
  // more than a signed 32-bit displacement holds.
  e.AddToMemory64(SampleAt(kInt32Max - 3), Imm(-1));
}

TEST(Lowering, AnOperationThatNoInstructionCanHoldIsRefusedByName) {
  Emitter emitter;
  emitter.LoadImmediate(1);
  AddToMemory64PastTheEnd(emitter);
  try {
    kolt::LowerOperations(emitter);
    ADD_FAILURE() << "lowered";
  } catch (const std::logic_error& error) {
    const std::string message = error.what();
    // The three searches pin down the operation, the instruction form that was refused and the
    // value that did not fit, 2147483644 + 4.
    EXPECT_NE(message.find("AddToMemory64"), std::string::npos) << message;
    EXPECT_NE(message.find("AluStoreImm32"), std::string::npos) << message;
    EXPECT_NE(message.find("displacement 2147483648"), std::string::npos) << message;
  }
}

TEST(Lowering, TheBackendRefusesTheRoutineAndRunsNothing) {
  Emitter emitter;
  AddToMemory64PastTheEnd(emitter);
  kolt::MachineCodeBackend backend;
  EXPECT_THROW(backend.Build(emitter, {}), std::logic_error);
  std::vector<std::uint8_t> state(16, 0);
  // After the failed Build a Run must return with the state unchanged. The sample memory is null
  // with a size of 0, so there is nothing there that a routine could use.
  backend.Run(kolt::RoutineMemory{state.data(), state.size(), nullptr, 0});
  EXPECT_EQ(state, std::vector<std::uint8_t>(16, 0));
}

// The state is taken by value and returned, so the machine code and the interpreter both start
// from the caller's untouched bytes. Build comes before Run, which receives only the memory.
std::vector<std::uint8_t> RunOnce(kolt::Backend& backend, const Emitter& emitter,
                                  std::vector<std::uint8_t> state, std::uint32_t samples) {
  // No writes, one run of `samples` samples, then the end.
  std::vector<std::uint8_t> table(16, 0);
  // The sample count goes into bytes 4 to 7 with its low byte first, so 3 is stored as 3, 0, 0, 0.
  for (int i = 0; i < 4; ++i) table[4 + i] = static_cast<std::uint8_t>(samples >> (8 * i));
  std::vector<std::uint8_t> sample(64, 0);
  backend.Build(emitter, table);
  backend.Run(kolt::RoutineMemory{state.data(), state.size(), sample.data(), sample.size()});
  return state;
}

std::int32_t Slot(const std::vector<std::uint8_t>& state, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, state.data() + offset, 4);
  return value;
}

// A loop whose label is the first thing of the stream, where the sample loop itself begins: its
// backward jump must land on the stream's first operation, and the sample loop's on the same
// place, with the event loop's jumps around them.
TEST(Lowering, ALoopBackToTheStartOfTheStreamRunsAsInterpreted) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no x86-64 here";
  Emitter emitter;
  const Label top = emitter.NewLabel();
  emitter.Bind(top);
  emitter.AddToMemory(StateSlot(12), Imm(1));
  emitter.LoadSlot(8);
  emitter.AddImmediate(-1);
  emitter.StoreSlot(8);
  emitter.Compare(A, Imm(0));
  // The condition stands at the end of the body, so a sample runs at least one round even when
  // slot 8 is already 0 or less.
  emitter.JumpIf(Condition::Greater, top);
  std::vector<std::uint8_t> state(32, 0);
  state[8] = 5;

  kolt::MachineCodeBackend machine;
  kolt::InterpreterBackend interpreter;
  const std::vector<std::uint8_t> machineState = RunOnce(machine, emitter, state, 3);
  const std::vector<std::uint8_t> interpretedState = RunOnce(interpreter, emitter, state, 3);
  // Five rounds in the first sample, one in each of the other two.
  EXPECT_EQ(Slot(machineState, 12), 7);
  // Slot 8 reaches 0 in the first sample and drops to -1 and -2 in the next two, as it lives in
  // the state between samples.
  EXPECT_EQ(Slot(machineState, 8), -2);
  EXPECT_EQ(machineState, interpretedState);
}

}  // namespace
