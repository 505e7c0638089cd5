#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/record_array.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/graph/backend.h"
#include "kolt/graph/block_trace.h"
#include "kolt/graph/emitter.h"
#include "kolt/graph/rebuild_mode.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// One timed write of the block being built: `value` goes to StateMemory at `address` before
// sample `time` of the block.
struct EventRecord {
  std::int32_t time = 0;
  StateOffset address = 0;
  std::uint16_t value = 0;
};

// Turns the signal graph into running code. It owns every node, the StateMemory in which the
// nodes keep their per-sample state, the code of the current block and the EventList of timed
// state writes. For every block, BuildBlock folds constants, counts uses and records the
// block's per-sample operation stream, which a backend turns into a routine; Execute runs it.
// A block in which nothing that shapes the code changed (no value, start or stop delivered that
// changes a node's code, no sample or file reaching its end, the same length, options and
// backend) reuses the installed routine without walking the nodes, with an event table of its
// own where it has timed writes: only the nodes that begin every block (the MIDI sequencer) and
// those asked every block (samples, files) are visited.
class CodeBuffer {
 public:
  // Bits of `options`.
  static constexpr std::uint16_t kClipEnabled = 1;
  static constexpr std::uint16_t kHighQuality = 2;
  // Values of `status`.
  static constexpr std::int16_t kInvalidParameter = -128;
  static constexpr std::int16_t kNotEnoughMemory = -129;
  static constexpr std::int16_t kProgramTooComplex = -130;
  static constexpr std::int16_t kDataTableNotLoaded = -131;
  // The most bytes of state: every offset and every slot end stays a 32-bit displacement.
  // Allocating more is kProgramTooComplex; less that the machine cannot give is
  // kNotEnoughMemory.
  static constexpr StateOffset kStateLimit = 0x7FFFFFF0;
  static constexpr StateOffset kNoSlot = 0xFFFFFFFF;

  // The backend is machine code where the processor runs it, else the interpreter.
  static BackendKind DefaultBackend();

  explicit CodeBuffer(SampleMemory& sampleMemory, BackendKind backend = DefaultBackend());
  virtual ~CodeBuffer();
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  // Creates a node owned by this buffer, at the end of the node list.
  template <typename Node, typename... Args>
  Node* Make(Args&&... args) {
    auto node = std::make_unique<Node>(*this, std::forward<Args>(args)...);
    Node* made = node.get();
    nodes_.push_back(std::move(node));
    nodesChanged_ = true;
    return made;
  }
  // Removes a node from the list and destroys it.
  void DisposeNode(SignalNode* node);
  const std::vector<std::unique_ptr<SignalNode>>& Nodes() const { return nodes_; }

  // Reserves state and memory for every node and initialises them; returns `status`.
  std::int16_t Prepare(std::int32_t blockLength, float sampleRate, std::uint16_t options);
  // Builds the routine for a block of n samples; returns the status (0 when built). A block
  // longer than `blockLength`, or one asked for before a successful Prepare, is not built and
  // answers kInvalidParameter.
  std::int16_t BuildBlock(std::int32_t n);
  virtual std::int16_t Generate(std::int32_t n);
  // Runs the last built routine; nothing happens when none was built.
  virtual void Execute(std::int32_t n);
  // Releases every node's memory and the StateMemory.
  virtual void Release();
  // Moves the graph to `position` samples since the start (Skip of every node).
  void Seek(std::int32_t position);

  // Makes the next block built record its operations by node and its routine into `trace`
  // (for a listing); that block is built in full even where it could reuse the last routine.
  // Building it gives the same routine as without the trace.
  void TraceNextBlock(BlockTrace* trace) { trace_ = trace; }

  // How the next blocks are built; a new buffer starts in DefaultRebuildMode().
  void SetRebuildMode(RebuildMode mode) { rebuildMode_ = mode; }
  RebuildMode Rebuild() const { return rebuildMode_; }
  // Called by a node before it changes state that shapes its code (a value, a start or a
  // stop), so that the next block is built in full. Within the BuildBlock of a block that would
  // reuse the routine, the nodes before the one beginning its block begin theirs first, as in
  // a full build.
  void NoteCodeChange();
  // Blocks since the buffer was made that reused the routine without walking the nodes.
  std::int64_t ReusedBlocks() const { return reusedBlocks_; }

