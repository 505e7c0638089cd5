/*
 * Runs the preprocessor over short sources and compares what it writes byte by byte. Two
 * parameterized tests carry the cases: one for sources that must succeed, one for sources that
 * must stop with a given message and line. Each case goes through a fresh Runner, which gets the
 * command line definitions before Run; the outcome holds the output and, after an error, its
 * message, line and full text. The tables below are therefore the specification of the dialect,
 * odd results included. A last test generates macro chains to find the exact nesting limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/kolt/preprocessor/preprocessor_runner.h"

namespace {

using namespace std::string_literals;
using preprocessor_testing::Repeated;
using preprocessor_testing::Runner;
using Definitions = std::vector<std::pair<std::string, std::string>>;

// Source and expected output are std::string rather than char pointers, because some cases contain
// NUL bytes, written with the s suffix so that the literal is not cut at the first one, and others
// are built at run time.
struct GoldenCase {
  const char* name;
  std::string source;
  std::string expected;  // the bytes of KOLT.I
  // A vector of pairs keeps the order and allows a name twice, which a map would not: {A,1}
  // followed by {A,2} must give 2.
  Definitions commandLine = {};
};

// GoogleTest finds this overload through the type's namespace and prints the case name. The suites
// pass no name generator, so the tests themselves are only numbered.
void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class PreprocessorGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(PreprocessorGolden, WritesExactlyTheseBytes) {
  const GoldenCase& c = GetParam();
  Runner runner;
  runner.commandLine = c.commandLine;
  const auto outcome = runner.Run(c.source);
  // Not fatal, so that after an unexpected error the output is still compared and shown.
  EXPECT_FALSE(outcome.message.has_value()) << outcome.what;
  EXPECT_EQ(outcome.output, c.expected);
}

// The longest line accepted; 255 characters are an error in the failure cases. Leading blanks
// don't count, since this text still passes with two spaces and a tab before it.
const std::string k254(254, 'a');

INSTANTIATE_TEST_SUITE_P(
    LinePipeline, PreprocessorGolden,
    testing::Values(
        GoldenCase{"EmptySource", "", ""},
        GoldenCase{"OnlyBlanksAndComments", "\n  \n// note\n/* a\n b */\n\t\r\n   // x\n", ""},
        GoldenCase{"LeadingBlanksGoTrailingBlanksStay", "   \t a = 1;  \n", "a = 1;  \r\n"},
        GoldenCase{"EveryLineEndBecomesCrLf", "a\rb\r\nc\n\n\nd", "a\r\nb\r\nc\r\nd\r\n"},
        GoldenCase{"NulEndsALine", "a\0b\n\0\0c"s, "a\r\nb\r\nc\r\n"},
        GoldenCase{"BinaryBytesPassThrough", "\x01\xff\x7f \x80\n"s, "\x01\xff\x7f \x80\r\n"s},
        GoldenCase{"LineOf254CharactersAfterItsBlanks", "  \t" + k254 + "\n", k254 + "\r\n"},
        GoldenCase{"BlockCommentInsideALine", "a/* x */b\n", "ab\r\n"},
        GoldenCase{"SeveralBlockComments", "a/*1*/b/*2*/c /**/d\n", "abc d\r\n"},
        GoldenCase{"CommentAcrossLinesJoinsTheTexts", "x = 1 /* start\nmiddle\nend */ + 2;\ny\n",
                   "x = 1  + 2;\r\ny\r\n"},
        GoldenCase{"LineCommentCutsInsideQuotes", "s = \"http://x\";\n", "s = \"http:\r\n"},
        GoldenCase{"BlockCommentBehindLineCommentStillOpens", "a // b /* c\nd */ e\n", "a \r\n"},
        GoldenCase{"ClosingMarkerWithoutCommentIsText", "a */ b\n", "a */ b\r\n"},
        GoldenCase{"SlashStarSlashDoesNotClose", "a /*/ b */ c\n", "a  c\r\n"},
        GoldenCase{"JoinedTextCanOpenANewComment", "a//*x\n*/*b\nc*/d\n", "ad\r\n"},
        GoldenCase{"CommentInFrontOfHashMakesText", "/* c */ #define X 1\nX\n",
                   " #define X 1\r\nX\r\n"}));

