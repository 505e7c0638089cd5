#pragma once

#include <cstdint>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// A wave shaper: the input's low 16 bits, taken unsigned and shifted right by 15 - bits, select
// an entry of a table of 2^(bits + 1) signed 16-bit values, which is the result sign-extended.
// Inputs 0 .. 32767 thus select the first half of the table and -32768 .. -1 the second (two's
// complement order). A constant input folds to the entry the code would load.
class TransformNode : public SignalNode {
 public:
  static constexpr std::uint8_t kMaximumBits = 15;

  // `bits` above 15 is taken as 15 (the built-in refuses it before).
  TransformNode(CodeBuffer& owner, SignalNode* input, SampleHandle table, std::uint8_t bits);
  NodeKind Kind() const override { return NodeKind::Transform; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  // The table entry that an input value selects.
  std::uint32_t EntryIndex(std::int32_t inputValue) const;

  SignalNode* input;
  SampleHandle table;
  std::uint8_t bits;
};

}  // namespace kolt
