#include "kolt/graph/code_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kolt/graph/conversions.h"
#include "kolt/graph/emission_stack.h"
#include "kolt/graph/interpreter_backend.h"
#include "kolt/graph/machine_code_backend.h"

namespace kolt {

namespace {

// Little-endian, whatever the host; `at` moves past the bytes written.
void PutDword(std::uint8_t*& at, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) *at++ = static_cast<std::uint8_t>(value >> shift);
}

void PutWord(std::uint8_t*& at, std::uint16_t value) {
  *at++ = static_cast<std::uint8_t>(value);
  *at++ = static_cast<std::uint8_t>(value >> 8);
}

// The sample position is a 32-bit count that wraps after 2^31 samples (27 hours at 22050 Hz, or
// a start time near that), as a 32-bit register does, rather than overflowing.
std::int32_t Wrapped(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

BackendKind CodeBuffer::DefaultBackend() {
  return MachineCodeSupported() ? BackendKind::MachineCode : BackendKind::Interpreter;
}

CodeBuffer::CodeBuffer(SampleMemory& sampleMemory, BackendKind backend)
    : sampleMemory_(sampleMemory), backendKind_(backend) {
  nodes_.reserve(128);
  SetBackend(backend);
}

CodeBuffer::~CodeBuffer() {
  Release();
  while (!nodes_.empty()) nodes_.pop_back();
}

void CodeBuffer::SetBackend(BackendKind kind) {
  backendKind_ = MachineCodeSupported() ? kind : BackendKind::Interpreter;
  if (backendKind_ == BackendKind::MachineCode && !machineCode_) {
    machineCode_ = std::make_unique<MachineCodeBackend>();
  }
  if (backendKind_ == BackendKind::Interpreter && !interpreter_) {
    interpreter_ = std::make_unique<InterpreterBackend>();
  }
}

Backend& CodeBuffer::CurrentBackend() {
  return backendKind_ == BackendKind::MachineCode ? *machineCode_ : *interpreter_;
}

void CodeBuffer::DisposeNode(SignalNode* node) {
  for (auto it = nodes_.end(); it != nodes_.begin();) {
    --it;
    if (it->get() == node) {
      nodes_.erase(it);
      nodesChanged_ = true;
      return;
    }
  }
}

void CodeBuffer::ForEachNode(void (SignalNode::*operation)(), bool reverse) {
  if (reverse) {
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) ((**it).*operation)();
  } else {
    for (auto& node : nodes_) ((*node).*operation)();
  }
}

void CodeBuffer::SetStatus(std::int16_t code) {
  if (status == 0) status = code;
}

std::int16_t CodeBuffer::Prepare(std::int32_t length, float rate, std::uint16_t codeOptions) {
  blockLength = length;
  sampleRate = rate;
  options = codeOptions;
  stateSize = 4;
  samplePosition = 0;
  // Blocks of no frames would never move a run on towards its end. The command line takes no
  // such length, so only other callers (tests, fuzz targets) meet this.
  if (length < 1) SetStatus(kInvalidParameter);
  ForEachNode(&SignalNode::AllocateState);
  ForEachNode(&SignalNode::AllocateMemory);
  if (status != 0) return status;
  try {
    stateMemory_.assign(stateSize, 0);
  } catch (const std::bad_alloc&) {
    SetStatus(kNotEnoughMemory);
    return status;
  }
  prepared_ = true;
  codeChanged_ = true;
  shapeHeld_ = false;
  ForEachNode(&SignalNode::InitState);
  return status;
}

std::int16_t CodeBuffer::BuildBlock(std::int32_t n) {
  Backend* const installed = built_;
  previousBuilt_ = built_ != nullptr;
  built_ = nullptr;
  if (!prepared_ || n < 0 || n > blockLength) return kInvalidParameter;
  if (nodesChanged_) ListNodeNeeds();
  if (shapeHeld_ && HoldWindow() != heldWindow_) {
    shapeHeld_ = false;
    codeChanged_ = true;
  }
  EventList.Clear();
  eventsUnheld_ = false;
  currentLength = n;
  const bool mayReuse = MayReuse(n);
  if (mayReuse && BeginReusedBlock()) {
    built_ = installed;
    ++reusedBlocks_;
    if (builtWithEvents_ || EventList.Count() != 0) ReplaceBuiltEvents(n);
    if (rebuildMode_ == RebuildMode::Checked) CheckReusedBlock(n);
    return status;
  }
  emitter_.Clear();
  emitter_.SetTracing(trace_ != nullptr);
  previousTable_.swap(eventTable_);
  eventTable_.clear();
  if (mayReuse) {
    BeginNodesBefore(nodes_.size());
  } else {
    for (auto& node : nodes_) node->BeginBlock();
  }
  return Generate(n);
}

bool CodeBuffer::MayReuse(std::int32_t n) const {
  return rebuildMode_ != RebuildMode::Full && previousBuilt_ && !codeChanged_ &&
         trace_ == nullptr && status == 0 && n == builtLength_ && options == builtOptions_ &&
         backendKind_ == previousKind_ && !(builtWithEvents_ && builtEventsUnheld_);
}

void CodeBuffer::ReplaceBuiltEvents(std::int32_t n) {
  previousTable_.swap(eventTable_);
  WriteEventTable(n);
  built_->ReplaceTable(eventTable_);
  builtWithEvents_ = EventList.Count() != 0;
  builtEventsUnheld_ = false;
}

bool CodeBuffer::BeginReusedBlock() {
  beginningReused_ = true;
  resetFrom_ = 0;
  for (std::size_t index : beginEveryBlock_) {
    // After a change the nodes before this one begin their block first, as in a full build.
    if (codeChanged_) BeginNodesBefore(index);
    beginningAt_ = index;
    nodes_[index]->BeginBlock();
  }
  beginningReused_ = false;
  // Timed writes whose nodes keep their code for the window change only the table.
  if (codeChanged_ || (EventList.Count() != 0 && eventsUnheld_) || options != builtOptions_) {
    return false;
  }
  // The nodes said after the build how long they stay as they are; only past that are they
  // asked.
  return samplesSinceBuild_ <= quietSamples_ || !AskedNodeChanged();
}

bool CodeBuffer::AskedNodeChanged() {
  std::int64_t least = INT64_MAX;
  for (std::size_t i = 0; i < askedEveryBlock_.size(); ++i) {
    if (samplesSinceBuild_ > quietUntil_[i]) {
      SignalNode* node = askedEveryBlock_[i];
      if (node->CodeChanged()) return true;
      // How long it now stays as it is counts from this block on.
      const std::int64_t quiet = node->QuietSamples();
      quietUntil_[i] =
          quiet > INT64_MAX - samplesSinceBuild_ ? INT64_MAX : samplesSinceBuild_ + quiet;
    }
    least = std::min(least, quietUntil_[i]);
  }
  quietSamples_ = least;
  return false;
}

void CodeBuffer::BeginNodesBefore(std::size_t end) {
  while (resetFrom_ < end) {
    const std::size_t index = resetFrom_++;
    if (!(needs_[index] & SignalNode::kBeginsEveryBlock)) nodes_[index]->BeginBlock();
  }
}

std::int32_t CodeBuffer::SamplesLeftInWindow() const {
  const auto length = static_cast<std::uint32_t>(HoldLength());
  return static_cast<std::int32_t>(length - static_cast<std::uint32_t>(samplePosition) % length);
}

void CodeBuffer::HoldShape() {
  shapeHeld_ = true;
  heldWindow_ = HoldWindow();
}

void CodeBuffer::NoteCodeChange() {
  codeChanged_ = true;
  if (beginningReused_) BeginNodesBefore(beginningAt_);
}

// The reused routine must be the one a full build makes: the nodes that begin every block have
// begun it, the others begin it now, and the block is built again and compared.
void CodeBuffer::CheckReusedBlock(std::int32_t n) {
  emitter_.Clear();
  previousTable_.swap(eventTable_);
  eventTable_.clear();
  resetFrom_ = 0;
  BeginNodesBefore(nodes_.size());
  // The check leaves the count towards the next questions as the reused block found it.
  const std::int64_t samplesSinceBuild = samplesSinceBuild_;
  const std::int64_t quietSamples = quietSamples_;
  const std::vector<std::int64_t> quietUntil = quietUntil_;
  checkingReuse_ = true;
  const std::int16_t built = Generate(n);
  checkingReuse_ = false;
  samplesSinceBuild_ = samplesSinceBuild;
  quietSamples_ = quietSamples;
  quietUntil_ = quietUntil;
  if (built != 0) {
    throw std::logic_error("a full build of a block that reused its routine failed with status " +
                           std::to_string(built));
  }
}

void CodeBuffer::ListNodeNeeds() {
  needs_.clear();
  beginEveryBlock_.clear();
  askedEveryBlock_.clear();
  runWithBlock_.clear();
  statementNodes_.clear();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    SignalNode* node = nodes_[i].get();
    const std::uint8_t needs = node->BlockNeeds();
    needs_.push_back(needs);
    if (needs & SignalNode::kBeginsEveryBlock) beginEveryBlock_.push_back(i);
    if (needs & SignalNode::kAskedEveryBlock) askedEveryBlock_.push_back(node);
    if (needs & SignalNode::kRunsWithBlock) runWithBlock_.push_back(node);
    if (node->HasStatement()) statementNodes_.push_back(node);
  }
  nodesChanged_ = false;
  codeChanged_ = true;
}

