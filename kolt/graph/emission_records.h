#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kolt/graph/emitter.h"

namespace kolt {

class SignalNode;

// What a node's emission depends on from Prepare on, written by SignalNode::WriteEmissionKey:
// the fields of its own that its code, or its consumers' code, reads, and the nodes it reads
// (its inputs). A key is written over the one before in place, noting whether it differs.
class EmissionKey {
 public:
  EmissionKey(std::int64_t* words, std::uint32_t wordCapacity, SignalNode** inputs,
              std::uint32_t inputCapacity)
      : word_(words),
        wordsEnd_(words + wordCapacity),
        input_(inputs),
        inputsEnd_(inputs + inputCapacity) {}
  void Field(std::int64_t value) {
    if (word_ == wordsEnd_) {
      ++extraWords_;
      return;
    }
    changed_ |= *word_ != value;
    *word_++ = value;
  }
  // An input is part of the key too: the same node must stand there.
  void Input(SignalNode* node) {
    Field(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(node)));
    if (node == nullptr) return;
    if (input_ == inputsEnd_) {
      ++extraInputs_;
      return;
    }
    *input_++ = node;
  }
  // Says that the node's BlockKey is part of its key.
  void UsesBlockKey() { usesBlockKey_ = true; }
  bool BlockKeyUsed() const { return usesBlockKey_; }
  // Says that the key covers what the node's statement reads as well.
  void CoversStatement() { coversStatement_ = true; }
  bool StatementCovered() const { return coversStatement_; }
  bool Changed() const { return changed_; }
  // Whether the key took the room it was given, no more and no less.
  bool Fits() const {
    return word_ == wordsEnd_ && input_ == inputsEnd_ && extraWords_ == 0 && extraInputs_ == 0;
  }
  // Of a key given no room: its size.
  std::uint64_t WordCount() const { return extraWords_; }
  std::uint64_t InputCount() const { return extraInputs_; }

 private:
  // Pointers and counts as wide as each other, so that no check reads two narrow fields the
  // call has just written as one wide one.
  std::int64_t* word_;
  std::int64_t* wordsEnd_;
  SignalNode** input_;
  SignalNode** inputsEnd_;
  std::uint64_t extraWords_ = 0;
  std::uint64_t extraInputs_ = 0;
  bool changed_ = false;
  bool usesBlockKey_ = false;
  bool coversStatement_ = false;
};

// The calls whose operations are recorded: the first use of a node that computes its value, and
// the statement of a node whose key covers it.
enum class EmissionCall : std::uint8_t { Use, ToSlot, Statement };

// Records, in every block built, the operations that the first use of each node emitted (with
// everything that emission read and changed) so that the next block can copy those of nodes
// whose emission cannot differ instead of emitting them again.
//
// A record holds the operation span, the records of the uses nested in it, and every node the
// emission read or changed: its emitCount before and after, and its isConstant, value while
// constant, refCount and block key (SignalNode::BlockKey) as they were. It may be copied when
// each of those nodes has a key (WriteEmissionKey), is as it was then, and has the same
// emitCount; the emitter is in the same state where the span's code depends on it; and the
// block has the same length and options. A node type whose emission reads more than its keys
// and its inputs must not write a key; without one it is emitted afresh.
class EmissionRecords : private EmissionObserver {
 public:
  explicit EmissionRecords(Emitter& emitter) : emitter_(emitter) {}

  // Forgets everything: the node list changed, or the nodes were prepared again (ids are the
  // nodes' indexes).
  void Reset(const std::vector<std::unique_ptr<SignalNode>>& nodes);
  // Before the block's emission: makes the last block's records the ones to copy from. With
  // `allowCopies` false nothing is copied in this block (it is still recorded). With
  // `checkKeys` the keys that stay from Prepare on are written again and compared: a difference
  // throws std::logic_error.
  void BeginBuild(const std::vector<std::unique_ptr<SignalNode>>& nodes, std::int32_t length,
                  std::uint16_t options, bool allowCopies, bool checkKeys);
  // The block's stream is complete: its records can be copied from in the next block.
  void EndBuild();
  // Stops recording and copying until the next BeginBuild (for a full emission to compare).
  void Suspend() { active_ = false; }
  bool Active() const { return active_; }

