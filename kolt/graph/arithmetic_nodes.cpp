#include "kolt/graph/arithmetic_nodes.h"

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// k when |v| is 2^k, else -1.
int PowerOfTwo(std::int32_t v) {
  std::int64_t magnitude = v < 0 ? -static_cast<std::int64_t>(v) : v;
  if (magnitude == 0 || (magnitude & (magnitude - 1)) != 0) return -1;
  int k = 0;
  while (magnitude > 1) {
    magnitude >>= 1;
    ++k;
  }
  return k;
}

void DisposeBoth(CodeBuffer& owner, SignalNode* p, SignalNode* q) {
  owner.DisposeNode(p);
  if (q != p) owner.DisposeNode(q);
}

}  // namespace

bool IsConstantNode(const SignalNode* node) {
  return node && node->Kind() == NodeKind::Constant;
}

SumNode::SumNode(CodeBuffer& owner, SignalNode* p, SignalNode* q) : SignalNode(owner) {
  isSum = true;
  operands.reserve(2);
  operands.push_back(p);
  operands.push_back(q);
}

void SumNode::Resolve() {
  isConstant = true;
  value = 0;
  firstVariable = 0;
  for (int i = static_cast<int>(operands.size()) - 1; i >= 0; --i) {
    SignalNode* operand = operands[static_cast<std::size_t>(i)];
    CountUse(operand);
    if (!operand->isConstant) {
      firstVariable = i;
      isConstant = false;
    } else {
      value = WrappingSum(value, operand->value);
    }
  }
}

// An operand that is a sum used by this sum alone is emitted as operands of this sum, so that
// a + (b + (c + ...)), as the parser builds it, is not a chain of stores and reloads.
void SumNode::CollectTerms(std::vector<SignalNode*>& terms, std::int32_t& constant) {
  for (SignalNode* operand : operands) {
    if (operand->isConstant) continue;
    auto* inner = operand->isSum ? static_cast<SumNode*>(operand) : nullptr;
    if (inner != nullptr && inner->refCount == 1 && inner->emitCount == 0) {
      ++inner->emitCount;
      constant = WrappingSum(constant, inner->value);
      inner->CollectTerms(terms, constant);
    } else {
      terms.push_back(operand);
    }
  }
}

// The terms are computed last first, the first one into the Accumulator. A term computed here
// is added to a running total in the Total register as soon as it is computed, instead of
// going to its slot and being read back; a term computed before, constant, or read where its
// node keeps it is added at the end, as EmitCombine says. The order in which terms are
// computed, and every slot another consumer reads, stay as they are.
void SumNode::EmitCompute() {
  terms_.clear();
  combinedLater_.clear();
  std::int32_t constant = value;
  CollectTerms(terms_, constant);
  Emitter& out = Emit();
  bool totalStarted = false;
  for (std::size_t i = terms_.size(); i-- > 1;) {
    SignalNode* term = terms_[i];
    if (term->isConstant || term->emitCount > 0 || term->CombinesInPlace()) {
      term->EmitToSlot();
      combinedLater_.push_back(term);
      continue;
    }
    term->EmitUse();
    if (totalStarted) {
      out.AddToTotal();
    } else {
      out.StartTotal();
      totalStarted = true;
    }
  }
  terms_[0]->EmitUse();
  if (totalStarted) out.EndTotal();
  for (std::size_t i = combinedLater_.size(); i-- > 0;) combinedLater_[i]->EmitCombine(kCombineAdd);
  if (constant != 0) out.AddImmediate(constant);
}

ProductNode::ProductNode(CodeBuffer& owner, SignalNode* left, SignalNode* right)
    : SignalNode(owner), left(left), right(right) {}

void ProductNode::Resolve() {
  CountUse(left);
  CountUse(right);
  const bool leftZero = left->isConstant && left->value == 0;
  const bool rightZero = right->isConstant && right->value == 0;
  const bool both = left->isConstant && right->isConstant;
  isConstant = leftZero || rightZero || both;
  value = 0;
  if (both) value = RoundToInt32(left->value / 32768.0 * right->value);
}

void ProductNode::EmitConstantFactor(std::int32_t factor) {
  const int k = PowerOfTwo(factor);
  if (k < 0) return Emit().MultiplyShift15(Emitter::Imm(factor));
  if (k > 15) Emit().ShiftLeft(k - 15);
  if (k < 15) Emit().ShiftRightArithmetic(15 - k);
  if (factor < 0) Emit().Negate();
}

void ProductNode::EmitCompute() {
  SignalNode* x = right;
  SignalNode* y = left;
  if (right->isConstant || (!left->isConstant && right->emitCount > 0)) {
    x = left;
    y = right;
  }
  x->EmitUse();
  if (y->isConstant) return EmitConstantFactor(y->value);
  if (y->emitCount > 0) return Emit().MultiplyShift15(Emitter::Slot(y->valueSlot));
  Emit().Push(Emitter::A);
  y->EmitUse();
  Emit().Pop(Emitter::D);
  Emit().MultiplyShift15(Emitter::R(Emitter::D));
}

SignalNode* Add(SignalNode* p, SignalNode* q) {
  CodeBuffer& owner = p->owner;
  if (IsConstantNode(p) && IsConstantNode(q)) {
    const std::int32_t sum = WrappingSum(p->value, q->value);
    DisposeBoth(owner, p, q);
    return owner.Make<ConstantNode>(sum);
  }
  if (IsConstantNode(p) && p->value == 0) return q;
  if (IsConstantNode(q) && q->value == 0) return p;
  return owner.Make<SumNode>(p, q);
}

SignalNode* Multiply(SignalNode* p, SignalNode* q) {
  CodeBuffer& owner = p->owner;
  if (IsConstantNode(p) && IsConstantNode(q)) {
    const std::int64_t product = static_cast<std::int64_t>(p->value) * q->value;
    const auto folded = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(product >> 15)));
    DisposeBoth(owner, p, q);
    return owner.Make<ConstantNode>(folded);
  }
  if (IsConstantNode(p) && p->value == 32768) return q;
  if (IsConstantNode(q) && q->value == 32768) return p;
  return owner.Make<ProductNode>(p, q);
}

void SumNode::Describe(NodeDescription& description) const {
  for (const SignalNode* operand : operands) description.Input(operand);
}

void ProductNode::Describe(NodeDescription& description) const {
  description.Input(left);
  description.Input(right);
}

}  // namespace kolt
