/*
 * Keeps the operations and the dependencies of node emissions, so that a block can splice in the
 * last block's code where nothing that code read has changed. Reset comes first, then BeginBuild
 * and EndBuild around each block's emission. Within a block, Copy tries the old record; an
 * emission made afresh is recorded between Open and Close, and the reads reported by the emitter's
 * observer land in the levels open at that time. Copied records are carried over with shifted
 * indexes, so that the next block can copy them again.
 */
#include "kolt/graph/emission_records.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "kolt/graph/signal_node.h"

namespace kolt {

void EmissionRecords::Reset(const std::vector<std::unique_ptr<SignalNode>>& nodes) {
  nodes_.assign(nodes.size(), NodeState{});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->emissionId = static_cast<std::uint32_t>(i);
  }
  recordOf_.assign(nodes.size(), -1);
  previousRecordOf_.assign(nodes.size(), -1);
  // Makes the next BeginBuild lay out the keys anew and refuse copies, since older records carry
  // the old ids.
  layoutStale_ = true;
  records_.clear();
  dependencies_.clear();
  lastComplete_ = false;
  active_ = false;
  levels_ = 0;
  emitter_.SetObserver(nullptr);
}

void EmissionRecords::BeginBuild(const std::vector<std::unique_ptr<SignalNode>>& nodes,
                                 std::int32_t length, std::uint16_t options, bool allowCopies,
                                 bool checkKeys) {
  // Levels left open by a build that never reached EndBuild are dropped here.
  emitter_.SetObserver(nullptr);
  levels_ = 0;
  // Remembered before LayOutKeys clears the flag, as the test for copies below still needs it.
  const bool fresh = layoutStale_;
  if (layoutStale_) {
    LayOutKeys(nodes);
  } else if (checkKeys) {
    CheckFixedKeys(nodes);
  }
  // The records must describe the stream directly before this one: after stream 7 only stream 8
  // may copy. A build that was broken off, or a stream started in between, rules copies out.
  copiesAllowed_ = allowCopies && !fresh && lastComplete_ &&
                   emitter_.StreamNumber() == lastStream_ + 1 && length == lastLength_ &&
                   options == lastOptions_;
  // Stays false until EndBuild, so that a build ended by an exception is not copied from.
  lastComplete_ = false;
  lastStream_ = emitter_.StreamNumber();
  lastLength_ = length;
  lastOptions_ = options;
  records_.swap(previousRecords_);
  records_.clear();
  dependencies_.swap(previousDependencies_);
  dependencies_.clear();
  recordOf_.swap(previousRecordOf_);
  std::fill(recordOf_.begin(), recordOf_.end(), -1);
  recordedOperations_ = 0;
  copiedOperations_ = 0;
  active_ = true;
}

// Two passes over the nodes. In the first each key is given no room, so that it only counts; in
// the second it is written into its slice. Keys of 3 and 2 words get the ranges 0..3 and 3..5, and
// a node without a key gets an empty range. The arrays are sized between the passes, so that the
// pointers handed out stay valid.
void EmissionRecords::LayOutKeys(const std::vector<std::unique_ptr<SignalNode>>& nodes) {
  std::uint32_t fixedWords = 0;
  std::uint32_t inputs = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeState& state = nodes_[i];
    EmissionKey counter(nullptr, 0, nullptr, 0);
    state.keyed = nodes[i]->WriteEmissionKey(counter);
    state.hasBlockKey = state.keyed && counter.BlockKeyUsed();
    state.coversStatement = state.keyed && counter.StatementCovered();
    state.fixedBegin = fixedWords;
    state.inputsBegin = inputs;
    if (state.keyed) {
      fixedWords += static_cast<std::uint32_t>(counter.WordCount());
      inputs += static_cast<std::uint32_t>(counter.InputCount());
    }
    state.fixedEnd = fixedWords;
    state.inputsEnd = inputs;
  }
  fixedKeys_.assign(fixedWords, 0);
  inputs_.assign(inputs, nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeState& state = nodes_[i];
    if (!state.keyed) continue;
    EmissionKey key(fixedKeys_.data() + state.fixedBegin, state.fixedEnd - state.fixedBegin,
                    inputs_.data() + state.inputsBegin, state.inputsEnd - state.inputsBegin);
    nodes[i]->WriteEmissionKey(key);
  }
  layoutStale_ = false;
}

