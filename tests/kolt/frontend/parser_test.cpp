/*
 * Feeds short pieces of source text to the parser and checks the signal graph, the names bound and
 * the errors that come out. Expression tests call ParseExpression on bare text, program tests call
 * ParseProgram on text in braces, and both then look at the node returned, at Bound or at the
 * nodes the code buffer still holds. Failures arrive as CompileFailure exceptions, which ErrorOf
 * turns into a code and a line. Constants are compared in signal units, where 1.0 is 32768.
 */
#include "kolt/frontend/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "compilation.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/value_nodes.h"

namespace {

using kolt::CompileFailure;
using kolt::NodeKind;
using kolt::SignalNode;
using testing_support::Compilation;

// The code and line of the compile error that `action` raises; code 0 when there is none.
template <typename Action>
std::pair<int, int> ErrorOf(Action action) {
  // Other exception types pass through and fail the test instead of looking like a compile error.
  try {
    action();
  } catch (const CompileFailure& failure) {
    return {failure.Code(), failure.Line()};
  }
  return {0, 0};
}

// One constant expression and the value it must fold to; 0.75, for instance, is 24576.
struct FoldCase {
  const char* expression;
  std::int32_t value;  // in signal units, worked out from the folding rules
};

// GoogleTest finds this overload by argument lookup and prints the expression for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const FoldCase& c, std::ostream* out) {
  *out << c.expression;
}

class Folding : public testing::TestWithParam<FoldCase> {};

TEST_P(Folding, LeavesOneConstantNode) {
  Compilation compilation(std::string(GetParam().expression) + "\r\n");
  SignalNode* result = compilation.Parser().ParseExpression();
  ASSERT_TRUE(kolt::IsConstantNode(result));
  EXPECT_EQ(result->value, GetParam().value);
  // Folding happens during parsing, so after "2 * 3 + 4 * 5" the four literals and two partial
  // products must be gone and the node for 26 must be the one left.
  EXPECT_EQ(compilation.Code().Nodes().size(), 1u) << "the folded operands are disposed of";
}

// Chains without parentheses show the grouping to the right. Literals are rounded but quotients
// are cut off: 0.1 is 3276.8 units and becomes 3277, while 1 / 3 is 10922.67 and becomes 10922.
INSTANTIATE_TEST_SUITE_P(
    Cases, Folding,
    testing::Values(FoldCase{"1 - 2 + 3", -4 * 32768},  // 1 - (2 + 3)
                    FoldCase{"8 / 2 / 2", 8 * 32768},   // 8 / (2 / 2)
                    FoldCase{"3 - 1 - 1", 3 * 32768},   // 3 - (1 - 1)
                    FoldCase{"8 / 4 * 2", 1 * 32768},   // 8 / (4 * 2)
                    FoldCase{"2 * 0.5", 32768}, FoldCase{"0.5 + 0.25", 24576},
                    FoldCase{"2 * 3 + 4 * 5", 26 * 32768}, FoldCase{"-(1 + 1) * 3", -6 * 32768},
                    FoldCase{"- - 2", 2 * 32768}, FoldCase{"---1", -32768},
                    // 1073741824 div 98304 = 10922, times 1.0
                    FoldCase{"1 / 3", 10922}, FoldCase{"0.1", 3277},
                    FoldCase{"65535.99", 2147483264},  // 65535.98828125 as a 32-bit float
                    FoldCase{"-65535", -65535 * 32768}, FoldCase{"1.", 32768},
                    FoldCase{"((((7))))", 7 * 32768}));

struct ErrorCase {
  const char* expression;
  int code;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.expression;
}

class ExpressionErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ExpressionErrors, EndTheCompilation) {
  // f is a value that is not constant.
  // The "}" stops the look-ahead after the expression on its own line.
  Compilation compilation(std::string("forward f\r\n") + GetParam().expression + " }\r\n");
  compilation.Parser().ParseExpression();
  const auto [code, line] = ErrorOf([&] { compilation.Parser().ParseExpression(); });
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(line, 2);
}

