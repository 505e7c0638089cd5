/*
 * Generates code for a waveform read from a 32-bit phase that wraps once per period. The compute
 * part shapes the phase into a sample in register A, and the statement part then adds the
 * increment to the phase slot. InitState zeroes that slot and, for a sine, makes sure the shared
 * table is loaded.
 */
#include "kolt/graph/wavegen_node.h"

#include <string>

#include "kolt/audio/data_tables.h"
#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

constexpr std::int32_t kMostNegative = -2147483647 - 1;

}  // namespace

WaveGenNode::WaveGenNode(CodeBuffer& owner, std::uint16_t kind, SignalNode* increment)
    : SignalNode(owner), kind(kind), increment(increment) {}

void WaveGenNode::AllocateState() {
  SignalNode::AllocateState();
  phaseSlot = owner.AllocStateBytes(4);
}

void WaveGenNode::InitState() {
  // An error already recorded in the status is kept.
  if (Waveform() == kSine && LoadSineTable(owner.Samples()) == 0 && owner.status == 0) {
    owner.status = CodeBuffer::kDataTableNotLoaded;
  }
  owner.WriteStateDword(phaseSlot, 0);
}

void WaveGenNode::Resolve() {
  CountUse(increment);
}

void WaveGenNode::EmitCompute() {
  Emitter& out = Emit();
  const Operand phase = Emitter::Slot(phaseSlot);
  switch (Waveform()) {
    case kSaw:
      out.Load(Emitter::A, phase);
      // At half a period, phase 0x80000000, this gives 16384, and the bipolar shift below gives
      // -32768.
      if (IsUnipolar()) return out.ShiftRightLogical(17);
      return out.ShiftRightArithmetic(16);
    case kTriangle:
      return EmitTriangle();
    case kSquare:
      out.Load(Emitter::A, phase);
      if (IsUnipolar()) {
        // The top bit alone remains, 0 or 1, and moves up to 0 or 32768.
        out.ShiftRightLogical(31);
        return out.ShiftLeft(15);
      }
      // Spreads the sign into 0 or -1; the Xor then yields 32767 or its complement, -32768.
      out.ShiftRightArithmetic(31);
      return out.Xor(Emitter::A, Emitter::Imm(32767));
    case kSine: {
      const auto table =
          static_cast<std::int32_t>(owner.SampleBlockOffset(owner.Samples().SineTable));
      out.Load(Emitter::B, phase);
      // Leaves an index of 0 .. 32767, scaled by the 2 bytes of an entry: a quarter period reads
      // entry 8192.
      out.ShiftRightLogical(17, Emitter::B);
      return out.Load(Emitter::A, Operand::At(SampleAt(table, Emitter::B, 2), Width::Int16));
    }
    default:
      return out.LoadImmediate(0);
  }
}

// Unipolar: h, the phase's high half as a signed number, or its complement when negative.
// Bipolar: t = phase << 1, negated when the shift changed the sign bit, then >> 16. Negating
// t = -2^31 (exactly a quarter period) would give -2^31 again; the peak 2^31 - 1 is taken there.
void WaveGenNode::EmitTriangle() {
  Emitter& out = Emit();
  if (IsUnipolar()) {
    // On a little-endian machine the high half lies 2 bytes into the slot. At half a period it
    // reads -32768, whose complement is the peak 32767.
    out.Load(Emitter::A, Operand::Slot(phaseSlot + 2, Width::Int16));
    out.Load(Emitter::D, Emitter::R(Emitter::A));
    out.ShiftRightArithmetic(31, Emitter::D);
    return out.Xor(Emitter::A, Emitter::R(Emitter::D));
  }
  const Label done = out.NewLabel();
  out.LoadSlot(phaseSlot);
  out.Load(Emitter::D, Emitter::R(Emitter::A));
  out.ShiftLeft(1);
  // D turns negative exactly when the shift changed the sign, in the second and third eighths
  // pairs of the period: phase 0x60000000 shifts to 0xC0000000, is negated to 0x40000000 and ends
  // as 16384.
  out.Xor(Emitter::D, Emitter::R(Emitter::A));
  out.Compare(Emitter::D, Emitter::Imm(0));
  out.JumpIf(Condition::GreaterEqual, done);
  out.Negate();
  out.Compare(Emitter::A, Emitter::Imm(kMostNegative));
  out.JumpIf(Condition::NotEqual, done);
  out.LoadImmediate(2147483647);
  out.Bind(done);
  out.ShiftRightArithmetic(16);
}

void WaveGenNode::EmitStatement() {
  // Without an increment the phase stays where InitState put it.
  if (!increment) return;
  if (increment->isConstant) {
    // A constant step of 0 would change nothing, so no code is emitted for it.
    if (increment->value != 0)
      Emit().AddToMemory(StateSlot(phaseSlot), Emitter::Imm(increment->value));
    return;
  }
  // Leaves the increment in A for the addition, whose 32-bit overflow is the start of the next
  // period.
  increment->EmitUse();
  Emit().AddToMemory(StateSlot(phaseSlot), Emitter::R(Emitter::A));
}

void WaveGenNode::Describe(NodeDescription& description) const {
  static const char* const kNames[] = {"saw", "triangle", "square", "sine"};
  const int waveform = Waveform();
  // The range test guards the array index; a number outside it is printed as it is, such as
  // "waveform 9".
  const std::string name = waveform >= kSaw && waveform <= kSine
                               ? std::string(kNames[waveform - kSaw])
                               : "waveform " + std::to_string(waveform);
  description.Input(increment, "step");
  description.Argument(IsUnipolar() ? "unipolar " + name : name);
}

}  // namespace kolt
