#pragma once

#include "kolt/graph/signal_node.h"

namespace kolt {

// ifGreater when a > b (signed), otherwise `otherwise`. Both branches are computed every
// sample; the comparison selects which one is loaded.
class CompareNode : public SignalNode {
 public:
  CompareNode(CodeBuffer& owner, SignalNode* a, SignalNode* b, SignalNode* ifGreater,
              SignalNode* otherwise);
  NodeKind Kind() const override { return NodeKind::Compare; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  SignalNode* a;
  SignalNode* b;
  SignalNode* ifGreater;
  SignalNode* otherwise;

 private:
  // Emits the comparison of a with b and answers the condition under which a > b.
  Condition EmitTest();
};

// The absolute value of the input, or its negation when `negate` is set. The absolute value
// of -2^31 stays -2^31.
class AbsNode : public SignalNode {
 public:
  AbsNode(CodeBuffer& owner, SignalNode* input, bool negate = false);
  NodeKind Kind() const override { return NodeKind::Abs; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  SignalNode* input;
  bool negate;
};

}  // namespace kolt