// A divisor that is not constant gives 4, a constant zero gives 20. 0.00001 belongs to the second
// group because 0.33 units round to 0. 65536 is out of range since 65536 * 32768 = 2^31 no longer
// fits a signed 32-bit value. "Abs" is unknown although "abs" exists, as names are case-sensitive,
// and a built-in's name cannot be assigned to: "abs = 1" fails for want of its parenthesis.
INSTANTIATE_TEST_SUITE_P(Cases, ExpressionErrors,
                         testing::Values(ErrorCase{"2 / f", 4}, ErrorCase{"f / f", 4},
                                         ErrorCase{"f / 0", 20}, ErrorCase{"f / (1 - 1)", 20},
                                         ErrorCase{"f / 0.00001", 20}, ErrorCase{"65536", 18},
                                         ErrorCase{"99999999999999999999", 18},
                                         ErrorCase{"1.2.3", 17}, ErrorCase{"w", 22},
                                         ErrorCase{"Abs(f)", 22}, ErrorCase{"abs = 1", 3},
                                         ErrorCase{"@x", 6}, ErrorCase{")", 6}, ErrorCase{"f +", 6},
                                         ErrorCase{"(f", 3}, ErrorCase{"f[1]", 19},
                                         ErrorCase{"sec(1)[1]", 19}, ErrorCase{"f + outfile", 3},
                                         ErrorCase{"sample = 1", 3}));

// The handler of a built-in that cannot be compiled: its "(" is read as for every built-in (so
// a missing one is error 3), then the call is a syntax error.
kolt::SignalNode* ParseUnavailable(kolt::Parser& parser) {
  parser.ExpectChar('(');
  // Leaves by exception, so the function needs no node to return.
  kolt::CompileError(kolt::kErrorSyntax);
}

// A built-in whose handler is not built reads its "(" like every built-in, then fails.
TEST(Parser, AnUnavailableBuiltinIsASyntaxErrorAfterItsParenthesis) {
  for (const char* name : kolt::BuiltinTable::kNames) {
    Compilation called(std::string(name) + "(1) }\r\n");
    // The handler is replaced for each name in turn, which makes the outcome independent of what
    // the real built-in does with its arguments.
    ASSERT_TRUE(called.Builtins().SetHandler(name, ParseUnavailable));
    EXPECT_EQ(ErrorOf([&] { called.Parser().ParseExpression(); }).first, kolt::kErrorSyntax)
        << name;
    // Here the missing "(" must be noticed before the handler reaches its own syntax error, so the
    // two cases tell the order of the checks apart.
    Compilation assigned(std::string(name) + " = 1 }\r\n");
    ASSERT_TRUE(assigned.Builtins().SetHandler(name, ParseUnavailable));
    EXPECT_EQ(ErrorOf([&] { assigned.Parser().ParseExpression(); }).first,
              kolt::kErrorCharacterExpected)
        << name;
  }
}

TEST(Parser, UnknownIdentifierNamesTheIdentifier) {
  // The name z is being assigned and may be new, whereas w is read and has to exist already.
  Compilation compilation("z = w }\r\n");
  try {
    compilation.Parser().ParseExpression();
    FAIL() << "no error";
  } catch (const CompileFailure& failure) {
    EXPECT_STREQ(failure.what(), "Unknown identifier \"w\" at line 1");
  }
}

TEST(Parser, BinaryOperatorsGroupToTheRight) {
  Compilation compilation("{ forward f forward g forward h\r\n s = f - g + h\r\n }\r\n");
  compilation.Parser().ParseProgram();
  // f - (g + h) = Sum(f, Product(Sum(g, h), -1.0))
  auto* outer = dynamic_cast<kolt::SumNode*>(compilation.Bound("s"));
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(outer->operands.size(), 2u);
  EXPECT_EQ(outer->operands[0], compilation.Bound("f"));
  // The subtraction is stored as an addition of the right side times -1.0, which is -32768 units.
  // Grouping to the left would put g alone under the product instead of the sum g + h.
  auto* negated = dynamic_cast<kolt::ProductNode*>(outer->operands[1]);
  ASSERT_NE(negated, nullptr);
  ASSERT_TRUE(kolt::IsConstantNode(negated->right));
  EXPECT_EQ(negated->right->value, -32768);
  auto* inner = dynamic_cast<kolt::SumNode*>(negated->left);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->operands[0], compilation.Bound("g"));
  EXPECT_EQ(inner->operands[1], compilation.Bound("h"));
}