void EmissionRecords::CheckFixedKeys(const std::vector<std::unique_ptr<SignalNode>>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeState& state = nodes_[i];
    EmissionKey key(fixedKeys_.data() + state.fixedBegin, state.fixedEnd - state.fixedBegin,
                    inputs_.data() + state.inputsBegin, state.inputsEnd - state.inputsBegin);
    const bool keyed = nodes[i]->WriteEmissionKey(key);
    // For a node without a key only the answer is compared: its range is empty, so anything it
    // wrote before declining would count as not fitting.
    if (keyed != state.keyed ||
        (keyed && (key.Changed() || !key.Fits() || key.BlockKeyUsed() != state.hasBlockKey ||
                   key.StatementCovered() != state.coversStatement))) {
      throw std::logic_error("a node's emission key changed without a Prepare");
    }
  }
}

void EmissionRecords::EndBuild() {
  active_ = false;
  emitter_.SetObserver(nullptr);
  levels_ = 0;
  lastComplete_ = true;
  // Counts whatever was not copied, also operations outside any record: 500 in the stream with 420
  // copied give 80.
  recordedOperations_ = static_cast<std::int64_t>(emitter_.Operations().size()) - copiedOperations_;
}

bool EmissionRecords::StatementCovered(const SignalNode& node) const {
  return nodes_[node.emissionId].coversStatement;
}

// The value matters only for a constant; AddDependency stores 0 for other nodes, so that a
// leftover value does not prevent a copy. emitCount must stand where it stood when the record
// first read the node.
bool EmissionRecords::Matches(const Dependency& dependency) {
  const SignalNode& node = *dependency.node;
  return node.emitCount == dependency.before && node.isConstant == dependency.isConstant &&
         node.refCount == dependency.refCount &&
         (node.isConstant ? node.value : 0) == dependency.value &&
         (!dependency.hasBlockKey || node.BlockKey() == dependency.blockKey);
}

// Every test comes before the first change, so that an answer of false leaves the stream, the
// counts and the records as they were for a fresh emission.
bool EmissionRecords::Copy(SignalNode& node, EmissionCall call) {
  if (!copiesAllowed_) return false;
  const std::int32_t index = previousRecordOf_[node.emissionId];
  if (index < 0) return false;
  const Record& record = previousRecords_[static_cast<std::size_t>(index)];
  if (record.call != call || !emitter_.CanSplice(record.span)) return false;
  const auto first = previousDependencies_.begin() + record.dependenciesBegin;
  const auto last = previousDependencies_.begin() + record.dependenciesEnd;
  for (auto it = first; it != last; ++it) {
    if (!Matches(*it)) return false;
  }
  // The records open around this call read what the copied emission read.
  if (levels_ > 0) {
    // Must precede the update of emitCount below: AddDependency takes the present count as the
    // outer record's `before`.
    for (auto it = first; it != last; ++it) AddDependency(it->node);
  }
  const auto at = static_cast<std::uint32_t>(emitter_.Operations().size());
  const auto labels = static_cast<std::uint32_t>(emitter_.LabelCount());
  emitter_.Splice(record.span);
  // Stands in for the counting that the skipped emission would have done, so that later uses see
  // these nodes as they would after it.
  for (auto it = first; it != last; ++it) it->node->emitCount = it->after;
  CarryOver(static_cast<std::uint32_t>(index), record.nestedEnd, at, labels);
  copiedOperations_ += record.span.end - record.span.begin;
  totalCopied_ += record.span.end - record.span.begin;
  return true;
}

void EmissionRecords::CarryOver(std::uint32_t first, std::uint32_t end, std::uint32_t at,
                                std::uint32_t labels) {
  const Record& root = previousRecords_[first];
  // The shifts may be negative and then wrap as unsigned numbers, which the additions below undo:
  // with the root at 10 and 4 records so far, index 12 becomes 6.
  const std::uint32_t operationShift = at - root.span.begin;
  const std::uint32_t labelShift = labels - root.span.labelBegin;
  const std::uint32_t recordShift = static_cast<std::uint32_t>(records_.size()) - first;
  // The records nested in the root closed before it, so their dependencies and the root's are
  // one run, which ends with the root's.
  std::uint32_t dependenciesBegin = root.dependenciesBegin;
  // With nested dependencies at 20..24 and the root's at 24..30, the run to take over is 20..30.
  for (std::uint32_t i = first + 1; i < end; ++i) {
    dependenciesBegin = std::min(dependenciesBegin, previousRecords_[i].dependenciesBegin);
  }
  const std::uint32_t dependencyShift =
      static_cast<std::uint32_t>(dependencies_.size()) - dependenciesBegin;
  dependencies_.insert(dependencies_.end(), previousDependencies_.begin() + dependenciesBegin,
                       previousDependencies_.begin() + root.dependenciesEnd);
  for (std::uint32_t i = first; i < end; ++i) {
    Record record = previousRecords_[i];
    record.span.begin += operationShift;
    record.span.end += operationShift;
    record.span.labelBegin += labelShift;
    record.dependenciesBegin += dependencyShift;
    record.dependenciesEnd += dependencyShift;
    record.nestedEnd += recordShift;
    // Nested nodes are entered too, so that the next block can copy one of them alone when the
    // root no longer matches.
    if (record.copyable) recordOf_[record.node] = static_cast<std::int32_t>(i + recordShift);
    records_.push_back(record);
  }
}

