#include "kolt/frontend/parser.h"

#include <cstdio>
#include <vector>

#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_files.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/source_index.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

// -1.0, the factor of a negation and of the right side of a subtraction.
constexpr std::int32_t kMinusOne = -32768;
// 2^30: divided by a constant divisor it gives the divisor's reciprocal in signal units.
constexpr std::int32_t kReciprocalDividend = 1073741824;

bool IsLetterOrUnderscore(char c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Counts the expressions being read inside one another.
class Parser::NestingGuard {
 public:
  explicit NestingGuard(Parser& parser) : parser_(parser) {
    if (++parser_.nesting_ > kMaximumNesting) CompileError(kProgramTooComplex);
  }
  ~NestingGuard() { --parser_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  Parser& parser_;
};

Parser::Parser(const CompileContext& context) : context_(context) {}

void Parser::ShowProgress() {
  const std::int32_t line = Scanner().Line();
  if (line == lineShown_) return;
  lineShown_ = line;
  char text[16];
  std::snprintf(text, sizeof text, "%5d", static_cast<int>(line));
  Output().ShowProgress(text);
}

void Parser::RecordInput(const std::string& path, const std::string& what) {
  if (context_.files != nullptr) context_.files->AddInput(path, what);
}

void Parser::ParseProgram() {
  ExpectChar('{');
  for (;;) {
    ShowProgress();
    SignalNode* dropped = ParseExpression();
    // A constant statement value is referenced by nothing; it would only take a state slot.
    if (IsConstantNode(dropped)) Code().DisposeNode(dropped);
    char c = 0;
    do {
      c = Scanner().SkipWhiteSpace();
      if (c == '}') return;
    } while (c == ';');
    Scanner().UnreadChar();
  }
}

SignalNode* Parser::ParseValue() {
  return RequireValue(ParseExpression());
}

// The terms of a sum are read one after the other and combined from the right, which gives the
// right grouping of the grammar without one level of recursion per operator.
SignalNode* Parser::ParseExpression() {
  NestingGuard guard(*this);
  SignalNode* first = ParseTerm();
  if (first == nullptr) return nullptr;
  std::vector<SignalNode*> terms{first};
  std::vector<char> operators;
  for (;;) {
    const char c = Scanner().SkipWhiteSpace();
    if (c != '+' && c != '-') {
      Scanner().UnreadChar();
      break;
    }
    RequireValue(terms.back());
    operators.push_back(c);
    SignalNode* next = ParseTerm();
    if (next == nullptr) RequireValue(next);
    terms.push_back(next);
  }
  if (operators.empty()) return first;
  SignalNode* result = RequireValue(terms.back());
  for (std::size_t i = operators.size(); i-- > 0;) {
    if (operators[i] == '-') result = Multiply(result, NewConstant(kMinusOne));
    result = Add(terms[i], result);
  }
  return result;
}

// As ParseExpression: a product or quotient groups to the right, so a divisor is the whole
// rest of the term, which must fold to a constant.
SignalNode* Parser::ParseTerm() {
  SignalNode* first = ParseFactor();
  if (first == nullptr) return nullptr;
  std::vector<SignalNode*> factors{first};
  std::vector<char> operators;
  for (;;) {
    const char c = Scanner().SkipWhiteSpace();
    if (c != '*' && c != '/') {
      Scanner().UnreadChar();
      break;
    }
    if (c == '*') RequireValue(factors.back());
    operators.push_back(c);
    SignalNode* next = ParseFactor();
    if (next == nullptr && c == '*') RequireValue(next);
    if (next == nullptr) ConstValue(next);
    factors.push_back(next);
  }
  SignalNode* result = factors.back();
  for (std::size_t i = operators.size(); i-- > 0;) {
    if (operators[i] == '*') {
      result = Multiply(factors[i], RequireValue(result));
      continue;
    }
    const std::int32_t divisor = ConstValue(result);
    if (divisor == 0) CompileError(kErrorDivisionByZero);
    SignalNode* dividend = RequireValue(factors[i]);
    result = Multiply(dividend, NewConstant(kReciprocalDividend / divisor));
  }
  return result;
}

// A run of unary minus signs is counted rather than recursed into.
SignalNode* Parser::ParseFactor() {
  SourceScanner::TokenKind kind{};
  std::string token = ReadToken(&kind);
  int negations = 0;
  while (kind == SourceScanner::TokenKind::Character && token == "-") {
    ++negations;
    token = ReadToken(&kind);
  }
  SignalNode* result = ParseOperand(token, kind);
  for (int i = 0; i < negations; ++i) {
    result = Multiply(RequireValue(result), NewConstant(kMinusOne));
  }
  return result;
}

SignalNode* Parser::ParseOperand(const std::string& token, SourceScanner::TokenKind kind) {
  if (kind == SourceScanner::TokenKind::Character && token == "(") {
    SignalNode* value = ParseValue();
    ExpectChar(')');
    return value;
  }
  if (kind == SourceScanner::TokenKind::Number) return ParseNumber(token);
  if (kind == SourceScanner::TokenKind::Identifier && IsLetterOrUnderscore(token[0])) {
    return ParseName(token);
  }
  CompileError(kErrorSyntax);
}

SignalNode* Parser::ParseName(const std::string& name) {
  SignalNode* result = nullptr;
  const std::size_t builtin = context_.builtins.Position(name);
  if (builtin != BuiltinTable::kBuiltinCount) {
    const BuiltinHandler handler = context_.builtins.Handler(builtin);
    if (handler == nullptr) CompileError(kErrorSyntax);
    result = handler(*this);
  } else if (TryChar('=')) {
    return Assign(name);
  } else {
    result = LookupName(name);
    if (result == nullptr) CompileError(kErrorUnknownIdentifier, ErrorArgument::Text(name));
  }
  if (TryChar('[')) return ParseIndex(result);
  return result;
}

SignalNode* Parser::ParseIndex(SignalNode* indexed) {
  // Brackets after a built-in that gives no value have nothing to index.
  if (indexed == nullptr) CompileError(kErrorInvalidReference);
  return ParseSourceIndex(*this, indexed);
}

SignalNode* Parser::Assign(const std::string& name) {
  SignalNode* value = ParseExpression();
  IdentifierRecord* record = Identifiers().Find(name);
  if (record != nullptr && record->node != nullptr && record->node->Kind() == NodeKind::Forward) {
    // A forward name stands for one value per sample: a source of several channels needs its
    // index here, as in any other place that takes a value.
    static_cast<ForwardNode*>(record->node)->Bind(PrivateCopy(RequireValue(value)));
  }
  Identifiers().Bind(name, value);
  return PrivateCopy(value);
}

SignalNode* Parser::LookupName(const std::string& name) {
  IdentifierRecord* record = Identifiers().Find(name);
  return record == nullptr ? nullptr : PrivateCopy(record->node);
}

SignalNode* Parser::PrivateCopy(SignalNode* node) {
  return IsConstantNode(node) ? NewConstant(node->value) : node;
}

SignalNode* Parser::NewConstant(std::int32_t value) {
  return Code().Make<ConstantNode>(value);
}

}  // namespace kolt
