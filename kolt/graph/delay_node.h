#pragma once

#include <cstdint>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// The input of `maxSeconds` seconds earlier, or of fewer samples when an offset (a plain sample
// count, as `sec` gives) is added to the read position. The line holds L + blockLength int32
// entries: during a block, sample i writes entry L + i, so entry L + i - d holds the input of d
// samples earlier for 0 <= d <= L; after the block the last L entries written move to the front.
//
// The line is written where the delay is first needed in a block's code: by its own value, or
// by the first of its taps to be read (DelayTapNode), so that a delay used only through taps is
// written too, and before any tap reads it. A block whose code does not write the line (every
// consumer constant in that block) leaves the line as it is, as an idle oscillator keeps its
// phase. A variable offset is clamped to 0 .. L, so that no read leaves the line.
class DelayNode : public SignalNode {
 public:
  DelayNode(CodeBuffer& owner, SignalNode* input, float maxSeconds, SignalNode* offset = nullptr);
  NodeKind Kind() const override { return NodeKind::Delay; }
  std::uint8_t BlockNeeds() const override { return kRunsWithBlock; }
  bool HasStatement() const override { return false; }

  // Sizes the line (L = maxSeconds × sampleRate to the nearest integer); a line beyond the
  // sample memory's reach sets status "Not enough memory".
  void AllocateMemory() override;
  void InitState() override;
  void ReleaseMemory() override;
  void BeginBlock() override;
  void Resolve() override;
  void AfterRun() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  // Emits the write of this sample's input to entry L + SampleIndex, once per block's code.
  // Leaves the Accumulator undefined.
  void EmitWrite();
  bool WriteEmitted() const { return writtenInBlock_; }
  // The SampleMemory offset of line entry 0.
  std::int32_t LineOffset() const;
  // L, in samples.
  std::int32_t LineLength() const { return lineLength; }

  SignalNode* input;
  float maxSeconds;
  SignalNode* offset;
  std::int32_t lineLength = 0;
  SampleHandle line = 0;

 private:
  void EmitVariableRead();

  bool writtenInBlock_ = false;
};

}  // namespace kolt