// Repeat bodies are processed anew on each pass: with N first 0 and redefined as 1 inside the
// body, three passes write 0, 1, 1. Counts may be hexadecimal, so $10 gives 16 passes, while
// $FFFFFFFF is negative and the body is read but not run. A skipped section tracks the nesting of
// inner conditionals, #if among them, so that an inner #else or #endif does not act on the outer
// section. At the outer level each #else flips again: with A undefined, 1 is skipped, 2 written
// and 3 skipped.
INSTANTIATE_TEST_SUITE_P(
    Directives, PreprocessorGolden,
    testing::Values(
        GoldenCase{"BlankAfterHashDoesNothing", "# define X 1\nX\n", "X\r\n"},
        GoldenCase{"HashAloneDoesNothing", "#\n#\t\na\n", "a\r\n"},
        GoldenCase{"PragmaIsIgnored", "#pragma once whatever\na\n", "a\r\n"},
        GoldenCase{"IncludeWithoutNameDoesNothing", "#include\n#include   \na\n", "a\r\n"},
        GoldenCase{"TabSeparatesTheWord", "#define\tN\t 5\nN\n", "5\r\n"},
        GoldenCase{"RepeatThreeTimes", "#repeat 3\nx\n#enddef\n", "x\r\nx\r\nx\r\n"},
        GoldenCase{"RepeatHexadecimalCount", "#repeat $10\na\n#enddef\n", Repeated("a\r\n", 16)},
        GoldenCase{"RepeatSignedCount", "#repeat +2\na\n#enddef\n", "a\r\na\r\n"},
        GoldenCase{"RepeatZeroReadsItsBody", "#repeat 0\nx\n#enddef\ny\n", "y\r\n"},
        GoldenCase{"RepeatNegativeReadsItsBody", "#repeat -2\nx\n#enddef\ny\n", "y\r\n"},
        GoldenCase{"RepeatHexadecimalAllOnesIsNegative", "#repeat $FFFFFFFF\nx\n#enddef\n", ""},
        GoldenCase{"RepeatPassesSeeDefinitionsAfresh",
                   "#define N 0\n#repeat 3\nN\n#define N 1\n#enddef\nN\n", "0\r\n1\r\n1\r\n1\r\n"},
        GoldenCase{"NestedRepeatRunsOnEveryPass", "#repeat 2\na\n#repeat 2\nb\n#enddef\n#enddef\n",
                   "a\r\nb\r\nb\r\na\r\nb\r\nb\r\n"},
        GoldenCase{"EmptyBodyLinesProduceNothing", "#repeat 2\n// gone\nx /* */\n#enddef\n",
                   "x \r\nx \r\n"},
        GoldenCase{"IfdefTakesItsSection", "#define A\n#ifdef A\nyes\n#else\nno\n#endif\n",
                   "yes\r\n"},
        GoldenCase{"IfdefTakesTheElse", "#ifdef A\nyes\n#else\nno\n#endif\n", "no\r\n"},
        GoldenCase{"IfndefTakesItsSection", "#ifndef A\nyes\n#else\nno\n#endif\n", "yes\r\n"},
        GoldenCase{"IfdefOfCommandLineName",
                   "#ifdef DEBUG\non\n#endif\n[DEBUG]\n",
                   "on\r\n[]\r\n",
                   {{"DEBUG", ""}}},
        GoldenCase{"NestedSectionInTakenOne",
                   "#ifdef A\n#ifdef B\nb\n#else\nnot b\n#endif\na\n#endif\n",
                   "not b\r\na\r\n",
                   {{"A", ""}}},
        GoldenCase{"NestedElseDoesNotSwitchTheOuterSection",
                   "#ifdef A\n#ifdef B\nb\n#else\nnot b\n#endif\na\n#else\nnot a\n#endif\n",
                   "not a\r\n",
                   {{"B", ""}}},
        GoldenCase{"EveryElseAtDepthOneInverts", "#ifdef A\n1\n#else\n2\n#else\n3\n#endif\n",
                   "2\r\n"},
        GoldenCase{"IfLineCountsInASkippedSection", "#ifdef A\n#if 1\nx\n#endif\ny\n#endif\nz\n",
                   "z\r\n"},
        GoldenCase{"EndifPrefixEndsTheSection", "#define A\n#ifdef A\nx\n#endifX\ny\n",
                   "x\r\ny\r\n"},
        GoldenCase{"NameTestIgnoresTheRest", "#define A\n#ifdef A and more\nx\n#endif\n", "x\r\n"},
        GoldenCase{"ConditionalInsideRepeat",
                   "#repeat 2\n#ifdef A\nsecond\n#else\nfirst\n#define A\n#endif\n#enddef\n",
                   "first\r\nsecond\r\n"}));

