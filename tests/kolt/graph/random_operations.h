#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/emitter.h"
#include "kolt/graph/signal_node.h"

namespace operation_harness {

using kolt::Condition;
using kolt::Emitter;
using kolt::Memory;
using kolt::Operand;
using kolt::Reg;
using kolt::Width;

// What a program gets to work on: the offset of its first StateMemory slot and the SampleMemory
// offset of its sample block.
using Program = std::function<void(Emitter&, std::uint16_t firstSlot, std::int32_t block)>;

constexpr int kSampleBlock = 4096;

// A node whose statement is an arbitrary operation sequence, to drive the backends directly.
class ProgramNode : public kolt::SignalNode {
 public:
  ProgramNode(kolt::CodeBuffer& owner, std::function<void(Emitter&)> program)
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

// The state slots and the sample block of a program; emits nothing, so that the program's
// first operation is the first of the stream.
class ReserveNode : public kolt::SignalNode {
 public:
  ReserveNode(kolt::CodeBuffer& owner, int slots, std::vector<std::int32_t> initial,
              std::uint16_t& first, kolt::SampleHandle& handle)
      : SignalNode(owner),
        slots_(slots),
        initial_(std::move(initial)),
        first_(first),
        handle_(handle) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::Constant; }
  void AllocateState() override {
    first_ = owner.AllocStateBytes(4);
    for (int i = 1; i < slots_; ++i) owner.AllocStateBytes(4);
  }
  void AllocateMemory() override { handle_ = owner.AllocSampleBlock(kSampleBlock); }
  void InitState() override {
    std::uint8_t* data = owner.Samples().Data(handle_);
    for (int i = 0; i < kSampleBlock; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (int i = 0; i < slots_; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const auto pattern = static_cast<std::int32_t>(0x9E3779B9u * static_cast<unsigned>(i + 1));
      owner.WriteStateDword(static_cast<std::uint16_t>(first_ + 4 * i),
                            at < initial_.size() ? initial_[at] : pattern);
    }
  }

 private:
  int slots_;
  std::vector<std::int32_t> initial_;
  std::uint16_t& first_;
  kolt::SampleHandle& handle_;
};

struct ProgramOutcome {
  std::int16_t prepareStatus = 0;
  std::int16_t buildStatus = 0;
  std::uint16_t firstSlot = 0;
  std::vector<std::uint8_t> state;
  std::vector<std::uint8_t> samples;
};

// Runs `program` once per sample for `samples` samples in one block on one backend, with
// `slots` StateMemory slots, the first ones holding `initial` and the rest a pattern, and a
// SampleMemory block of 4096 bytes filled with a pattern; answers both memories afterwards.
inline ProgramOutcome RunProgram(kolt::BackendKind kind, const Program& program, int samples,
                                 int slots = 16, std::vector<std::int32_t> initial = {}) {
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer(memory, kind);
  std::uint16_t firstSlot = 0;
  kolt::SampleHandle handle = 0;
  buffer.Make<ReserveNode>(slots, std::move(initial), firstSlot, handle);
  buffer.Make<ProgramNode>([&](Emitter& out) {
    program(out, firstSlot, static_cast<std::int32_t>(buffer.SampleBlockOffset(handle)));
  });
  ProgramOutcome outcome;
  outcome.prepareStatus = buffer.Prepare(samples, 22050.0f, 0);
  outcome.buildStatus = buffer.BuildBlock(samples);
  outcome.firstSlot = firstSlot;
  buffer.Execute(samples);
  outcome.state = buffer.StateMemory();
  const std::uint8_t* data = memory.Data(handle);
  outcome.samples.assign(data, data + kSampleBlock);
  return outcome;
}

// Random operation streams over every operation, register, operand kind and width, with
// indexed accesses kept inside the sample block, and with counted loops: tested at the bottom
// or first, counting in a state slot or in a register, left by a backward JumpIf or by a forward
// one with a backward Jump, nested, and one that begins the stream so that its label is at
// position 0. Every loop runs at most four times. The same seed makes the same stream.
class RandomOperations {
 public:
  // Slots the operations use at random; the one after them takes the high half of a 48-bit add
  // to the last, and only the loops touch the counters after that.
  static constexpr int kDataSlots = 16;
  static constexpr int kStartCounter = kDataSlots + 1;
  static constexpr int kMaxDepth = 2;
  static constexpr int kSlots = kStartCounter + 1 + kMaxDepth;

  RandomOperations(std::uint32_t seed, Emitter& out, std::uint16_t first, std::int32_t block)
      : rng_(seed), out_(out), first_(first), block_(block) {}

  void Emit() {
    const bool loopFromStart = Pick(0, 3) == 0;
    kolt::Label start;
    if (loopFromStart) {
      start = out_.NewLabel();
      out_.Bind(start);
    }
    for (Reg r : kWritable) out_.Load(r, Emitter::Slot(DataSlot()));
    const int count = Pick(10, 60);
    const int closeStartAt = loopFromStart ? Pick(0, count) : -1;
    for (int i = 0; i <= count; ++i) {
      if (i == closeStartAt) CloseStartLoop(start);
      if (i < count) Item(0);
    }
    for (int i = 0; i < 4; ++i) {
      out_.StoreSlot(static_cast<std::uint16_t>(first_ + 4 * i), kWritable[i]);
    }
  }

