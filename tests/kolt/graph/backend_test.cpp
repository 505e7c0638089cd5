#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/machine_code_backend.h"
#include "tests/kolt/graph/graph_harness.h"

namespace {

using kolt::BackendKind;
using kolt::CodeBuffer;
using kolt::Condition;
using kolt::Emitter;
using kolt::Memory;
using kolt::Operand;
using kolt::Reg;
using kolt::Width;

constexpr Reg A = Reg::Accumulator;
constexpr Reg D = Reg::Partner;
constexpr Reg B = Reg::Address;
constexpr Reg I = Reg::SampleIndex;
constexpr Reg T = Reg::Total;

// A node whose statement is an arbitrary operation sequence, to drive the backends directly.
class ProgramNode : public kolt::SignalNode {
 public:
  ProgramNode(CodeBuffer& owner, std::function<void(Emitter&)> program)
      : SignalNode(owner), program_(std::move(program)) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::MidiSequencer; }
  void Resolve() override {
    emitCount = 1;
    owner.perSampleRequests |= 1;
  }
  void EmitStatement() override { program_(Emit()); }

 private:
  std::function<void(Emitter&)> program_;
};

struct Machine {
  std::vector<std::uint8_t> state;
  std::vector<std::uint8_t> samples;
};

constexpr int kSampleBlock = 4096;