void CodeBuffer::RememberBuild(std::int32_t n) {
  builtLength_ = n;
  builtOptions_ = options;
  builtWithEvents_ = EventList.Count() != 0;
  builtEventsUnheld_ = eventsUnheld_;
  codeChanged_ = false;
  samplesSinceBuild_ = 0;
  quietSamples_ = INT64_MAX;
  quietUntil_.clear();
  for (SignalNode* node : askedEveryBlock_) {
    quietUntil_.push_back(node->QuietSamples());
    quietSamples_ = std::min(quietSamples_, quietUntil_.back());
  }
}

std::int16_t CodeBuffer::Generate(std::int32_t n) {
  if (n == 0) return status;
  if (nodesChanged_) ListNodeNeeds();
  perSampleRequests = 0;
  for (auto& node : nodes_) node->Resolve();
  if (status < 0) return status;
  try {
    RunWithStackForNodes(nodes_.size(), [this] { EmitStatements(); });
  } catch (const std::bad_alloc&) {
    SetStatus(kNotEnoughMemory);
  }
  if (status < 0) return status;
  if (perSampleRequests & 1) emitter_.AdvanceSampleIndex();
  WriteEventTable(n);
  Backend& backend = CurrentBackend();
  // The same stream (not traced) keeps its translation; only a new event table goes in.
  const bool sameStream = trace_ == nullptr && previousBuilt_ && previousKind_ == backendKind_ &&
                          emitter_.SameAsPrevious();
  const bool unchanged = sameStream && eventTable_ == previousTable_;
  if (trace_ != nullptr && machineCode_ && &backend == machineCode_.get()) {
    static_cast<MachineCodeBackend&>(backend).RecordLayout(&trace_->layout);
  }
  if (!unchanged && checkingReuse_) {
    throw std::logic_error("a reused routine differs from the full build of its block");
  }
  if (sameStream && !unchanged) backend.ReplaceTable(eventTable_);
  if (!sameStream) backend.Build(emitter_, eventTable_);
  previousKind_ = backendKind_;
  built_ = &backend;
  RememberBuild(n);
  if (trace_ != nullptr) FillTrace(backend);
  return status;
}