TEST(Parser, IdentityOperandsAndDivisionByAConstant) {
  Compilation compilation("{ forward f\r\n a = f * 1 b = 0 + f c = f / 3 d = f * 0 }\r\n");
  compilation.Parser().ParseProgram();
  SignalNode* f = compilation.Bound("f");
  // Multiplying by 1 and adding 0 must give back the very node of f, not a new node of equal
  // value.
  EXPECT_EQ(compilation.Bound("a"), f);
  EXPECT_EQ(compilation.Bound("b"), f);
  auto* c = dynamic_cast<kolt::ProductNode*>(compilation.Bound("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->left, f);
  ASSERT_TRUE(kolt::IsConstantNode(c->right));
  // Division by a constant becomes a product with its reciprocal: 32768 * 32768 / 98304, cut off
  // to 10922.
  EXPECT_EQ(c->right->value, 10922);
  EXPECT_NE(dynamic_cast<kolt::ProductNode*>(compilation.Bound("d")), nullptr)
      << "a constant 0 factor is not folded away";
}

TEST(Parser, StatementsNeedNoSeparatorAndMayHaveMany) {
  Compilation compilation("{ a = 2 b = a * 3;;; c = b; }\r\n");
  compilation.Parser().ParseProgram();
  ASSERT_TRUE(kolt::IsConstantNode(compilation.Bound("b")));
  EXPECT_EQ(compilation.Bound("b")->value, 6 * 32768);
  EXPECT_EQ(compilation.Bound("c")->value, 6 * 32768);
  // Folding a * 3 has to make a node of its own; if it reused the node of a, the name a would
  // change from 2 to 6.
  EXPECT_NE(compilation.Bound("a"), compilation.Bound("b"));
}

TEST(Parser, NothingAfterTheClosingBraceIsRead) {
  Compilation compilation("{ a = 1 } )))\r\n");
  compilation.Parser().ParseProgram();
  // The next character is the blank right after the brace, so the parser did not look ahead beyond
  // it and the stray parentheses cause no error.
  EXPECT_EQ(compilation.Scanner().ReadChar(), ' ');
}

// A whole program with the code and line it must fail with; what is a label for the test output.
struct ProgramErrorCase {
  const char* what;
  const char* program;
  int code;
  int line;
};

void PrintTo(const ProgramErrorCase& c, std::ostream* out) {
  *out << c.what;
}

class ProgramErrors : public testing::TestWithParam<ProgramErrorCase> {};

TEST_P(ProgramErrors, ReportTheirCodeAndLine) {
  Compilation compilation(GetParam().program);
  const auto [code, line] = ErrorOf([&] { compilation.Parser().ParseProgram(); });
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramErrors,
    testing::Values(
        ProgramErrorCase{"an empty program", "{ }\r\n", 6, 1},
        ProgramErrorCase{"an empty file", "", 3, 1},
        ProgramErrorCase{"no opening brace", "a = 1\r\n", 3, 1},
        // The line feed of the last line has been read when the end is found.
        ProgramErrorCase{"no closing brace", "{\r\na = 1\r\nb = 2\r\n", 6, 4},
        ProgramErrorCase{"no operand between statements", "{ a = 1\r\n ) }\r\n", 6, 2},
        ProgramErrorCase{"a name used before its value", "{ a = b c = 1\r\n}\r\n", 22, 1},
        ProgramErrorCase{"a name bound to no value",
                         "{ a = outfile(\"o.raw\", 8000, 1, 1, 0)\r\n b = a }\r\n", 22, 2},
        ProgramErrorCase{"a built-in called without its parenthesis", "{\r\na = outfile\r\n}\r\n",
                         3, 3}));

// An assignment is itself an expression with the assigned value, so "y = x = 2" gives x its value
// first and hands it on to y; 65536 units are 2.0.
TEST(Parser, ChainedAssignmentsBindEveryNameToTheValue) {
  Compilation compilation("{ y = x = 2 }\r\n");
  compilation.Parser().ParseProgram();
  ASSERT_TRUE(kolt::IsConstantNode(compilation.Bound("x")));
  ASSERT_TRUE(kolt::IsConstantNode(compilation.Bound("y")));
  EXPECT_EQ(compilation.Bound("x")->value, 65536);
  EXPECT_EQ(compilation.Bound("y")->value, 65536);
}

// An assignment's value may be used and folded away, and a forward name may be given a
// constant: neither may leave the identifier table or the forward node pointing at a node that
// CheckForwards or folding disposed of.
TEST(Parser, AssignedConstantsStayValidThroughFoldingAndCheckForwards) {
  // Here u uses y before it has a value and so holds the forward node; z folds the value of an
  // assignment to 2 + 3 = 5 while x must stay 2 for w.
  Compilation compilation(
      "{ forward y\r\n u = y * 0.5\r\n z = (x = 2) + 3\r\n w = x\r\n y = 0.25 }\r\n");
  compilation.Parser().ParseProgram();
  // These values are read before CheckForwards runs, since that call disposes of the constants
  // bound to names.
  EXPECT_EQ(compilation.Bound("z")->value, 5 * 32768);
  EXPECT_EQ(compilation.Bound("w")->value, 2 * 32768);
  auto* product = dynamic_cast<kolt::ProductNode*>(compilation.Bound("u"));
  ASSERT_NE(product, nullptr);
  auto* forward = dynamic_cast<kolt::ForwardNode*>(product->left);
  ASSERT_NE(forward, nullptr);
  kolt::CheckForwards(compilation.Identifiers(), compilation.Code());
  ASSERT_NE(forward->target, nullptr);
  // Searches the owned nodes by address, which detects a disposed target without reading through
  // the pointer.
  bool targetAlive = false;
  for (const auto& node : compilation.Code().Nodes()) targetAlive |= node.get() == forward->target;
  EXPECT_TRUE(targetAlive);
  EXPECT_EQ(forward->target->value, 8192);
  // Two constants may remain, the 0.25 behind the forward node and the 0.5 in the product; those
  // of x, z and w have to be gone.
  int otherConstants = 0;
  for (const auto& node : compilation.Code().Nodes()) {
    const bool operand = node.get() == forward->target || node.get() == product->right;
    if (kolt::IsConstantNode(node.get()) && !operand) ++otherConstants;
  }
  EXPECT_EQ(otherConstants, 0) << "the constants bound to names are disposed of";
}

TEST(Parser, CheckForwardsReportsOnlyForwardsThatStayUnbound) {
  Compilation bound("{ forward y\r\n z = y\r\n y = 0.5 }\r\n");
  bound.Parser().ParseProgram();
  EXPECT_NO_THROW(kolt::CheckForwards(bound.Identifiers(), bound.Code()));

  Compilation unbound("{ forward y\r\n z = y\r\n}\r\n");
  unbound.Parser().ParseProgram();
  try {
    kolt::CheckForwards(unbound.Identifiers(), unbound.Code());
    FAIL() << "no error";
  } catch (const CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), kolt::kErrorUnresolvedForward);
    EXPECT_STREQ(failure.what(), "Unresolved forward reference \"y\" at line 3");
  }
}

