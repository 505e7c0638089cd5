/*
 * Parses short programs through a Compilation and inspects what the builtins leave behind: the
 * nodes bound to names, the settings, the output files and the error codes. ParseProgram has to
 * run before Bound, Outputs or Code are asked, as the parse fills them. Each dynamic_cast checks
 * the type of a node and opens its fields, so a null result is asserted before the fields are
 * read. The name table is tested alone, without a program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "compilation.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/selection_nodes.h"
#include "kolt/graph/value_nodes.h"

namespace {

using testing_support::Compilation;

// Returns 0 when the action completes. Only CompileFailure is turned into a code; another
// exception escapes and fails the test.
template <typename Action>
int ErrorCode(Action action) {
  try {
    action();
  } catch (const kolt::CompileFailure& failure) {
    return failure.Code();
  }
  return 0;
}

TEST(BuiltinTable, HoldsTheNineteenNamesInNameOrderWithAHandlerEach) {
  const kolt::BuiltinTable table;
  ASSERT_EQ(table.Count(), 19u);
  // One side is made a std::string so that text is compared; two const char* would be ordered by
  // address.
  EXPECT_TRUE(std::is_sorted(kolt::BuiltinTable::kNames.begin(), kolt::BuiltinTable::kNames.end(),
                             [](const char* a, const char* b) { return std::string(a) < b; }));
  for (std::size_t i = 0; i < kolt::BuiltinTable::kBuiltinCount; ++i) {
    EXPECT_EQ(table.At(i).name, kolt::BuiltinTable::kNames[i]);
    EXPECT_EQ(table.Position(kolt::BuiltinTable::kNames[i]), i);
    EXPECT_NE(table.Handler(i), nullptr) << kolt::BuiltinTable::kNames[i];
  }
  // The lookup is exact and sensitive to case: neither a beginning ("ab") nor a longer word
  // ("abss") matches. An unknown name gives kBuiltinCount, one past the last position.
  for (const char* other : {"Abs", "ab", "abss", "", "wavegen2", "Outfile"}) {
    EXPECT_EQ(table.Position(other), kolt::BuiltinTable::kBuiltinCount) << other;
  }
}

TEST(ValueBuiltins, MakeTheirNodesFromTheirArguments) {
  Compilation compilation(
      "{ forward x\r\n"
      " a = abs(x)\r\n"
      " c = comp(x > 0.5, x, -x)\r\n"
      " d0 = delta d1 = delta(440)\r\n"
      " p1 = pitch(8000) p2 = pitch(8000, 261)\r\n"
      " s = sec(0.5) }\r\n");
  compilation.Parser().ParseProgram();
  // The placeholder made by forward. The checks below compare pointers, so the builtins must refer
  // to this very node and not to a copy.
  kolt::SignalNode* x = compilation.Bound("x");

  auto* a = dynamic_cast<kolt::AbsNode*>(compilation.Bound("a"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->input, x);
  EXPECT_FALSE(a->negate);

  auto* c = dynamic_cast<kolt::CompareNode*>(compilation.Bound("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->a, x);
  // Constants carry 15 fraction bits: 0.5 * 32768 = 16384.
  EXPECT_EQ(c->b->value, 16384);
  EXPECT_EQ(c->ifGreater, x);
  // The parser expresses -x as a product, so this argument is a node of its own and not x.
  EXPECT_EQ(c->otherwise->Kind(), kolt::NodeKind::Product);

  auto* d0 = dynamic_cast<kolt::DeltaNode*>(compilation.Bound("d0"));
  auto* d1 = dynamic_cast<kolt::DeltaNode*>(compilation.Bound("d1"));
  ASSERT_NE(d0, nullptr);
  ASSERT_NE(d1, nullptr);
  // delta may stand without parentheses and then has the frequency 0.
  EXPECT_EQ(d0->frequency, 0.0f);
  EXPECT_EQ(d1->frequency, 440.0f);

  auto* p1 = dynamic_cast<kolt::PitchNode*>(compilation.Bound("p1"));
  auto* p2 = dynamic_cast<kolt::PitchNode*>(compilation.Bound("p2"));
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  // Without a second argument the note is 1, so the ratio equals the rate.
  EXPECT_EQ(p1->note, 1.0f);
  EXPECT_EQ(p1->ratio, 8000.0f);
  EXPECT_EQ(p2->note, 261.0f);
  EXPECT_FLOAT_EQ(p2->ratio, 8000.0f / 261.0f);

  auto* s = dynamic_cast<kolt::SecondsNode*>(compilation.Bound("s"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->seconds, 0.5f);
}

// The rate and the base note keep their fractions (TANVEX writes bases such as 130.8128);
// integers read exactly as they always did, and a negative argument keeps its integer reading.
TEST(ValueBuiltins, PitchReadsItsArgumentsWithTheirFractions) {
  // The expected notes are the decimals rounded to 15 fraction bits: 130.8128 * 32768 = 4286473.8,
  // hence 4286474. For pitch(-1) the argument is -32768 in that format; its 32 bits read as
  // unsigned and shifted right by 15 give 131071.
  struct Case {
    const char* call;
    float note;
    float ratio;
  } cases[] = {
      {"pitch(8000, 130.8128)", 4286474 / 32768.0f, 8000.0f / (4286474 / 32768.0f)},
      {"pitch(8475.5)", 1.0f, 8475.5f},
      {"pitch(16000, 65.4064)", 2143237 / 32768.0f, 16000.0f / (2143237 / 32768.0f)},
      {"pitch(44100, 2)", 2.0f, 22050.0f},
      {"pitch(-1)", 1.0f, 131071.0f},
  };
  for (const Case& c : cases) {
    Compilation compilation(std::string("{ p = ") + c.call + " }\r\n");
    compilation.Parser().ParseProgram();
    auto* p = dynamic_cast<kolt::PitchNode*>(compilation.Bound("p"));
    ASSERT_NE(p, nullptr) << c.call;
    EXPECT_EQ(p->note, c.note) << c.call;
    EXPECT_FLOAT_EQ(p->ratio, c.ratio) << c.call;
  }
}

TEST(ValueBuiltins, ForwardReplacesAnEarlierBindingOfItsName) {
  // The first forward replaces the constant 1, z takes that placeholder, and the second forward
  // binds y to a fresh one. z keeps the node it was given, so the two differ. Names may also begin
  // with "@" or "_".
  Compilation compilation("{ y = 1 forward y z = y forward y forward @w forward _v }\r\n");
  compilation.Parser().ParseProgram();
  kolt::SignalNode* second = compilation.Bound("y");
  ASSERT_NE(dynamic_cast<kolt::ForwardNode*>(second), nullptr);
  ASSERT_NE(dynamic_cast<kolt::ForwardNode*>(compilation.Bound("z")), nullptr);
  EXPECT_NE(compilation.Bound("z"), second) << "the second forward is a new placeholder";
  EXPECT_NE(dynamic_cast<kolt::ForwardNode*>(compilation.Bound("@w")), nullptr);
  EXPECT_NE(dynamic_cast<kolt::ForwardNode*>(compilation.Bound("_v")), nullptr);
}

TEST(Outfile, CreatesItsFileAndOutputNode) {
  Compilation compilation("{ outfile(\"o.raw\", 8000, 1, 2, 0.5, -0.5) }\r\n");
  // Read before the parse, to show that outfile is what switches the setting off.
  EXPECT_TRUE(compilation.Settings().AdaptiveQuality);
  compilation.Parser().ParseProgram();
  EXPECT_EQ(compilation.Settings().SampleRate, 8000.0);
  EXPECT_FALSE(compilation.Settings().AdaptiveQuality);
  EXPECT_TRUE(std::filesystem::exists(compilation.Dir().File("o.raw")));
  ASSERT_EQ(compilation.Outputs().Count(), 1u);
  EXPECT_EQ(compilation.Outputs().At(0).Path(), compilation.Dir().File("o.raw"));
  kolt::OutFileNode* output = nullptr;
  for (const auto& node : compilation.Code().Nodes()) {
    if (auto* found = dynamic_cast<kolt::OutFileNode*>(node.get())) output = found;
  }
  ASSERT_NE(output, nullptr);
  // The third argument is the width; the fourth, 2, says how many signals follow.
  EXPECT_EQ(output->width, 1);
  ASSERT_EQ(output->inputs.size(), 2u);
  EXPECT_EQ(output->inputs[0]->value, 16384);
  EXPECT_EQ(output->inputs[1]->value, -16384);
}

struct OutfileErrorCase {
  const char* arguments;
  int error;
};

void PrintTo(const OutfileErrorCase& c, std::ostream* out) {
  *out << c.arguments;
}

class OutfileErrors : public testing::TestWithParam<OutfileErrorCase> {};

// The file name is the first argument, yet the errors in later arguments must surface before the
// file is created.
TEST_P(OutfileErrors, CreateNoFile) {
  Compilation compilation(std::string("{ outfile") + GetParam().arguments + " }\r\n");
  EXPECT_EQ(ErrorCode([&] { compilation.Parser().ParseProgram(); }), GetParam().error);
  EXPECT_FALSE(std::filesystem::exists(compilation.Dir().File("o.raw")));
}

// The count decides what must follow the signals: with 2 announced and one given, ")" stands where
// "," is expected; with 1 announced and two given it is the reverse. A width of 0 and a count of 3
// are out of range. delta is no constant and cannot be the rate, and a nested outfile cannot serve
// as a signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutfileErrors,
    testing::Values(
        OutfileErrorCase{"(\"o.raw\", 8000, 2, 2, 0.5)", kolt::kErrorCharacterExpected},
        OutfileErrorCase{"(\"o.raw\", 8000, 2, 1, 0.5, 0.5)", kolt::kErrorCharacterExpected},
        OutfileErrorCase{"(\"o.raw\", 8000, 0, 1, 0)", kolt::kErrorRange},
        OutfileErrorCase{"(\"o.raw\", 8000, 2, 3, 0, 0, 0)", kolt::kErrorRange},
        OutfileErrorCase{"(\"o.raw\", delta, 2, 1, 0)", kolt::kErrorConstantExpected},
        OutfileErrorCase{"(\"o.raw\" 8000, 2, 1, 0)", kolt::kErrorCharacterExpected},
        OutfileErrorCase{"(\"o.raw\", 8000, 2, 1, outfile(\"p.raw\", 1, 1, 1, 0))",
                         kolt::kErrorInvalidReference},
        OutfileErrorCase{"(\"missing/o.raw\", 8000, 2, 1, 0)", kolt::kErrorCouldNotCreateFile}));

}  // namespace
