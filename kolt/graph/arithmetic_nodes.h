#pragma once

#include <cstdint>
#include <vector>

#include "kolt/graph/signal_node.h"

namespace kolt {

// The sum of its operands, wrapping in 32 bits. The constant operands are added up in Resolve
// into one immediate; the others are computed last first, the lowest one straight into the
// Accumulator, each of the others added to a running total as soon as it is computed.
class SumNode : public SignalNode {
 public:
  SumNode(CodeBuffer& owner, SignalNode* p, SignalNode* q);
  NodeKind Kind() const override { return NodeKind::Sum; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  // Adds one more operand (for sums of many terms built at once).
  void AddOperand(SignalNode* operand) { operands.push_back(operand); }

  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  std::vector<SignalNode*> operands;
  int firstVariable = 0;

 private:
  // The non-constant operands in order, with those of operand sums used only here in their
  // place; adds the constant parts of such sums to `constant`.
  void CollectTerms(std::vector<SignalNode*>& terms, std::int32_t& constant);

  // Kept between blocks, so that emitting a sum does not allocate once they have grown.
  std::vector<SignalNode*> terms_;
  std::vector<SignalNode*> combinedLater_;
};

// The product left × right in signal units: (left × right) >> 15, from the 64-bit product,
// wrapping in 32 bits; a factor that is a power of two becomes a shift.
class ProductNode : public SignalNode {
 public:
  ProductNode(CodeBuffer& owner, SignalNode* left, SignalNode* right);
  NodeKind Kind() const override { return NodeKind::Product; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  SignalNode* left;
  SignalNode* right;

 private:
  void EmitConstantFactor(std::int32_t factor);
};

// The folding factories of the parser. Two ConstantNodes fold into a new one (and are
// disposed of); a ConstantNode 0 for Add, or 32768 (1.0) for Multiply, yields the other
// operand; anything else becomes a new SumNode or ProductNode.
SignalNode* Add(SignalNode* p, SignalNode* q);
SignalNode* Multiply(SignalNode* p, SignalNode* q);

bool IsConstantNode(const SignalNode* node);

}  // namespace kolt