TEST(Parser, ShowsTheLineOfEveryStatementAsProgress) {
  Compilation compilation("{ a = 1\r\n b = 2 c = 3\r\n\r\n d = 4 }\r\n");
  compilation.Parser().ParseProgram();
  EXPECT_EQ(compilation.ProgressOutput(), "    1\r    2\r    4\r");
}

// The text is a std::string because Repeated builds it at run time; code 0 means that it must
// parse.
struct NestingCase {
  const char* what;
  std::string text;
  int code;
};

void PrintTo(const NestingCase& c, std::ostream* out) {
  *out << c.what;
}

std::string Repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

class Nesting : public testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, IsBoundedWithoutExhaustingTheStack) {
  Compilation compilation(GetParam().text + "\r\n");
  const auto [code, line] = ErrorOf([&] { compilation.Parser().ParseExpression(); });
  EXPECT_EQ(code, GetParam().code);
}

// The limit applies to nesting, not to length: 300 parentheses pass and 5000 nested calls or
// assignments are refused, while 100000 terms, factors or signs must still parse. Since operators
// group to the right, a parser that recursed once per operator would fail the long sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    testing::Values(
        NestingCase{"300 parentheses", Repeated("(", 300) + "1" + Repeated(")", 300), 0},
        NestingCase{"100000 parentheses", Repeated("(", 100000), kolt::Parser::kProgramTooComplex},
        NestingCase{"abs in abs", Repeated("abs(", 5000) + "1", kolt::Parser::kProgramTooComplex},
        NestingCase{"chained assignments", Repeated("a = ", 5000) + "1",
                    kolt::Parser::kProgramTooComplex},
        NestingCase{"a long sum", "1" + Repeated(" + 1", 100000), 0},
        NestingCase{"a long product", "1" + Repeated(" * 1", 100000), 0},
        NestingCase{"many signs", Repeated("-", 100000) + "1", 0}));

}  // namespace
