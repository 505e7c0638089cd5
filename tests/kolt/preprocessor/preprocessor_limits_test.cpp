/*
 * Checks that preprocessing ends with an error when a program expands too far or nests too deep,
 * and that legitimate work is not cut off. The limits on output and idle work are lowered through
 * runner.options before Run, which keeps the tests quick, while the nesting limit is tried at its
 * fixed value and one above. The last test calls Preprocess directly with its own streams, because
 * it needs an output that refuses data.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/buffered_stream.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "tests/kolt/preprocessor/preprocessor_runner.h"

namespace {

using preprocessor_testing::Repeated;
using preprocessor_testing::Runner;

TEST(PreprocessorLimits, OutputStopsAtItsLimitWithWhatFitsWritten) {
  EXPECT_EQ(kolt::PreprocessorOptions{}.maximumOutputSize, 256u << 20);
  Runner runner;
  runner.options.maximumOutputSize = 100;
  const auto outcome = runner.Run("#repeat $7FFFFFFF\nabcd\n#enddef\n");
  ASSERT_TRUE(outcome.message.has_value());
  EXPECT_EQ(*outcome.message, "Output too large");
  EXPECT_EQ(outcome.line, 3);
  // 16 whole lines of 6 bytes, then the text of the 17th fits and its line end does not.
  EXPECT_EQ(outcome.output, Repeated("abcd\r\n", 16) + "abcd");
}

struct IdleCase {
  const char* name;
  std::string source;
  std::int32_t line;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
  *os << c.name;
}

class PreprocessorIdleWork : public testing::TestWithParam<IdleCase> {};

// Expansions that write nothing are bounded by the work budget instead of the output limit.
TEST_P(PreprocessorIdleWork, EndsWithExpansionTooLarge) {
  Runner runner;
  runner.options.maximumIdleWork = 5000;
  const auto outcome = runner.Run(GetParam().source);
  ASSERT_TRUE(outcome.message.has_value()) << outcome.output.size() << " bytes written";
  EXPECT_EQ(*outcome.message, "Expansion too large");
  EXPECT_EQ(outcome.line, GetParam().line);
}

std::string DoublingBlockMacros(int levels) {
  std::string source = "#define B0\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string previous = "B" + std::to_string(i - 1);
    source += "#defblock B" + std::to_string(i) + "\n" + previous + "\n" + previous + "\n#enddef\n";
  }
  return source + "B" + std::to_string(levels) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runaway, PreprocessorIdleWork,
    testing::Values(
        IdleCase{"HugeRepeatOfDefinitions", "#repeat $7FFFFFFF\n#define A 1\n#enddef\n", 3},
        IdleCase{"HugeRepeatOfNothing", "x\n#repeat $7FFFFFFF\n#enddef\n", 3},
        IdleCase{"HugeRepeatOfAnEmptyMacro", "#define E\n#repeat 2147483647\nE\n#enddef\n", 4},
        IdleCase{"BlockMacrosDoublingForty", DoublingBlockMacros(40), 162}));

TEST(PreprocessorLimits, WorkThatWritesIsNotCutByTheWorkBudget) {
  Runner runner;
  // The 5000 passes far exceed this budget of 100, so passes that write output must not add up
  // against it.
  runner.options.maximumIdleWork = 100;
  const auto outcome = runner.Run("#define X x\n#repeat 5000\nX = X + 1;\n#enddef\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, Repeated("x = x + 1;\r\n", 5000));
}

std::string NestedSections(int depth) {
  return Repeated("#ifdef A\n", depth) + "inside\n" + Repeated("#endif\n", depth);
}

std::string NestedRepeats(int depth) {
  return Repeated("#repeat 1\n", depth) + "inside\n" + Repeated("#enddef\n", depth);
}

TEST(PreprocessorLimits, DirectivesNestTwoHundredFiftySixDeep) {
  // Both functions have the same type, so the list holds function pointers. A has to be defined
  // for the sections to be entered, as skipped ones have no depth limit. The Runner can be used
  // twice because Run starts with a new define table and a new main.qno.
  for (const auto& nest : {NestedSections, NestedRepeats}) {
    Runner runner;
    runner.commandLine = {{"A", ""}};
    const auto allowed = runner.Run(nest(256));
    EXPECT_FALSE(allowed.message.has_value()) << allowed.what;
    EXPECT_EQ(allowed.output, "inside\r\n");
    const auto refused = runner.Run(nest(257));
    ASSERT_TRUE(refused.message.has_value());
    EXPECT_EQ(*refused.message, "Directive nesting too deep");
  }
}

TEST(PreprocessorLimits, SkippedSectionsNestWithoutLimit) {
  Runner runner;
  // A is not defined here, so the outermost section is skipped and the 4999 inside it only have to
  // be matched with their #endif.
  const auto outcome = runner.Run(NestedSections(5000) + "after\n");
  ASSERT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, "after\r\n");
}

// A write failure of KOLT.I ends preprocessing at once, without a message; the stream's status
// shows it. The missing include file at the end would fail if processing went on.
TEST(PreprocessorLimits, WriteFailureStopsSilently) {
  // On Linux /dev/full opens normally and fails each write with "no space left", so the stream is
  // fine until data reaches the device.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  testing_support::ScratchDir scratch;
  // The repeat comes to 21000 bytes, 19 characters and a CRLF a thousand times, all due before the
  // #include.
  const std::string source = scratch.Write(
      "main.qno", "#repeat 1000\nsome text on a line\n#enddef\n#include missing.qno\n");
  common::BufferedStream in(source, common::BufferedStream::Mode::Read, 2048);
  common::BufferedStream out("/dev/full", common::BufferedStream::Mode::Create, 2048);
  ASSERT_TRUE(out.Ok());
  kolt::DefineTable defines;
  testing_support::CapturedConsole console(false);
  EXPECT_NO_THROW(kolt::Preprocess(in, out, defines, scratch.Path().string(), console.Console()));
  EXPECT_FALSE(out.Ok());
  EXPECT_EQ(console.Output(), "");
}

}  // namespace
