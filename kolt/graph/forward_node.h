#pragma once

#include "kolt/graph/signal_node.h"

namespace kolt {

// A name used before its definition. The node shares its target's slot, so that a use inside
// the target's own definition reads the value of the previous sample: a feedback loop with a
// delay of one sample.
class ForwardNode : public SignalNode {
 public:
  explicit ForwardNode(CodeBuffer& owner);
  NodeKind Kind() const override { return NodeKind::Forward; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Bind(SignalNode* boundTarget) { target = boundTarget; }

  // Takes over the target's slot; without a target the status becomes kInvalidParameter.
  void InitState() override;
  void Resolve() override;
  void EmitCompute() override;
  void EmitStatement() override {}
  void Describe(NodeDescription& description) const override;

  SignalNode* target = nullptr;
};

}  // namespace kolt
