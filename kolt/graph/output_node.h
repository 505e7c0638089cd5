#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// A root of the graph: every sample it stores one value per input, interleaved, as 8- or 16-bit
// samples into a buffer, clipped to the 16-bit range when the ClipEnabled option is set. An
// 8-bit sample is the high byte of the 16-bit value, its top bit flipped when `isUnsigned`.
class OutputNode : public SignalNode {
 public:
  OutputNode(CodeBuffer& owner, std::vector<SignalNode*> inputs, int width, bool isUnsigned);

  void Resolve() override;
  void EmitStatement() override { EmitCompute(); }
  void EmitCompute() override;
  // The types of outputs hand their buffer over around the run.
  std::uint8_t BlockNeeds() const override { return kRunsWithBlock; }

  // Emits what selects the buffer's memory for the next store and answers its base: the
  // SampleMemory for a fixed buffer, the External area whose address the pointer slot holds
  // otherwise. Types that store elsewhere override it.
  virtual Base EmitSegmentPrefix();
  void Describe(NodeDescription& description) const override;

  std::vector<SignalNode*> inputs;
  // The buffer's SampleMemory offset, for a fixed buffer.
  std::int32_t bufferOffset = 0;
  // 0 for a fixed buffer; else the offset of an 8-byte state slot holding the address of the
  // block's buffer, set in BeforeRun by the derived type.
  StateOffset pointerSlot = 0;
  std::uint16_t frameBytes;
  std::uint8_t width;
  bool isUnsigned;
};

// An output into a file: its buffer in SampleMemory is written to the file after every block.
class OutFileNode : public OutputNode {
 public:
  OutFileNode(CodeBuffer& owner, std::unique_ptr<SoundFileWriter> writer,
              std::vector<SignalNode*> inputs, int width);
  ~OutFileNode() override;
  NodeKind Kind() const override { return NodeKind::OutFile; }

  void AllocateMemory() override;
  void InitState() override;
  void ReleaseMemory() override;
  void AfterRun() override;

  // True once a write to the file failed; the code buffer's outputFailed is set as well.
  bool WriteFailed() const { return writeFailed_; }
  SoundFileWriter* Writer() { return writer_.get(); }

 private:
  std::unique_ptr<SoundFileWriter> writer_;
  SampleHandle buffer_ = 0;
  // The size of the buffer, taken once it is placed: at most this much is written per block.
  std::uint32_t bufferBytes_ = 0;
  bool writeFailed_ = false;
};

}  // namespace kolt