// Arguments become ordinary definitions that outlive the use: after f(3), a line with just "a"
// writes 3. For f(f) this replaces the macro itself, yet the running use finishes with its old
// value, giving 2+2 and then 2. Argument reading follows the parameter list, not the parentheses:
// f(1,2) with one parameter leaves "2)" as text, and f(1) x) with two takes x as the second. In
// "#define f(a)a" the text after the list joins the name, so fa(1) has an empty value and writes
// nothing, but binds a to 1.
INSTANTIATE_TEST_SUITE_P(
    Macros, PreprocessorGolden,
    testing::Values(
        GoldenCase{"SimpleMacroEndsItsLine", "#define N 5\na = N\nb\n", "a = 5\r\nb\r\n"},
        GoldenCase{"LongerWordIsNotTheMacro", "#define x1 one\nx10 x1\n", "x10 one\r\n"},
        GoldenCase{"LongerNameIsExpanded", "#define x1 one\n#define x10 ten\nx10\n", "ten\r\n"},
        GoldenCase{"IdentifierStartsBehindADigit", "#define x y\n2x 1x1\n", "2y 1x1\r\n"},
        GoldenCase{"QuotedTextIsNotExpanded", "#define x y\n\"x\" x \"a x\"x\n",
                   "\"x\" y \"a x\"y\r\n"},
        GoldenCase{"NothingBehindAnUnpairedQuote", "#define x y\nx \"x x\n", "y \"x x\r\n"},
        GoldenCase{"ValueKeepsTrailingBlanks", "#define N 5  \n[N]\n", "[5  ]\r\n"},
        GoldenCase{"ParametersAndValue", "#define f(x,y) x+y\nf(1,2)\n", "1+2\r\n"},
        GoldenCase{"BindingsStayAfterTheUse", "#define f(a) a*2\nf(3)\na\n", "3*2\r\n3\r\n"},
        GoldenCase{"NoParenthesesAreAdded", "#define sq(x) x*x\nsq(1+2)\n", "1+2*1+2\r\n"},
        GoldenCase{"ListAgainstTheValueJoinsTheName", "#define f(a)a\nfa(1)\na\nf\n", "1\r\nf\r\n"},
        GoldenCase{"ListAfterTheNameWithBlanks", "#define f (a) [a]\nf(1)\n", "[1]\r\n"},
        GoldenCase{"ExtraArgumentsStayInTheText", "#define f(a) [a]\nf(1,2)\n", "[1]2)\r\n"},
        GoldenCase{"MissingArgumentFoundBehindTheParenthesis", "#define f(a,b) a-b\nf(1) x)\n",
                   "1-x\r\n"},
        GoldenCase{"ArgumentsNestBrackets", "#define f(a,b) <a|b>\nf(g(1,2),x[3,4]) z\n",
                   "<g(1,2)|x[3,4]> z\r\n"},
        GoldenCase{"EmptyArgumentsAndBlanks", "#define f(a,b) <a|b>\nf( , x )\n", "<|x >\r\n"},
        GoldenCase{"QuotesHaveNoMeaningInArguments", "#define f(a) a\nf(\"x,y\")\n", "\"xy\")\r\n"},
        GoldenCase{"EmptyListMakesNoParameters", "#define g() 1\ng()\n", "1()\r\n"},
        GoldenCase{"CommaThenParenthesisEndsTheList", "#define f(a,) <a>\nf(1)\n", "<1>\r\n"},
        GoldenCase{"NonIdentifierNameIsOnlyTested", "#define x-y 1\n#ifdef x-y\nyes\n#endif\nx-y\n",
                   "yes\r\nx-y\r\n"},
        GoldenCase{"DefinitionInForceDuringTheUse", "#define f(f) f+f\nf(2)\nf\n", "2+2\r\n2\r\n"},
        GoldenCase{"RedefinitionReplaces", "#define A 1\n#define A 2\nA\n", "2\r\n"},
        GoldenCase{"UndefRemoves", "#define A 1\n#undef A trailing\nA\n#undef B\n", "A\r\n"},
        GoldenCase{"ValueIsExpandedAtUse", "#define A B\n#define B 1\nA\n#define B 2\nA\n",
                   "1\r\n2\r\n"},
        GoldenCase{"LineWithoutOutputAddsNoEmptyLine", "#define E\nE\nE E\nx\n", " \r\nx\r\n"},
        GoldenCase{"DirectiveArgumentsAreNotExpanded", "#define A B\n#ifdef A\nyes\n#endif\n",
                   "yes\r\n"},
        GoldenCase{"LaterCommandLineDefinitionWins", "A\n", "2\r\n", {{"A", "1"}, {"A", "2"}}},
        GoldenCase{"CommandLineValueIsNotParsed", "F\n", "(a+b)\r\n", {{"F", "(a+b)"}}},
        GoldenCase{"SourceRedefinesCommandLine", "#define A 3\nA\n", "3\r\n", {{"A", "1"}}},
        GoldenCase{"BlockMacroWithRepeatBody",
                   "#defblock B\n#repeat 2\nline\n#enddef\n#enddef\nB\nB\n",
                   Repeated("line\r\n", 4)},
        GoldenCase{"BlockMacroInsideALine", "#defblock B\nx\ny\n#enddef\na B c\n",
                   "a x\r\ny\r\n c\r\n"},
        GoldenCase{"BlockMacroAloneAddsNoLine", "#defblock B\nx\n#enddef\nB\ny\n", "x\r\ny\r\n"},
        GoldenCase{"BlockMacroWithParameters",
                   "#defblock out(v)\nwrite(v);\n#enddef\nout(1)\nout(2)\n",
                   "write(1);\r\nwrite(2);\r\n"},
        GoldenCase{"TextBehindTheBlockNameIsIgnored",
                   "#defblock B ignored text\nbody\n#enddef\nB\n", "body\r\n"},
        GoldenCase{"BlockMacroDefinesABlockMacro",
                   "#defblock O\n#defblock I\nin\n#enddef\nout\n#enddef\nO\nI\n", "out\r\nin\r\n"},
        GoldenCase{"BlockBodyRunsConditionals",
                   "#defblock B\n#ifdef A\nhas a\n#endif\n#enddef\nB\n#define A\nB\n", "has a\r\n"},
        GoldenCase{"BlockMacroRedefinedDuringItsUse",
                   "#defblock B\n#defblock B\nnew\n#enddef\nold\n#enddef\nB\nB\n",
                   "old\r\nnew\r\n"}));

