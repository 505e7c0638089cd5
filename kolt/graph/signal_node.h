#pragma once

#include <cstdint>

#include "kolt/graph/emitter.h"
#include "kolt/graph/node_description.h"

namespace kolt {

class CodeBuffer;

// The type of a node, for the parser's questions (is it a ConstantNode, a delay, a sample?)
// and for the folding factories, which need the exact type.
enum class NodeKind : std::uint8_t {
  Constant,
  MidiValue,
  Seconds,
  Delta,
  Pitch,
  Forward,
  Sum,
  Product,
  Compare,
  Abs,
  Average,
  Delay,
  DelayTap,
  WaveGen,
  Transform,
  Sample,
  SampleChannel,
  InFile,
  ChannelSelect,
  WaveIn,
  OutFile,
  WaveOut,
  MidiSequencer,
};

// SumNode's EmitCombine operators.
enum CombineOperator : int { kCombineAdd = 0, kCombineSubtract = 1 };

// A node of the signal graph. Its value is a signed 32-bit integer (1.0 = 32768 for signals).
// The CodeBuffer owns every node and calls the virtual operations below in walks over its node
// list: AllocateState, AllocateMemory and InitState once in Prepare; BeginBlock, Resolve and
// EmitStatement (last node first, only while emitCount > 0) for every block; BeforeRun and
// AfterRun around every run; ReleaseMemory in Release; Skip in Seek. Nodes emit code through
// the owner's Emitter, never as bytes.
class SignalNode {
 public:
  explicit SignalNode(CodeBuffer& owner);
  virtual ~SignalNode() = default;
  SignalNode(const SignalNode&) = delete;
  SignalNode& operator=(const SignalNode&) = delete;

  virtual NodeKind Kind() const = 0;

  // Reserves the 4-byte value slot.
  virtual void AllocateState();
  virtual void AllocateMemory() {}
  virtual void InitState() {}
  virtual void ReleaseMemory() {}
  // Clears refCount and emitCount.
  virtual void BeginBlock();
  virtual void Resolve() {}
  virtual void EmitStatement() {}
  virtual void BeforeRun() {}
  virtual void AfterRun() {}
  // Emits the computation of the value into the Accumulator. Types that have no value of their
  // own keep the base, which fails with run-time error 211.
  virtual void EmitCompute();
  // Computes the value into valueSlot unless it is constant or was computed already.
  virtual void EmitToSlot();
  // Loads the value after EmitToSlot: the immediate, or the slot.
  virtual void EmitLoad();
  // Adds (kCombineAdd) or subtracts the value, made current by EmitToSlot, to the Accumulator.
  virtual void EmitCombine(int combineOperator);
  // Whether EmitCombine reads the value where the node itself keeps it (not from valueSlot), so
  // that a sum leaves the reading to EmitCombine instead of computing the value at once.
  virtual bool CombinesInPlace() const { return false; }
  // Changes the value from sample `time` of the block being built on (0 = the block's start).
  virtual void SetValueAt(std::int32_t newValue, std::int32_t time);
  // Whether a change inside a block leaves the node read from its slot until the code buffer's
  // hold window ends.
  virtual bool HoldsChangedShape() const { return false; }
  // Gives the node, for the rest of the current hold window, the code that a change inside a
  // block would give it (the MIDI sequencer, for the changes it sees coming); nodes whose code
  // such changes do not shape do nothing.
  virtual void HoldForWindow() {}
  // Delivered to types that do not support them, these do nothing.
  virtual void SetFloatAt(float, std::int32_t) {}
  virtual void Trigger(bool, std::int32_t) {}
  virtual void Skip(std::int32_t) {}

  // Bits of BlockNeeds: what the code buffer must do with the node in a block whose routine it
  // reuses without walking the nodes, and around every run.
  // kBeginsEveryBlock: BeginBlock does work of its own in every block (it delivers events), so
  // it runs in every block.
  static constexpr std::uint8_t kBeginsEveryBlock = 1;
  // kAskedEveryBlock: the code depends on state that the routine or the node changes between
  // blocks (a sample reaching its end), so CodeChanged is asked before every block.
  static constexpr std::uint8_t kAskedEveryBlock = 2;
  // kRunsWithBlock: BeforeRun or AfterRun does work.
  static constexpr std::uint8_t kRunsWithBlock = 4;
  // The node types of the graph say exactly what they need; the base assumes every need.
  virtual std::uint8_t BlockNeeds() const {
    return kBeginsEveryBlock | kAskedEveryBlock | kRunsWithBlock;
  }
  // Whether the code the node would emit now can differ from its code in the last block built
  // (before any change of this block is delivered). Nodes that change their code otherwise, by
  // SetValueAt, SetFloatAt or Trigger, tell the owner with NoteCodeChange instead.
  virtual bool CodeChanged() const { return true; }
  // Asked right after a block is built: how many samples the routines of that block and of the
  // blocks that reuse it may run, counted from that block's start, while CodeChanged stays
  // false (as long as no change is noted); 0 asks CodeChanged before every block.
  virtual std::int64_t QuietSamples() const { return 0; }
  // Whether EmitStatement can emit anything: the code buffer calls it only for the nodes that
  // say so. Types without a statement say no; the base assumes one.
  virtual bool HasStatement() const { return true; }
  // Tells a picture of the graph which nodes this one reads and what it was made with; a node
  // without inputs or arguments keeps the base, which tells nothing.
  virtual void Describe(NodeDescription&) const {}

  // Emits code that leaves the value in the Accumulator: computed at the first use in a block
  // (and stored when further uses follow), loaded from the slot at later uses, an immediate
  // while constant.
  void EmitUse();
  bool IsMultiChannel() const { return isMultiChannel; }

  // refCount += 1 for a node that exists.
  static void CountUse(SignalNode* node) {
    if (node) ++node->refCount;
  }
  // The value of an existing constant node, else 0.
  static std::int32_t ConstantValueOf(const SignalNode* node);

  CodeBuffer& owner;
  std::int32_t value = 0;
  bool isConstant = false;
  bool isMultiChannel = false;
  // Wider than 16 bits, so that a node with very many consumers cannot wrap its count.
  std::int32_t refCount = 0;
  std::int32_t emitCount = 0;
  StateOffset valueSlot = 0;
  // Set by SumNode: says Kind() == NodeKind::Sum without a virtual call, for the sums that
  // take in their operand sums while emitting.
  bool isSum = false;

 protected:
  Emitter& Emit() const { return emitter_; }
  // The value slot takes `newValue` at sample `time` of the block (through the event table).
  void ScheduleValue(std::int32_t newValue, std::int32_t time, bool shapeHeld);

 private:
  // The owner's emitter, kept here so that emission code reaches it without a call.
  Emitter& emitter_;
};

}  // namespace kolt