void CodeBuffer::EmitStatements() {
  for (auto it = statementNodes_.rbegin(); it != statementNodes_.rend(); ++it) {
    SignalNode* node = *it;
    if (node->emitCount > 0) {
      const NodeEmission emission(emitter_, node);
      node->EmitStatement();
    }
  }
}

void CodeBuffer::FillTrace(const Backend& backend) {
  BlockTrace& trace = *trace_;
  trace_ = nullptr;
  trace.filled = true;
  trace.backend = backendKind_;
  trace.operations = emitter_.Operations();
  trace.owners = emitter_.OperationOwners();
  emitter_.SetTracing(false);
  trace.eventTable = eventTable_;
  trace.routineSize = backend.CodeSize();
  trace.code.clear();
  if (backendKind_ == BackendKind::MachineCode) {
    trace.code = static_cast<const MachineCodeBackend&>(backend).Code();
  }
}

// The table the routine walks: runs of writes ended by a dword 0, each followed by the number
// of samples to run before the next writes. Times are kept within the block, and a record
// earlier than the one before it is applied with it, so that every run count is positive and
// the routine never runs past the block.
void CodeBuffer::WriteEventTable(std::int32_t n) {
  // At most a run end (8 bytes) and a write (6) per record, and the 16 bytes of the end.
  eventTable_.resize(EventList.Count() * std::size_t{14} + 16);
  std::uint8_t* at = eventTable_.data();
  std::int32_t done = 0;
  for (const EventRecord& record : EventList) {
    const std::int32_t time = std::min(record.time, n);
    if (time > done) {
      PutDword(at, 0);
      PutDword(at, static_cast<std::uint32_t>(time - done));
      done = time;
    }
    PutDword(at, record.address);
    PutWord(at, record.value);
  }
  PutDword(at, 0);
  PutDword(at, static_cast<std::uint32_t>(n - done));
  PutDword(at, 0);
  PutDword(at, 0);
  eventTable_.resize(static_cast<std::size_t>(at - eventTable_.data()));
}