struct FailureCase {
  const char* name;
  std::string source;
  std::string message;
  std::int32_t line;
  // Output written before the error stays in the file, even part of a line: "x " has no line end
  // because the macro after it failed.
  std::string writtenBefore = "";  // what KOLT.I holds after the error
  Definitions commandLine = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class PreprocessorFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(PreprocessorFailure, StopsWithThisMessageAndLine) {
  const FailureCase& c = GetParam();
  Runner runner;
  runner.commandLine = c.commandLine;
  const auto outcome = runner.Run(c.source);
  // Fatal, because the next line dereferences the message.
  ASSERT_TRUE(outcome.message.has_value()) << "no error; output: " << outcome.output;
  EXPECT_EQ(*outcome.message, c.message);
  EXPECT_EQ(outcome.line, c.line);
  // The full text wraps the bare message with a fixed prefix and the line number, so both forms
  // are checked.
  EXPECT_EQ(outcome.what,
            "Preprocessor error: " + c.message + " in line " + std::to_string(c.line));
  EXPECT_EQ(outcome.output, c.writtenBefore);
}

INSTANTIATE_TEST_SUITE_P(
    LinesAndDirectives, PreprocessorFailure,
    testing::Values(
        FailureCase{"LineOf255Characters", "ok\n  " + std::string(255, 'b') + "\n", "Line too long",
                    2, "ok\r\n"},
        FailureCase{"LongLineInsideAComment", "/*\n" + std::string(300, '*') + "\n*/\n",
                    "Line too long", 2},
        FailureCase{"JoinedLineTooLong",
                    std::string(200, 'a') + "/*\n*/" + std::string(55, 'b') + "\n", "Line too long",
                    2},
        FailureCase{"LineCounterPassesSixteenBits", Repeated("x\n\n", 40000) + "#bogus\n",
                    "Unknown preprocessor directive \"#bogus\"", 40001, Repeated("x\r\n", 40000)},
        FailureCase{"CommentNotClosed", "a\n/* open\nb\n\n", "Comment not closed", 3, "a\r\n"},
        FailureCase{"UnknownDirectiveCountsNonBlankLines", "\n   \n#foo bar\n",
                    "Unknown preprocessor directive \"#foo\"", 1},
        FailureCase{"DirectiveWordsAreCaseSensitive", "#Define X 1\n",
                    "Unknown preprocessor directive \"#Define\"", 1},
        FailureCase{"ElseOutsideASection", "a\n#else\n", "Unknown preprocessor directive \"#else\"",
                    2, "a\r\n"},
        FailureCase{"EndifOutsideASection", "#endif\n", "Unknown preprocessor directive \"#endif\"",
                    1},
        FailureCase{"IfInATakenSection", "#define A\n#ifdef A\n#if 1\n#endif\n#endif\n",
                    "Unknown preprocessor directive \"#if\"", 3},
        FailureCase{"UnmatchedEnddef", "#enddef\n", "Unmatched #enddef directive", 1},
        FailureCase{"EndifMissing", "#ifdef A\nx\n", "#endif directive missing", 2},
        FailureCase{"EndifMissingInATakenSection", "#ifndef A\nx\n", "#endif directive missing", 2,
                    "x\r\n"},
        FailureCase{"EnddefMissing", "#repeat 2\nx\n", "#enddef directive missing", 2},
        FailureCase{"NestedRepeatNeedsItsOwnEnddef", "#repeat 2\n#repeat 1\nx\n#enddef\n",
                    "#enddef directive missing", 4},
        FailureCase{"RepeatCountWithTrailingBlank", "#repeat 2 \nx\n#enddef\n",
                    "Expecting integer constant", 1},
        FailureCase{"RepeatCountWithComment", "#repeat 2 // twice\nx\n#enddef\n",
                    "Expecting integer constant", 1},
        FailureCase{"RepeatWithoutCount", "#repeat\nx\n#enddef\n", "Expecting integer constant", 1},
        FailureCase{"RepeatCountNotANumber", "#repeat 2x\n", "Expecting integer constant", 1},
        FailureCase{"RepeatCountTooLarge", "#repeat 2147483648\n", "Expecting integer constant", 1},
        FailureCase{"RepeatDollarWithoutDigits", "#repeat $\n", "Expecting integer constant", 1},
        FailureCase{"ErrorInAReplayReportsTheFileLine", "#repeat 2\nok\n#bogus\n#enddef\nx\n",
                    "Unknown preprocessor directive \"#bogus\"", 4, "ok\r\n"},
        FailureCase{"PrefixOfRepeatCountsInABody", "#repeat 1\n#repeatX\n#enddef\na\n#enddef\n",
                    "Unknown preprocessor directive \"#repeatX\"", 5},
        FailureCase{"EnddefMissingInABlockMacro", "#defblock B\n#ifdef A\n#endif\n",
                    "#enddef directive missing", 3},
        FailureCase{"EndifMissingInsideABlock", "#defblock B\n#ifdef A\n#enddef\nx\nB\n",
                    "#endif directive missing", 5, "x\r\n"},
        FailureCase{"IncludeNameIsNotExpanded", "#define INC x.qno\n#include INC\n",
                    "Could not open include file \"INC\"", 2},
        FailureCase{"QuotedIncludeNameKeepsItsQuotes", "#include \"none.qno\"\n",
                    "Could not open include file \"\"none.qno\"\"", 1}));

INSTANTIATE_TEST_SUITE_P(
    MacroDefinitionsAndUses, PreprocessorFailure,
    testing::Values(
        FailureCase{"ParenthesisInASimpleValue", "#define X (a+b)\n", "Error", 1},
        FailureCase{"ParameterNotAnIdentifier", "#define f(1) x\n", "Identifier expected", 1},
        FailureCase{"ParametersNotSeparated", "#define f(a b) x\n", "Error", 1},
        FailureCase{"ListNotClosed", "#define f(a\n", "\")\" expected", 1},
        FailureCase{"ListNotClosedBehindAComma", "#define f(a,\n", "\")\" expected", 1},
        FailureCase{"ListOpenedOnly", "#define f(\n", "\")\" expected", 1},
        FailureCase{"DefineWithoutName", "#define\n", "Identifier expected", 1},
        FailureCase{"DefineWithOnlyAList", "#define (a) x\n", "Identifier expected", 1},
        FailureCase{"DefblockWithoutName", "#defblock\nx\n#enddef\n", "Identifier expected", 1},
        FailureCase{"UndefWithoutName", "#undef \n", "Identifier expected", 1},
        FailureCase{"IfdefWithoutName", "#ifdef\n#endif\n", "Identifier expected", 1},
        FailureCase{"IfndefWithoutName", "#ifndef\n#endif\n", "Identifier expected", 1},
        FailureCase{"BlankBeforeTheArguments", "#define f(a) a\nx f (1)\n",
                    "\"(\" expected for macro arguments", 2, "x "},
        FailureCase{"UseAtTheEndOfTheLine", "#define f(a) a\nx f\n",
                    "\"(\" expected for macro arguments", 2, "x "},
        FailureCase{"ArgumentListNotClosed", "#define f(a) a\nf(1\n", "No closing quote", 2},
        FailureCase{"TooFewArguments", "#define f(a,b) a b\nok\nf(1)\n", "No closing quote", 3,
                    "ok\r\n"},
        FailureCase{"ArgumentsAreNotTakenFromBehindAValue",
                    "#define f(a) a\ng)\n",
                    "No closing quote",
                    2,
                    "",
                    {{"g", "f("}}},
        FailureCase{"MacroReachesItself", "#define a a\nx a\n", "Macro nesting too deep", 2, "x "},
        FailureCase{"MacrosReachEachOther", "#define a [b]\n#define b <a>\na\n",
                    "Macro nesting too deep", 3, Repeated("[<", 32)},
        FailureCase{"ParameterBoundToItsOwnName", "#define f(x) x\nf(x)\n",
                    "Macro nesting too deep", 2},
        FailureCase{"BlockMacroUsesItself", "#defblock B\nb\nB\n#enddef\nB\n",
                    "Macro nesting too deep", 5, Repeated("b\r\n", 64)}));

// A chain of macros m1 -> m2 -> ... -> mN, each the next one's name; mN is "end".
std::string MacroChain(int length) {
  std::string source;
  for (int i = 1; i < length; ++i) {
    source += "#define m" + std::to_string(i) + " m" + std::to_string(i + 1) + "\n";
  }
  // The last macro and its use follow the loop, so the source has length + 1 lines. MacroChain(3)
  // defines m1 as m2, m2 as m3 and m3 as end, then uses m1.
  return source + "#define m" + std::to_string(length) + " end\nm1\n";
}

// Pins both sides of the limit: using m1 in a chain of N macros nests N uses, so 64 must still
// reach "end" and 65 must fail.
TEST(PreprocessorMacroNesting, SixtyFourNestedUsesAreCarriedOutSixtyFiveAreNot) {
  Runner runner;
  const auto deepest = runner.Run(MacroChain(64));
  EXPECT_FALSE(deepest.message.has_value()) << deepest.what;
  EXPECT_EQ(deepest.output, "end\r\n");
  Runner again;
  const auto tooDeep = again.Run(MacroChain(65));
  ASSERT_TRUE(tooDeep.message.has_value());
  EXPECT_EQ(*tooDeep.message, "Macro nesting too deep");
  EXPECT_EQ(tooDeep.line, 66);
}

}  // namespace