  // A code shape that an event gives a node inside a block (a value read from its slot, a
  // sample's guarded fetch) is kept until its hold window ends, so that the blocks after the
  // event, and the later events of the window, mostly find the code as it is: at short blocks
  // the cleanups of many events come together in one build. Windows are counted from sample 0,
  // holdSamples long, or a block long where blocks are longer, so that blocks of that length or
  // more are each a window of their own and keep no shape beyond themselves.
  static constexpr std::int32_t kHoldSamples = 8192;
  // The length of a window; the window of a sample position and that of the block being built or
  // run, and how many of its samples lie from that block's start on.
  std::int32_t HoldLength() const { return std::max({blockLength, holdSamples, 1}); }
  std::uint32_t WindowOf(std::uint32_t position) const {
    return position / static_cast<std::uint32_t>(HoldLength());
  }
  std::uint32_t HoldWindow() const { return WindowOf(static_cast<std::uint32_t>(samplePosition)); }
  std::int32_t SamplesLeftInWindow() const;
  // Called by a node that keeps such a shape in the current window: the first block of a later
  // window is built anew.
  void HoldShape();

  // Selects the backend for the next BuildBlock; machine code falls back to the interpreter
  // where the processor does not run it.
  void SetBackend(BackendKind kind);
  BackendKind SelectedBackend() const { return backendKind_; }

  // For the nodes.
  void ForEachNode(void (SignalNode::*operation)(), bool reverse = false);
  StateOffset AllocStateBytes(int size);
  SampleHandle AllocSampleBlock(std::int64_t bytes);
  void FreeSampleBlock(SampleHandle& handle);
  std::uint32_t SampleBlockOffset(SampleHandle handle) const;
  // Inline: the nodes read their positions in every block built.
  std::int32_t ReadStateDword(StateOffset offset) const {
    std::int32_t value = 0;
    if (std::size_t{offset} + 4 <= stateMemory_.size()) {
      std::memcpy(&value, stateMemory_.data() + offset, 4);
    }
    return value;
  }
  void WriteStateDword(StateOffset offset, std::int32_t value);
  void WriteStateWord(StateOffset offset, std::uint16_t value);
  // Stores a host address in an 8-byte slot, for LoadExternalBase.
  void WriteStatePointer(StateOffset offset, const void* pointer);
  // One EventList record per 16-bit word: word i goes to address + 2i at `time`. `shapeHeld`:
  // the node keeps the code that the write gives this block until the hold window ends, so that
  // a later block of the window may run the routine with a table of its own.
  void ScheduleWords(std::int32_t time, StateOffset address, const std::uint16_t* words,
                     int byteCount, bool shapeHeld);
  // The phase advance per sample of a tone of f Hz (2^32 = one period); 0 at or above the
  // sample rate.
  std::int32_t PhaseIncrement(float frequency) const;
  Emitter& Emit() { return emitter_; }
  const Emitter& Emit() const { return emitter_; }

  // Bytes of the last built routine and its event table (0 when none is built).
  std::size_t CodeOffset() const;
  // The event table of the last built block.
  const std::vector<std::uint8_t>& EventTable() const { return eventTable_; }
  std::vector<std::uint8_t>& StateMemory() { return stateMemory_; }
  const std::vector<std::uint8_t>& StateMemory() const { return stateMemory_; }
  SampleMemory& Samples() { return sampleMemory_; }

  std::int16_t status = 0;
  std::int32_t currentLength = 0;
  std::int32_t blockLength = 0;
  std::int32_t samplePosition = 0;
  float sampleRate = 22050.0f;
  std::uint16_t options = 0;
  // The shortest hold window (see HoldWindow); 1 keeps no shape beyond its own block.
  std::int32_t holdSamples = kHoldSamples;
  // Bit 0: a node asked for SampleIndex to advance every sample in this block.
  std::uint16_t perSampleRequests = 0;
  common::RecordArray<EventRecord> EventList{256};
  StateOffset stateSize = 4;
  // Set by an output whose file could not be written, so that the run can end.
  bool outputFailed = false;