// Runs `program` once per sample for `samples` samples on one backend, with StateMemory slots
// 8..(8 + 4 × slots) and a SampleMemory block of 4096 bytes filled with a pattern, and answers
// both memories afterwards.
Machine RunProgram(
    BackendKind kind,
    const std::function<void(Emitter&, std::uint16_t firstSlot, std::int32_t block)>& program,
    int samples, int slots = 16) {
  kolt::SampleMemory memory;
  CodeBuffer buffer(memory, kind);
  std::uint16_t firstSlot = 0;
  kolt::SampleHandle handle = 0;
  struct Reserve : kolt::SignalNode {
    Reserve(CodeBuffer& owner, int slots, std::uint16_t& first, kolt::SampleHandle& handle)
        : SignalNode(owner), slots(slots), first(first), handle(handle) {}
    kolt::NodeKind Kind() const override { return kolt::NodeKind::Constant; }
    void AllocateState() override {
      first = owner.AllocStateBytes(4);
      for (int i = 1; i < slots; ++i) owner.AllocStateBytes(4);
    }
    void AllocateMemory() override { handle = owner.AllocSampleBlock(kSampleBlock); }
    void InitState() override {
      std::uint8_t* data = owner.Samples().Data(handle);
      for (int i = 0; i < kSampleBlock; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
      for (int i = 0; i < slots; ++i) {
        owner.WriteStateDword(
            static_cast<std::uint16_t>(first + 4 * i),
            static_cast<std::int32_t>(0x9E3779B9u * static_cast<unsigned>(i + 1)));
      }
    }
    int slots;
    std::uint16_t& first;
    kolt::SampleHandle& handle;
  };
  buffer.Make<Reserve>(slots, firstSlot, handle);
  buffer.Make<ProgramNode>([&](Emitter& out) {
    program(out, firstSlot, static_cast<std::int32_t>(buffer.SampleBlockOffset(handle)));
  });
  EXPECT_EQ(buffer.Prepare(samples, 22050.0f, 0), 0);
  EXPECT_EQ(buffer.BuildBlock(samples), 0);
  buffer.Execute(samples);
  Machine machine;
  machine.state = buffer.StateMemory();
  const std::uint8_t* data = memory.Data(handle);
  machine.samples.assign(data, data + kSampleBlock);
  return machine;
}

void ExpectSameOnBothBackends(
    const std::function<void(Emitter&, std::uint16_t, std::int32_t)>& program, int samples = 3) {
  const Machine machine = RunProgram(BackendKind::MachineCode, program, samples);
  const Machine interpreted = RunProgram(BackendKind::Interpreter, program, samples);
  EXPECT_EQ(machine.state, interpreted.state);
  EXPECT_EQ(machine.samples, interpreted.samples);
}

// Random operation streams over every operation, register, operand kind and width, with
// indexed accesses kept inside the sample block: the interpreter and the machine code must
// leave the same StateMemory and SampleMemory. This checks each encoding, not only the
// sequences today's nodes emit.
TEST(BackendTest, RandomOperationStreamsAgree) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    ExpectSameOnBothBackends([seed](Emitter& out, std::uint16_t first, std::int32_t block) {
      std::mt19937 rng(seed);
      auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
      };
      const Reg writable[] = {A, D, B, T};
      auto reg = [&] { return writable[pick(0, 3)]; };
      auto anyReg = [&] { return pick(0, 5) == 0 ? I : reg(); };
      auto slot = [&] { return static_cast<std::uint16_t>(first + 4 * pick(0, 15)); };
      auto immediate = [&]() -> std::int32_t {
        switch (pick(0, 3)) {
          case 0:
            return pick(-128, 127);
          case 1:
            return 0;
          case 2:
            return static_cast<std::int32_t>(rng());
          default:
            return pick(-70000, 70000);
        }
      };
      // An indexed sample address: the index register is first masked into range.
      auto sampleAddress = [&](int) {
        const Reg index = reg();
        const int scale = 1 << pick(0, 3);
        out.And(index, Emitter::Imm(255));
        return kolt::SampleAt(block + pick(0, 64), index, scale);
      };
      auto source = [&](bool memory32) -> Operand {
        switch (pick(0, 3)) {
          case 0:
            return Emitter::Imm(immediate());
          case 1:
            return Emitter::R(anyReg());
          case 2:
            return Emitter::Slot(slot());
          default:
            return memory32 ? Operand::At(sampleAddress(4)) : Emitter::Imm(immediate());
        }
      };
      for (Reg r : writable) out.Load(r, Emitter::Slot(slot()));
      const int count = pick(10, 60);
      for (int i = 0; i < count; ++i) {
        switch (pick(0, 19)) {
          case 0:
            out.Load(reg(), source(true));
            break;
          case 1: {
            const Width widths[] = {Width::Int8, Width::UInt8, Width::Int16, Width::UInt16,
                                    Width::Int32};
            const Width width = widths[pick(0, 4)];
            const Reg target = reg();
            const Memory at = sampleAddress(4);
            out.Load(target, Operand::At(at, width));
            break;
          }
          case 2: {
            const Width widths[] = {Width::Int8, Width::Int16, Width::Int32};
            const Width width = widths[pick(0, 2)];
            const Operand value = pick(0, 1) ? Emitter::R(anyReg()) : Emitter::Imm(immediate());
            if (pick(0, 1)) {
              out.Store(sampleAddress(4), width, value);
            } else {
              out.Store(kolt::StateSlot(slot()), width, value);
            }
            break;
          }
          case 3:
            out.Add(reg(), source(true));
            break;
          case 4:
            out.Subtract(reg(), source(true));
            break;
          case 5:
            out.And(reg(), source(true));
            break;
          case 6:
            out.Or(reg(), source(true));
            break;
          case 7:
            out.Xor(reg(), source(true));
            break;
          case 8:
            out.AddToMemory(kolt::StateSlot(slot()),
                            pick(0, 1) ? Emitter::R(anyReg()) : Emitter::Imm(immediate()));
            break;
          case 9:
            out.AddToMemory48(kolt::StateSlot(slot()),
                              pick(0, 1) ? Emitter::R(anyReg()) : Emitter::Imm(immediate()));
            break;
          case 10: {
            const int shift = pick(0, 31);
            switch (pick(0, 2)) {
              case 0:
                out.ShiftLeft(shift, reg());
                break;
              case 1:
                out.ShiftRightArithmetic(shift, reg());
                break;
              default:
                out.ShiftRightLogical(shift, reg());
                break;
            }
            break;
          }
          case 11:
            out.Negate(reg());
            break;
          case 12:
            out.Complement(reg());
            break;
          case 13:
            pick(0, 1) ? out.SignExtend8(reg()) : out.SignExtend16(reg());
            break;
          case 14:
            out.MultiplyShift(source(true), pick(0, 31), reg());
            break;
          case 15:
            out.Clip16(reg());
            break;
          case 16: {
            const Reg pushed = anyReg();
            const Reg popped = reg();
            out.Push(pushed);
            out.Add(reg(), source(false));
            out.Pop(popped);
            break;
          }
          case 17: {
            const kolt::Label skip = out.NewLabel();
            out.Compare(anyReg(), source(true));
            if (pick(0, 1)) out.Load(reg(), Emitter::Slot(slot()));
            out.JumpIf(static_cast<Condition>(pick(0, 9)), skip);
            out.Xor(reg(), Emitter::Imm(immediate()));
            out.Bind(skip);
            break;
          }
          case 18: {
            const kolt::Label skip = out.NewLabel();
            out.Jump(skip);
            out.Negate(reg());
            out.Bind(skip);
            break;
          }
          default:
            out.StoreSlot(slot(), anyReg());
            break;
        }
      }
      for (int i = 0; i < 4; ++i)
        out.StoreSlot(static_cast<std::uint16_t>(first + 4 * i), writable[i]);
    });
    if (HasFailure()) FAIL() << "backends differ for seed " << seed;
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
         e.LoadImmediate(-32768);
         e.Clip16();
       },
       -32768},
      {"product floors",
       [](Emitter& e) {
         e.LoadImmediate(-1);
         e.MultiplyShift15(Emitter::Imm(1));
       },
       -1},
      {"product 64-bit",
       [](Emitter& e) {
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
         e.LoadImmediate(-8);
         e.ShiftRightLogical(28);
       },
       15},
      {"sign extend 8",
       [](Emitter& e) {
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
         e.LoadImmediate(0x1234, Emitter::D);
         e.LoadImmediate(-1);
         e.StoreSlot(4);
         e.Store(kolt::StateSlot(4), Width::Int8, Emitter::R(I));
         e.LoadSlot(4);
       },
       -256},
      {"signed compare",
       [](Emitter& e) {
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
      const Machine machine = RunProgram(
          kind,
          [&](Emitter& out, std::uint16_t first, std::int32_t) {
            c.program(out);
            out.StoreSlot(first);
          },
          1);
      std::int32_t result = 0;
      std::memcpy(&result, machine.state.data() + 4, 4);
      EXPECT_EQ(result, c.expected)
          << c.name << (kind == BackendKind::Interpreter ? " (interpreter)" : "");
    }
  }
}

