/*
 * Runs streams of emitted operations through the machine-code backend and the interpreter, and
 * holds both to the same memory contents or to a result worked out by hand. A test passes a
 * callback to RunProgram, which calls it with an Emitter and the offset of the first free slot;
 * results are then read back from the bytes of the returned state. The later tests use an Emitter
 * directly, to see that wrong use throws std::logic_error either at the call or in Finish, and
 * read the process's memory map to check the protection of the built code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/machine_code_backend.h"
#include "tests/kolt/graph/random_operations.h"

namespace {

using kolt::BackendKind;
using kolt::Condition;
using kolt::Emitter;
using kolt::Operand;
using kolt::Reg;
using kolt::Width;

constexpr Reg A = Reg::Accumulator;
constexpr Reg D = Reg::Partner;
constexpr Reg B = Reg::Address;
// This register can be read and stored but not loaded: the misuse test expects LoadImmediate into
// it to throw.
constexpr Reg I = Reg::SampleIndex;

using operation_harness::ProgramOutcome;
using operation_harness::RandomOperations;
using operation_harness::RunProgram;

// The checks here are non-fatal, so the function returns normally after a mismatch and the caller
// has to ask HasFailure. A throw from the interpreter run counts as a failure, and the comparisons
// then go on against an empty outcome.
void ExpectSameOnBothBackends(const operation_harness::Program& program, int samples, int slots) {
  const ProgramOutcome machine = RunProgram(BackendKind::MachineCode, program, samples, slots);
  ProgramOutcome interpreted;
  EXPECT_NO_THROW(interpreted = RunProgram(BackendKind::Interpreter, program, samples, slots));
  EXPECT_EQ(machine.buildStatus, 0);
  EXPECT_EQ(interpreted.buildStatus, 0);
  EXPECT_EQ(machine.state, interpreted.state);
  EXPECT_EQ(machine.samples, interpreted.samples);
}

// Random operation streams, loops among them, run on both backends: the interpreter and the
// machine code must leave the same StateMemory and SampleMemory. This checks each encoding and
// jumps both ways, not only the sequences today's nodes emit.
TEST(BackendTest, RandomOperationStreamsAgree) {
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    // The callback runs once for each backend, so it builds a new RandomOperations from the same
    // seed each time; state carried over from the first run would give the second a different
    // stream.
    ExpectSameOnBothBackends(
        [seed](Emitter& out, std::uint16_t first, std::int32_t block) {
          RandomOperations(seed, out, first, block).Emit();
        },
        3, RandomOperations::kSlots);
    // The checks in the helper do not name the seed, so the loop stops at the first seed that
    // fails and reports it.
    if (HasFailure()) FAIL() << "backends differ for seed " << seed;
  }
}

// One way to end a loop. On entry to close, D holds the counter after its decrement; the code it
// emits must go back to top while D is positive and otherwise fall through to what follows.
struct LoopCase {
  const char* name;
  std::function<void(Emitter&, kolt::Label top)> close;  // leaves the pass if D is 0 or less
};

// A loop whose label is the first operation of the stream, so that its backward jump goes to
// position 0. Each sample makes passes of total = 2 × total + counter, counting the counter down
// from 3, and sets it back to 3 afterwards. Two samples by hand: 0 → 3 → 8 → 17, then
// 17 → 37 → 76 → 153.
TEST(BackendTest, LoopFromTheFirstOperationMakesEveryPass) {
  const LoopCase cases[] = {
      {"back by JumpIf",
       [](Emitter& e, kolt::Label top) {
         e.Compare(D, Emitter::Imm(0));
         e.JumpIf(Condition::Greater, top);
       }},
      {"out by JumpIf, back by Jump",
       [](Emitter& e, kolt::Label top) {
         const kolt::Label done = e.NewLabel();
         e.Compare(D, Emitter::Imm(0));
         e.JumpIf(Condition::LessEqual, done);
         e.Jump(top);
         e.Bind(done);
       }},
  };
  for (const LoopCase& c : cases) {
    const operation_harness::Program loop = [&](Emitter& e, std::uint16_t first, std::int32_t) {
      EXPECT_TRUE(e.Operations().empty()) << "the loop must begin the stream";
      const std::uint16_t counter = first;
      const auto total = static_cast<std::uint16_t>(first + 4);
      const kolt::Label top = e.NewLabel();
      e.Bind(top);
      e.LoadSlot(total);
      e.ShiftLeft(1);
      e.AddSlot(counter);
      e.StoreSlot(total);
      // The counter goes through D because A is in use for the total. Starting at 3, D is 2, 1 and
      // 0 at the end of the three passes, so the loop goes back twice and then leaves.
      e.LoadSlot(counter, D);
      e.Subtract(D, Emitter::Imm(1));
      e.StoreSlot(counter, D);
      c.close(e, top);
      // This lies after the loop's exit, so it runs once a sample; without it the second sample
      // would start from a counter of 0 and make a single pass.
      e.Store(kolt::StateSlot(counter), Width::Int32, Emitter::Imm(3));
    };
    for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
      const char* backend = kind == BackendKind::Interpreter ? " (interpreter)" : "";
      // Two samples over two slots, which start as counter = 3 and total = 0.
      const ProgramOutcome outcome = RunProgram(kind, loop, 2, 2, {3, 0});
      ASSERT_EQ(outcome.buildStatus, 0) << c.name << backend;
      std::int32_t counter = 0;
      std::int32_t total = 0;
      // The state is an array of bytes, so values are copied out with memcpy, which needs neither
      // alignment nor a matching type.
      std::memcpy(&counter, outcome.state.data() + outcome.firstSlot, 4);
      std::memcpy(&total, outcome.state.data() + outcome.firstSlot + 4, 4);
      EXPECT_EQ(total, 153) << c.name << backend;
      EXPECT_EQ(counter, 3) << c.name << backend;
    }
  }
}

struct OpCase {
  const char* name;
  std::function<void(Emitter&)> program;  // leaves its result in A
  std::int32_t expected;
};

// Known results of single operations, computed by hand, on both backends.
TEST(BackendTest, OperationsComputeWhatTheySay) {
  const OpCase cases[] = {
      {"a total inside a total keeps the outer one",
       [](Emitter& e) {
         // StartTotal takes its first value from A, so the outer total starts at 5 and the inner
         // at 7. Ending the inner leaves 118 in A, which brings the outer to 123; an inner total
         // that overwrote the outer one would lose the 5.
         e.LoadImmediate(5);
         e.StartTotal();
         e.LoadImmediate(7);
         e.StartTotal();
         e.LoadImmediate(11);
         e.AddToTotal();
         e.LoadImmediate(100);
         e.EndTotal();  // 100 + 7 + 11
         e.AddToTotal();
         e.LoadImmediate(1000);
         e.EndTotal();  // 1000 + 5 + 118
       },
       1123},
      {"clip high",
       [](Emitter& e) {
         e.LoadImmediate(40000);
         e.Clip16();
       },
       32767},
      {"clip low",
       [](Emitter& e) {
         e.LoadImmediate(-40000);
         e.Clip16();
       },
       -32768},
      {"clip inside",
       [](Emitter& e) {
         // The lowest 16-bit value is on the limit and must pass unchanged.
         e.LoadImmediate(-32768);
         e.Clip16();
       },
       -32768},
      {"product floors",
       [](Emitter& e) {
         // The product -1 shifted right by 15 rounds down to -1, where a division that truncates
         // would give 0.
         e.LoadImmediate(-1);
         e.MultiplyShift15(Emitter::Imm(1));
       },
       -1},
      {"product 64-bit",
       [](Emitter& e) {
         // A result too wide for 32 bits wraps and is not clamped: 2^50 >> 15 is 2^35, whose low
         // 32 bits are 0.
         e.LoadImmediate(1 << 30);
         e.MultiplyShift15(Emitter::Imm(1 << 20));
       },
       static_cast<std::int32_t>(static_cast<std::uint32_t>((std::int64_t{1} << 50) >> 15))},
      {"product by register",
       [](Emitter& e) {
         e.LoadImmediate(-3, Emitter::D);
         e.LoadImmediate(32768 * 5);
         e.MultiplyShift15(Emitter::R(Emitter::D));
       },
       -15},
      {"arithmetic shift",
       [](Emitter& e) {
         e.LoadImmediate(-8);
         e.ShiftRightArithmetic(2);
       },
       -2},
      {"logical shift",
       [](Emitter& e) {
         // The bits are 0xFFFFFFF8; zeros come in from the left, so the top four bits remain as
         // 15.
         e.LoadImmediate(-8);
         e.ShiftRightLogical(28);
       },
       15},
      {"sign extend 8",
       [](Emitter& e) {
         // Bit 8 is set to show that it is dropped: only the low byte 0xF0 counts, which is -16.
         e.LoadImmediate(0x1F0);
         e.SignExtend8();
       },
       -16},
      {"sign extend 16",
       [](Emitter& e) {
         e.LoadImmediate(0x18000);
         e.SignExtend16();
       },
       -32768},
      {"push pop",
       [](Emitter& e) {
         e.LoadImmediate(7);
         e.Push(Emitter::A);
         e.LoadImmediate(9);
         e.Pop(Emitter::D);
         e.Subtract(Emitter::A, Emitter::R(Emitter::D));
       },
       2},
      {"unsigned compare",
       [](Emitter& e) {
         // Taken unsigned, -1 is 0xFFFFFFFF and so above 65536; the jump is taken and A keeps the
         // 1. The load between Compare and JumpIf must leave the comparison's result intact.
         const kolt::Label skip = e.NewLabel();
         e.LoadImmediate(-1);
         e.Compare(Emitter::A, Emitter::Imm(65536));
         e.LoadImmediate(1);
         e.JumpIf(Condition::AboveEqual, skip);
         e.LoadImmediate(2);
         e.Bind(skip);
       },
       1},
      {"byte store of SampleIndex",
       [](Emitter& e) {
         // Only the low byte of the slot may change: 0xFFFFFFFF becomes 0xFFFFFF00, or -256, as
         // the index is 0 in the only sample. Both low bytes of D are nonzero, so a byte taken
         // from D by mistake would show.
         e.LoadImmediate(0x1234, Emitter::D);
         e.LoadImmediate(-1);
         e.StoreSlot(4);
         e.Store(kolt::StateSlot(4), Width::Int8, Emitter::R(I));
         e.LoadSlot(4);
       },
       -256},
      {"signed compare",
       [](Emitter& e) {
         // Same operands as the unsigned case, but -1 is less than 65536 when signed, so the jump
         // is not taken and the second load leaves 2.
         const kolt::Label skip = e.NewLabel();
         e.LoadImmediate(-1);
         e.Compare(Emitter::A, Emitter::Imm(65536));
         e.LoadImmediate(1);
         e.JumpIf(Condition::GreaterEqual, skip);
         e.LoadImmediate(2);
         e.Bind(skip);
       },
       2},
  };
  for (const OpCase& c : cases) {
    for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
      const ProgramOutcome machine = RunProgram(
          kind,
          [&](Emitter& out, std::uint16_t first, std::int32_t) {
            c.program(out);
            out.StoreSlot(first);
          },
          1);
      std::int32_t result = 0;
      // The offset is fixed, so this relies on the first slot being at byte 4, the same slot the
      // SampleIndex case uses as scratch before its result is stored there.
      std::memcpy(&result, machine.state.data() + 4, 4);
      EXPECT_EQ(result, c.expected)
          << c.name << (kind == BackendKind::Interpreter ? " (interpreter)" : "");
    }
  }
}

// The 32-bit addend, taken unsigned, carries through all 64 bits: into the high dword, and out of
// a 48-bit position into the two bytes after it. Small addends are one 64-bit add, 2^32-1 an add
// and an add with carry.
TEST(BackendTest, AddToMemory64CarriesThroughAllSixtyFourBits) {
  struct CarryCase {
    std::int32_t low;   // the low dword
    std::int16_t next;  // the 16 bits above it
    std::int32_t add;
    std::uint64_t sum;
  };
  // In the first case 0xFFFF0000 + 0x18000 leaves 0x8000 and carries 1, turning 41 into 42. In the
  // last, -1 counts as 2^32-1, so 5 becomes 2^32 + 4; a sign-extended addend would give 4.
  const CarryCase cases[] = {
      {-65536, 41, 0x18000, (std::uint64_t{42} << 32) | 0x8000u},
      {-1, -1, 1, std::uint64_t{1} << 48},
      {-1, -1, -1, (std::uint64_t{1} << 48) | 0xFFFFFFFEu},
      {5, 0, -1, (std::uint64_t{1} << 32) | 4u},
  };
  for (const CarryCase& c : cases) {
    for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
      const ProgramOutcome machine = RunProgram(
          kind,
          [&](Emitter& out, std::uint16_t first, std::int32_t) {
            out.Store(kolt::StateSlot(first), Width::Int32, Emitter::Imm(c.low));
            out.Store(kolt::StateSlot(static_cast<std::uint16_t>(first + 4)), Width::Int16,
                      Emitter::Imm(c.next));
            // Clears the top two bytes, so that a carry out of the 48-bit value appears there as
            // exactly 1 and the 8-byte read below covers only known bytes.
            out.Store(kolt::StateSlot(static_cast<std::uint16_t>(first + 6)), Width::Int16,
                      Emitter::Imm(0));
            out.AddToMemory64(kolt::StateSlot(first), Emitter::Imm(c.add));
          },
          1, 4);
      std::uint64_t sum = 0;
      std::memcpy(&sum, machine.state.data() + machine.firstSlot, 8);
      EXPECT_EQ(sum, c.sum) << c.add << (kind == BackendKind::Interpreter ? " (interpreter)" : "");
    }
  }
}

TEST(EmitterTest, MisuseIsRefusedAtOnce) {
  const std::pair<const char*, std::function<void(Emitter&)>> misuses[] = {
      {"write SampleIndex", [](Emitter& e) { e.LoadImmediate(1, I); }},
      {"shift by 32", [](Emitter& e) { e.ShiftLeft(32); }},
      {"scale 3", [](Emitter& e) { e.Load(A, Operand::At(kolt::SampleAt(0, B, 3))); }},
      {"16-bit arithmetic", [](Emitter& e) { e.Add(A, Operand::Slot(4, Width::Int16)); }},
      {"pop of nothing", [](Emitter& e) { e.Pop(A); }},
      {"jump without compare", [](Emitter& e) { e.JumpIf(Condition::Equal, e.NewLabel()); }},
      {"add between compare and jump",
       [](Emitter& e) {
         // No jump follows, so the refusal has to come from the add itself.
         e.Compare(A, Emitter::Imm(0));
         e.AddImmediate(1);
       }},
      {"label bound twice",
       [](Emitter& e) {
         const kolt::Label l = e.NewLabel();
         e.Bind(l);
         e.Bind(l);
       }},
      {"store from memory",
       [](Emitter& e) { e.Store(kolt::StateSlot(4), Width::Int32, Emitter::Slot(8)); }},
      {"end of a total never started", [](Emitter& e) { e.EndTotal(); }},
  };
  for (const auto& [name, misuse] : misuses) {
    // Each case gets its own Emitter, so a throw cannot be caused by what an earlier case left
    // behind.
    Emitter emitter;
    EXPECT_THROW(misuse(emitter), std::logic_error) << name;
  }
  // Each of these calls is legal in itself, since a later call could still complete it; only
  // Finish can tell that nothing did.
  const std::pair<const char*, std::function<void(Emitter&)>> unfinished[] = {
      {"unbound label", [](Emitter& e) { e.Jump(e.NewLabel()); }},
      {"unbalanced push", [](Emitter& e) { e.Push(A); }},
      {"compare without jump", [](Emitter& e) { e.Compare(A, Emitter::Imm(0)); }},
      {"total never ended", [](Emitter& e) { e.StartTotal(); }},
  };
  for (const auto& [name, misuse] : unfinished) {
    Emitter emitter;
    // Called outside EXPECT_THROW, so an exception raised here, before Finish, fails the test.
    misuse(emitter);
    EXPECT_THROW(emitter.Finish(), std::logic_error) << name;
  }
}

// The permissions of the mapping that holds `address`, from /proc/self/maps ("r-xp", ...).
std::string MappingPermissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    // A line starts with "start-end" in hexadecimal without a prefix, hence the split at the dash
    // and the explicit base 16.
    const std::size_t dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // The end address is exclusive: it may already be the start of the next mapping.
    if (where >= start && where < end) return permissions;
  }
  // An address in no mapping, or a maps file that cannot be opened, gives an empty string, which
  // the caller's length check turns into a failure.
  return "";
}

TEST(MachineCodeTest, CodePagesAreExecutableButNotWritable) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no machine code on this processor";
  kolt::MachineCodeBackend backend;
  Emitter emitter;
  emitter.LoadImmediate(1);
  std::vector<std::uint8_t> table(16, 0);
  backend.Build(emitter, table);
  const std::string permissions = MappingPermissions(backend.Pages().Start());
  ASSERT_EQ(permissions.size(), 4u);
  // The fourth character tells private from shared mappings and is not compared.
  EXPECT_EQ(permissions.substr(0, 3), "r-x");
}

}  // namespace