 private:
  static constexpr Reg kWritable[] = {Reg::Accumulator, Reg::Partner, Reg::Address, Reg::Total};

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // A writable register that no enclosing loop counts in.
  Reg Register() {
    Reg free[4];
    int count = 0;
    for (int i = 0; i < 4; ++i) {
      if (!counting_[i]) free[count++] = kWritable[i];
    }
    return free[Pick(0, count - 1)];
  }
  Reg AnyRegister() { return Pick(0, 5) == 0 ? Reg::SampleIndex : Register(); }
  std::uint16_t SlotAt(int index) const { return static_cast<std::uint16_t>(first_ + 4 * index); }
  std::uint16_t DataSlot() { return SlotAt(Pick(0, kDataSlots - 1)); }

  std::int32_t Immediate() {
    switch (Pick(0, 3)) {
      case 0:
        return Pick(-128, 127);
      case 1:
        return 0;
      case 2:
        return static_cast<std::int32_t>(rng_());
      default:
        return Pick(-70000, 70000);
    }
  }

  // An indexed sample address: the index register is first masked into range.
  Memory SampleAddress() {
    const Reg index = Register();
    const int scale = 1 << Pick(0, 3);
    out_.And(index, Emitter::Imm(255));
    return kolt::SampleAt(block_ + Pick(0, 64), index, scale);
  }

  Operand Source(bool memory32) {
    switch (Pick(0, 3)) {
      case 0:
        return Emitter::Imm(Immediate());
      case 1:
        return Emitter::R(AnyRegister());
      case 2:
        return Emitter::Slot(DataSlot());
      default:
        return memory32 ? Operand::At(SampleAddress()) : Emitter::Imm(Immediate());
    }
  }

  void Item(int depth) {
    switch (Pick(0, 21)) {
      case 0:
        out_.Load(Register(), Source(true));
        break;
      case 1: {
        const Width widths[] = {Width::Int8, Width::UInt8, Width::Int16, Width::UInt16,
                                Width::Int32};
        const Width width = widths[Pick(0, 4)];
        const Reg target = Register();
        const Memory at = SampleAddress();
        out_.Load(target, Operand::At(at, width));
        break;
      }
      case 2: {
        const Width widths[] = {Width::Int8, Width::Int16, Width::Int32};
        const Width width = widths[Pick(0, 2)];
        const Operand value = Pick(0, 1) ? Emitter::R(AnyRegister()) : Emitter::Imm(Immediate());
        if (Pick(0, 1)) {
          out_.Store(SampleAddress(), width, value);
        } else {
          out_.Store(kolt::StateSlot(DataSlot()), width, value);
        }
        break;
      }
      case 3:
        out_.Add(Register(), Source(true));
        break;
      case 4:
        out_.Subtract(Register(), Source(true));
        break;
      case 5:
        out_.And(Register(), Source(true));
        break;
      case 6:
        out_.Or(Register(), Source(true));
        break;
      case 7:
        out_.Xor(Register(), Source(true));
        break;
      case 8:
        out_.AddToMemory(kolt::StateSlot(DataSlot()),
                         Pick(0, 1) ? Emitter::R(AnyRegister()) : Emitter::Imm(Immediate()));
        break;
      case 9:
        out_.AddToMemory64(kolt::StateSlot(DataSlot()),
                           Pick(0, 1) ? Emitter::R(AnyRegister()) : Emitter::Imm(Immediate()));
        break;
      case 10: {
        const int shift = Pick(0, 31);
        switch (Pick(0, 2)) {
          case 0:
            out_.ShiftLeft(shift, Register());
            break;
          case 1:
            out_.ShiftRightArithmetic(shift, Register());
            break;
          default:
            out_.ShiftRightLogical(shift, Register());
            break;
        }
        break;
      }
      case 11:
        out_.Negate(Register());
        break;
      case 12:
        out_.Complement(Register());
        break;
      case 13:
        Pick(0, 1) ? out_.SignExtend8(Register()) : out_.SignExtend16(Register());
        break;
      case 14:
        out_.MultiplyShift(Source(true), Pick(0, 31), Register());
        break;
      case 15:
        out_.Clip16(Register());
        break;
      case 16: {
        const Reg pushed = AnyRegister();
        const Reg popped = Register();
        out_.Push(pushed);
        out_.Add(Register(), Source(false));
        out_.Pop(popped);
        break;
      }
      case 17: {
        const kolt::Label skip = out_.NewLabel();
        out_.Compare(AnyRegister(), Source(true));
        MaybeLoadBeforeJump();
        out_.JumpIf(static_cast<Condition>(Pick(0, 9)), skip);
        out_.Xor(Register(), Emitter::Imm(Immediate()));
        out_.Bind(skip);
        break;
      }
      case 18: {
        const kolt::Label skip = out_.NewLabel();
        out_.Jump(skip);
        out_.Negate(Register());
        out_.Bind(skip);
        break;
      }
      case 19:
      case 20:
        if (depth < kMaxDepth) {
          Loop(depth);
          break;
        }
        [[fallthrough]];
      default:
        out_.StoreSlot(DataSlot(), AnyRegister());
        break;
    }
  }