 private:
  void WriteEventTable(std::int32_t n);
  // Whether block n may reuse the routine: nothing that shapes the code is known to have
  // changed since the last block was built.
  bool MayReuse(std::int32_t n) const;
  // Begins a block that may reuse the routine: BeginBlock of the nodes that begin every block;
  // answers whether the routine can be reused after all.
  bool BeginReusedBlock();
  // BeginBlock of the nodes from resetFrom_ up to `end`, except those that begin every block.
  void BeginNodesBefore(std::size_t end);
  // Sorts the nodes into the lists of those that begin every block, are asked every block, run
  // with every block or have a statement.
  void ListNodeNeeds();
  void RememberBuild(std::int32_t n);
  // A block that reuses a routine built with timed writes, or has timed writes of its own whose
  // nodes keep their code for the window, runs it with a table of its own.
  void ReplaceBuiltEvents(std::int32_t n);
  // Asks CodeChanged of the nodes asked every block whose quiet samples have run out, and when
  // none changed, how long each stays as it is from this block on.
  bool AskedNodeChanged();
  // Builds a block that reused the routine in full as well; throws std::logic_error when the
  // stream or the event table differs.
  void CheckReusedBlock(std::int32_t n);
  void SetStatus(std::int16_t code);
  Backend& CurrentBackend();
  void FillTrace(const Backend& backend);
  // EmitStatement of every node that is emitted, last node first.
  void EmitStatements();

  SampleMemory& sampleMemory_;
  std::vector<std::unique_ptr<SignalNode>> nodes_;
  Emitter emitter_;
  std::vector<std::uint8_t> eventTable_;
  std::vector<std::uint8_t> stateMemory_;
  BackendKind backendKind_;
  std::unique_ptr<Backend> machineCode_;
  std::unique_ptr<Backend> interpreter_;
  Backend* built_ = nullptr;
  bool prepared_ = false;
  // The last block's event table, and whether the last block's routine was built (and with
  // which backend): a block whose stream and table equal the last one reuses its routine.
  std::vector<std::uint8_t> previousTable_;
  bool previousBuilt_ = false;
  BackendKind previousKind_ = BackendKind::Interpreter;

  RebuildMode rebuildMode_ = DefaultRebuildMode();
  // What the last built routine was built for: the block length, the options, whether its
  // block had timed writes (whose values hold only in that block) and whether it is current.
  std::int32_t builtLength_ = 0;
  std::uint16_t builtOptions_ = 0;
  bool builtWithEvents_ = false;
  // Whether a timed write of the block being built, or of the last block built, changes code
  // that its node does not keep for the rest of the window.
  bool eventsUnheld_ = false;
  bool builtEventsUnheld_ = false;
  bool codeChanged_ = true;
  // Samples run since the last build, and the least of quietUntil_: until then no node is
  // asked.
  std::int64_t samplesSinceBuild_ = 0;
  std::int64_t quietSamples_ = 0;
  // By node asked every block: the samples since the build up to which it said it stays as it
  // is (QuietSamples, asked again whenever it is found unchanged).
  std::vector<std::int64_t> quietUntil_;
  // The node list changed since the lists below were made.
  bool nodesChanged_ = true;
  std::vector<std::uint8_t> needs_;
  std::vector<std::size_t> beginEveryBlock_;
  std::vector<SignalNode*> askedEveryBlock_;
  std::vector<SignalNode*> runWithBlock_;
  // The nodes that have a statement, in node order.
  std::vector<SignalNode*> statementNodes_;
  // While BeginReusedBlock runs: the index of the node beginning its block, and the first node
  // whose BeginBlock has not run yet.
  bool beginningReused_ = false;
  std::size_t beginningAt_ = 0;
  std::size_t resetFrom_ = 0;
  // A node keeps a shape in window heldWindow_.
  bool shapeHeld_ = false;
  std::uint32_t heldWindow_ = 0;
  // Set while a reused block is built in full to check it.
  bool checkingReuse_ = false;
  std::int64_t reusedBlocks_ = 0;
  BlockTrace* trace_ = nullptr;
};

}  // namespace kolt