  // Copies the last block's span of this call of `node` when it is valid here; answers
  // whether it did.
  bool Copy(SignalNode& node, EmissionCall call);
  // Whether the statement of `node` may be recorded and copied.
  bool StatementCovered(const SignalNode& node) const;
  // Starts recording a call (answers a token for Close; -1 records nothing).
  int Open(SignalNode& node, EmissionCall call);
  void Close(int token);
  // Says that `node`'s emission reads its inputs, where it does so without a call of theirs
  // (a sum taking in the terms of an operand sum).
  void Reads(const SignalNode& node) {
    if (levels_ > 0) AddReader(node);
  }

  // Operations of the last block emitted afresh and copied.
  std::int64_t RecordedOperations() const { return recordedOperations_; }
  std::int64_t CopiedOperations() const { return copiedOperations_; }
  // Operations copied since the records were made.
  std::int64_t TotalCopiedOperations() const { return totalCopied_; }

 private:
  struct Dependency {
    SignalNode* node;
    std::uint64_t blockKey;
    std::int32_t before;
    std::int32_t after;
    std::int32_t value;
    std::int32_t refCount;
    bool isConstant;
    bool keyed;
    bool hasBlockKey;
  };
  struct Record {
    EmittedSpan span;
    std::uint32_t node = 0;
    EmissionCall call = EmissionCall::Use;
    bool copyable = false;
    std::uint32_t dependenciesBegin = 0;
    std::uint32_t dependenciesEnd = 0;
    // The index after the last record nested in this one.
    std::uint32_t nestedEnd = 0;
  };
  struct Level {
    std::uint32_t record = 0;
    std::uint64_t serial = 0;
    SpanStart start;
    std::vector<Dependency> dependencies;
  };
  struct NodeState {
    // The node's key written from Prepare on, and its inputs.
    std::uint32_t fixedBegin = 0;
    std::uint32_t fixedEnd = 0;
    std::uint32_t inputsBegin = 0;
    std::uint32_t inputsEnd = 0;
    bool keyed = false;
    bool hasBlockKey = false;
    bool coversStatement = false;
    // The node's last record read a node without a key: its emission is no longer recorded, so
    // that nothing is spent on records that cannot be copied (the records nested in it still
    // are).
    bool unrecorded = false;
    // The serial of the innermost open record that holds the node as a dependency.
    std::uint64_t serial = 0;
  };
  static constexpr int kMaxLevels = 4;
  // A record of fewer operations, with none nested, is not kept: emitting them costs less.
  static constexpr std::uint32_t kMinimumOperations = 8;
  // A statement needs no test of the emitter's state before it is copied.
  static constexpr std::uint32_t kMinimumStatement = 4;

  void Entered(const SignalNode* node) override { AddReader(*node); }
  void AddReader(const SignalNode& node);
  void AddDependency(SignalNode* node);
  static bool Matches(const Dependency& dependency);
  // Takes the records from `first` up to `end` of the last block into this one's, shifted to
  // operations from `at` and labels from `labels` on.
  void CarryOver(std::uint32_t first, std::uint32_t end, std::uint32_t at, std::uint32_t labels);
  // Writes every node's key that stays from Prepare on, and finds its inputs.
  void LayOutKeys(const std::vector<std::unique_ptr<SignalNode>>& nodes);
  void CheckFixedKeys(const std::vector<std::unique_ptr<SignalNode>>& nodes);

  Emitter& emitter_;
  bool active_ = false;
  bool copiesAllowed_ = false;
  bool lastComplete_ = false;
  bool layoutStale_ = true;
  std::uint64_t lastStream_ = 0;
  std::int32_t lastLength_ = -1;
  std::uint16_t lastOptions_ = 0;
  std::vector<NodeState> nodes_;
  std::vector<std::int64_t> fixedKeys_;
  std::vector<SignalNode*> inputs_;
  // This block's record of each node's first use, and the last block's (-1: none).
  std::vector<std::int32_t> recordOf_;
  std::vector<std::int32_t> previousRecordOf_;
  std::vector<Record> records_;
  std::vector<Record> previousRecords_;
  std::vector<Dependency> dependencies_;
  std::vector<Dependency> previousDependencies_;
  Level levelStack_[kMaxLevels];
  int levels_ = 0;
  std::uint64_t serial_ = 0;
  std::int64_t recordedOperations_ = 0;
  std::int64_t copiedOperations_ = 0;
  std::int64_t totalCopied_ = 0;
};

}  // namespace kolt