  void Body(int depth) {
    const int count = Pick(1, 8);
    for (int i = 0; i < count; ++i) Item(depth);
  }

  // Loads may stand between a Compare and its JumpIf.
  void MaybeLoadBeforeJump() {
    if (Pick(0, 1)) out_.Load(Register(), Emitter::Slot(DataSlot()));
  }

  Condition PickOf(std::initializer_list<Condition> conditions) {
    return conditions.begin()[Pick(0, static_cast<int>(conditions.size()) - 1)];
  }

  void Loop(int depth) {
    const std::uint16_t counter = SlotAt(kStartCounter + 1 + depth);
    const kolt::Label top = out_.NewLabel();
    switch (Pick(0, 3)) {
      case 0: {
        // Counts down in a slot, tested at the bottom.
        out_.Store(kolt::StateSlot(counter), Width::Int32, Emitter::Imm(Pick(1, 4)));
        out_.Bind(top);
        Body(depth + 1);
        out_.AddToMemory(kolt::StateSlot(counter), Emitter::Imm(-1));
        const Reg left = Register();
        out_.Load(left, Emitter::Slot(counter));
        out_.Compare(left, Emitter::Imm(0));
        MaybeLoadBeforeJump();
        out_.JumpIf(PickOf({Condition::NotEqual, Condition::Greater}), top);
        break;
      }
      case 1: {
        // Counts down in a register that the body leaves alone.
        const Reg count = Register();
        const auto which = static_cast<std::size_t>(
            std::find(std::begin(kWritable), std::end(kWritable), count) - kWritable);
        counting_[which] = true;
        out_.LoadImmediate(Pick(1, 4), count);
        out_.Bind(top);
        Body(depth + 1);
        out_.Subtract(count, Emitter::Imm(1));
        out_.Compare(count, Emitter::Imm(0));
        MaybeLoadBeforeJump();
        out_.JumpIf(PickOf({Condition::NotEqual, Condition::Greater, Condition::Above}), top);
        counting_[which] = false;
        break;
      }
      case 2: {
        // Counts up in a slot, tested first, so that the body may not run at all.
        const kolt::Label test = out_.NewLabel();
        out_.Store(kolt::StateSlot(counter), Width::Int32, Emitter::Imm(0));
        out_.Jump(test);
        out_.Bind(top);
        Body(depth + 1);
        out_.AddToMemory(kolt::StateSlot(counter), Emitter::Imm(1));
        out_.Bind(test);
        const Reg left = Register();
        out_.Load(left, Emitter::Slot(counter));
        out_.Compare(left, Emitter::Imm(Pick(0, 4)));
        MaybeLoadBeforeJump();
        out_.JumpIf(PickOf({Condition::Less, Condition::Below, Condition::NotEqual}), top);
        break;
      }
      default: {
        // Leaves by a forward JumpIf and goes round by a backward Jump.
        const kolt::Label done = out_.NewLabel();
        out_.Store(kolt::StateSlot(counter), Width::Int32, Emitter::Imm(Pick(1, 4)));
        out_.Bind(top);
        Body(depth + 1);
        const Reg left = Register();
        out_.Load(left, Emitter::Slot(counter));
        out_.Subtract(left, Emitter::Imm(1));
        out_.StoreSlot(counter, left);
        out_.Compare(left, Emitter::Imm(0));
        MaybeLoadBeforeJump();
        out_.JumpIf(PickOf({Condition::Equal, Condition::LessEqual}), done);
        out_.Jump(top);
        out_.Bind(done);
        break;
      }
    }
  }

  // The loop that begins the stream cannot set its counter before its label, so it counts on
  // from whatever the counter holds and stops at the next multiple of four.
  void CloseStartLoop(kolt::Label start) {
    const std::uint16_t counter = SlotAt(kStartCounter);
    out_.AddToMemory(kolt::StateSlot(counter), Emitter::Imm(1));
    const Reg left = Register();
    out_.Load(left, Emitter::Slot(counter));
    out_.And(left, Emitter::Imm(3));
    out_.Compare(left, Emitter::Imm(0));
    MaybeLoadBeforeJump();
    if (Pick(0, 1)) {
      out_.JumpIf(Condition::NotEqual, start);
    } else {
      const kolt::Label done = out_.NewLabel();
      out_.JumpIf(Condition::Equal, done);
      out_.Jump(start);
      out_.Bind(done);
    }
  }

  std::mt19937 rng_;
  Emitter& out_;
  std::uint16_t first_;
  std::int32_t block_;
  bool counting_[4] = {};
};

}  // namespace operation_harness