TEST(BackendTest, AddToMemory48CarriesIntoTheHighWord) {
  for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
    const Machine machine = RunProgram(
        kind,
        [](Emitter& out, std::uint16_t first, std::int32_t) {
          out.Store(kolt::StateSlot(first), Width::Int32, Emitter::Imm(-65536));
          out.Store(kolt::StateSlot(static_cast<std::uint16_t>(first + 4)), Width::Int16,
                    Emitter::Imm(41));
          out.AddToMemory48(kolt::StateSlot(first), Emitter::Imm(0x18000));
        },
        1);
    std::uint64_t position = 0;
    std::memcpy(&position, machine.state.data() + 4, 6);
    EXPECT_EQ(position, (std::uint64_t{42} << 32) | 0x8000u);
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
    Emitter emitter;
    EXPECT_THROW(misuse(emitter), std::logic_error) << name;
  }
  const std::pair<const char*, std::function<void(Emitter&)>> unfinished[] = {
      {"unbound label", [](Emitter& e) { e.Jump(e.NewLabel()); }},
      {"unbalanced push", [](Emitter& e) { e.Push(A); }},
      {"compare without jump", [](Emitter& e) { e.Compare(A, Emitter::Imm(0)); }},
      {"total never ended", [](Emitter& e) { e.StartTotal(); }},
  };
  for (const auto& [name, misuse] : unfinished) {
    Emitter emitter;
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
    const std::size_t dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (where >= start && where < end) return permissions;
  }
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
  EXPECT_EQ(permissions.substr(0, 3), "r-x");
}

}  // namespace