int EmissionRecords::Open(SignalNode& node, EmissionCall call) {
  // A call nested deeper than kMaxLevels gets no record of its own, but its reads still reach the
  // open levels through the observer.
  if (levels_ == kMaxLevels || nodes_[node.emissionId].unrecorded) return -1;
  Level& level = levelStack_[levels_];
  level.record = static_cast<std::uint32_t>(records_.size());
  // Appended before the emission starts, so that nested records follow their parent and nestedEnd
  // can bound them.
  Record& record = records_.emplace_back();
  record.node = node.emissionId;
  record.call = call;
  level.serial = ++serial_;
  level.dependencies.clear();
  if (levels_ == 0) emitter_.SetObserver(this);
  ++levels_;
  AddReader(node);
  level.start = emitter_.BeginSpan();
  return levels_ - 1;
}

// Calls must close in the reverse order of Open, as the token is the level's place on the stack.
void EmissionRecords::Close(int token) {
  if (token < 0) return;
  Level& level = levelStack_[token];
  --levels_;
  if (levels_ == 0) emitter_.SetObserver(nullptr);
  Record& record = records_[level.record];
  record.copyable = emitter_.EndSpan(level.start, record.span);
  record.nestedEnd = static_cast<std::uint32_t>(records_.size());
  const std::uint32_t minimum =
      record.call == EmissionCall::Statement ? kMinimumStatement : kMinimumOperations;
  // A use of 7 operations is dropped and one of 8 is kept. With records nested in it, it stays
  // whatever its size, since it is no longer the last entry.
  if (record.nestedEnd == level.record + 1 && record.span.end - record.span.begin < minimum) {
    records_.pop_back();
    return;
  }
  record.dependenciesBegin = static_cast<std::uint32_t>(dependencies_.size());
  for (Dependency dependency : level.dependencies) {
    // The emission of a node without a key may read anything.
    if (!dependency.keyed) {
      record.copyable = false;
      nodes_[record.node].unrecorded = true;
    }
    // Read at the close of this level; an enclosing level holds its own copy of the dependency and
    // takes a later count.
    dependency.after = dependency.node->emitCount;
    dependencies_.push_back(dependency);
  }
  record.dependenciesEnd = static_cast<std::uint32_t>(dependencies_.size());
  if (record.copyable) recordOf_[record.node] = static_cast<std::int32_t>(level.record);
}

void EmissionRecords::AddReader(const SignalNode& node) {
  AddDependency(&const_cast<SignalNode&>(node));
  const NodeState& state = nodes_[node.emissionId];
  for (std::uint32_t i = state.inputsBegin; i < state.inputsEnd; ++i) AddDependency(inputs_[i]);
}

// Adds the node to the open levels that do not hold it yet; at least one must be open. Serials
// grow inward, so with levels 5 and 8 open, a node of serial 2 goes into both, one of serial 5 or
// 6 only into level 8, and one of 8 or more into neither.
void EmissionRecords::AddDependency(SignalNode* node) {
  NodeState& state = nodes_[node->emissionId];
  const std::uint64_t innermost = levelStack_[levels_ - 1].serial;
  if (state.serial >= innermost) return;
  Dependency dependency{node,
                        state.hasBlockKey ? node->BlockKey() : 0,
                        node->emitCount,
                        0,
                        node->isConstant ? node->value : 0,
                        node->refCount,
                        node->isConstant,
                        state.keyed,
                        state.hasBlockKey};
  for (int level = levels_ - 1; level >= 0 && state.serial < levelStack_[level].serial; --level) {
    levelStack_[level].dependencies.push_back(dependency);
  }
  state.serial = innermost;
}

}  // namespace kolt