void CodeBuffer::Execute(std::int32_t n) {
  if (!built_) return;
  currentLength = n;
  if (nodesChanged_) ListNodeNeeds();
  for (SignalNode* node : runWithBlock_) node->BeforeRun();
  const bool freezeHere = !sampleMemory_.IsFrozen();
  if (freezeHere) sampleMemory_.Freeze();
  RoutineMemory memory;
  memory.state = stateMemory_.data();
  memory.stateSize = stateMemory_.size();
  memory.sample = sampleMemory_.Base();
  memory.sampleSize = sampleMemory_.BlockSize();
  try {
    built_->Run(memory);
  } catch (...) {
    if (freezeHere) sampleMemory_.Thaw();
    throw;
  }
  if (freezeHere) sampleMemory_.Thaw();
  samplePosition = Wrapped(std::int64_t{samplePosition} + n);
  samplesSinceBuild_ += n;
  for (auto it = runWithBlock_.rbegin(); it != runWithBlock_.rend(); ++it) (*it)->AfterRun();
}

void CodeBuffer::Release() {
  if (!prepared_) return;
  ForEachNode(&SignalNode::ReleaseMemory, true);
  std::vector<std::uint8_t>().swap(stateMemory_);
  prepared_ = false;
  built_ = nullptr;
}

void CodeBuffer::Seek(std::int32_t position) {
  if (position < 0 || position == samplePosition) return;
  const std::int32_t distance = Wrapped(std::int64_t{position} - samplePosition);
  codeChanged_ = true;
  for (auto& node : nodes_) node->Skip(distance);
  samplePosition = position;
}

StateOffset CodeBuffer::AllocStateBytes(int size) {
  if (size < 0 || std::uint64_t{stateSize} + static_cast<std::uint64_t>(size) > kStateLimit) {
    SetStatus(kProgramTooComplex);
    return kNoSlot;
  }
  if (size == 2 || size == 4) {
    const auto alignment = static_cast<StateOffset>(size);
    stateSize = (stateSize + alignment - 1) / alignment * alignment;
  }
  const StateOffset offset = stateSize;
  stateSize += static_cast<StateOffset>(size);
  return offset;
}

SampleHandle CodeBuffer::AllocSampleBlock(std::int64_t bytes) {
  const SampleHandle handle =
      bytes < 0 ? 0 : sampleMemory_.SampleAlloc(static_cast<std::uint64_t>(bytes));
  if (handle == 0) SetStatus(kNotEnoughMemory);
  return handle;
}

void CodeBuffer::FreeSampleBlock(SampleHandle& handle) {
  if (handle != 0) sampleMemory_.SampleFree(handle);
  handle = 0;
}

std::uint32_t CodeBuffer::SampleBlockOffset(SampleHandle handle) const {
  return sampleMemory_.SampleOffset(handle);
}

void CodeBuffer::WriteStateDword(StateOffset offset, std::int32_t value) {
  if (std::size_t{offset} + 4 <= stateMemory_.size()) {
    std::memcpy(stateMemory_.data() + offset, &value, 4);
  }
}

void CodeBuffer::WriteStateWord(StateOffset offset, std::uint16_t value) {
  if (std::size_t{offset} + 2 <= stateMemory_.size()) {
    std::memcpy(stateMemory_.data() + offset, &value, 2);
  }
}

void CodeBuffer::WriteStatePointer(StateOffset offset, const void* pointer) {
  if (std::size_t{offset} + sizeof pointer <= stateMemory_.size()) {
    std::memcpy(stateMemory_.data() + offset, &pointer, sizeof pointer);
  }
}

void CodeBuffer::ScheduleWords(std::int32_t time, StateOffset address, const std::uint16_t* words,
                               int byteCount, bool shapeHeld) {
  if (!shapeHeld) eventsUnheld_ = true;
  for (int i = 0; i < byteCount / 2; ++i) {
    const std::size_t at = std::size_t{address} + 2 * static_cast<std::size_t>(i);
    // A write outside StateMemory (a slot that was never reserved) is dropped.
    if (at == 0 || at + 2 > stateMemory_.size()) continue;
    EventList.Append(EventRecord{time, static_cast<StateOffset>(at), words[i]});
  }
}

std::int32_t CodeBuffer::PhaseIncrement(float frequency) const {
  if (frequency >= sampleRate) return 0;
  return RoundToInt32(static_cast<double>(frequency) * 4294967295.0 / sampleRate);
}

std::size_t CodeBuffer::CodeOffset() const {
  return built_ ? built_->CodeSize() : 0;
}

}  // namespace kolt
