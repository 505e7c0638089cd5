/*
 * Runs small KOLT programs from source text to finished sound files or error messages and checks
 * the bytes and texts that come out. Kolt() writes the source into the fixture's scratch folder,
 * makes that folder current, calls RunKolt in this process and returns the status with the
 * captured output; the tests then read the sound files through File(). Expected samples are
 * integers on a scale where 1.0 is 32768 units. The tables kValueCases and kCompileErrors drive
 * one test each. Each parameterized test runs twice, once for either backend in the instantiation
 * at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/driver/startup.h"
#include "kolt/frontend/parser.h"
#include "scratch_dir.h"

namespace {

using testing_support::CapturedConsole;
using testing_support::ScratchDir;

const std::string kBanner = "KOLT version 0.93\n";

// What one run leaves behind. The initial status of -1 is neither the 0 of a success nor the 1 of
// a compile error, so a run that never set it fails both kinds of check.
struct KoltRun {
  int status = -1;
  std::string output;
  std::string errors;
};

// A file that does not exist gives an empty string and no error of its own, so callers check the
// size or compare the whole contents. Binary mode keeps the sample bytes unchanged.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the bytes in the host's byte order. An odd last byte is dropped by the division, so tests
// that care about the exact length compare the number of samples with a known count.
std::vector<std::int16_t> Samples16(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Copies the bytes instead of casting the pointer, because `at` need not be aligned for a 32-bit
// read. The range is not checked: the caller must first make sure that at + 4 lies within the
// string.
std::uint32_t Dword(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The same as Dword for two bytes, with the same precondition on the range.
std::uint16_t Word(const std::string& bytes, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// The program `source` run by KOLT in its own scratch folder, in this process, with no key ever
// pressed (standard input at its end), on the backend the test asks for.
class EndToEnd : public testing::TestWithParam<const char*> {
 protected:
  // Each call overwrites song.qno in the one folder of the test, and output files of earlier calls
  // stay there. A test that compares two runs must therefore read the first file before it starts
  // the second run.
  KoltRun Kolt(const std::string& source, std::vector<std::string> options = {}) {
    dir_.Write("song.qno", source);
    options.push_back("song.qno");
    // The empty parameter stands for the default backend and must add nothing, since an empty
    // string would reach RunKolt as an argument of its own.
    if (std::string(GetParam()) != "") options.push_back(GetParam());
    // Reading from /dev/null reports the end of input at once, so a run cannot wait for a key or
    // take one from the terminal of the test.
    const int noKeys = ::open("/dev/null", O_RDONLY);
    // The current folder belongs to the whole process. It is saved here and set back after the
    // run, because the program name and the outfile names are relative and must resolve inside the
    // scratch folder only while KOLT runs.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    CapturedConsole console(false);
    KoltRun run;
    run.status = kolt::RunKolt(options, console.Console(), std::string(), noKeys);
    std::filesystem::current_path(previous);
    ::close(noKeys);
    run.output = console.Output();
    run.errors = console.Errors();
    return run;
  }

  std::string File(const std::string& name) const { return ReadFile(dir_.Path() / name); }
  const ScratchDir& Dir() const { return dir_; }

 private:
  // GoogleTest builds a new fixture object for each test and parameter, so the two backends never
  // see each other's files, while several runs within one test share this folder.
  ScratchDir dir_;
};

// Runs for exactly one block of 64 frames.
const std::vector<std::string> kOneBlock = {"-l64", "--seconds=0.001"};

TEST_P(EndToEnd, FeedbackSettlesOneSampleAtATime) {
  const KoltRun run = Kolt(
      "// y is fed back with a delay of one sample\n"
      "{\n  forward y;\n  y = 0.5 + y * 0.5;\n  outfile(\"out.raw\", 22050, 2, 1, y)\n}\n",
      kOneBlock);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output,
            kBanner + "Preprocessing file song.qno\nCompiling...\nExecuting ...\nDone.\n");
  // 0.001 s at 22050 Hz is about 22 frames, which is rounded up to one whole block of 64 frames.
  const std::vector<std::int16_t> samples = Samples16(File("out.raw"));
  ASSERT_EQ(samples.size(), 64u);
  // 0.5, 0.75, 0.875, ...: y(n) = 0.5 + y(n - 1) / 2 with y(-1) = 0, the halving a shift.
  std::int32_t expected = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    // The values climb 16384, 24576, 28672 and so on up to 32767 at sample 14. There the shift
    // gives 16383, and 16384 + 16383 is 32767 again, so the sequence stays within 16 bits and
    // clipping plays no part.
    expected = 16384 + (expected >> 1);
    EXPECT_EQ(samples[n], expected) << "sample " << n;
  }
  // The first three values are also given as plain numbers, so that a mistake in the loop's own
  // formula cannot go unnoticed.
  EXPECT_EQ(samples[0], 16384);
  EXPECT_EQ(samples[1], 24576);
  EXPECT_EQ(samples[2], 28672);
}

// One program and the frame it must repeat for the whole block. The statement is placed between
// braces by the test, so it holds no braces itself.
struct ValueCase {
  const char* what;
  const char* statement;  // the outfile arguments after the format, or whole statements
  // Added after the options of kOneBlock, so a case names only what it needs besides them.
  std::vector<std::string> options;
  // Its length is also the number of channels: the test expects 64 times as many samples as there
  // are values here.
  std::vector<std::int16_t> frame;  // the first frame of the output, worked out by hand
};

// Operators of equal rank group to the right: 1 - 2 + 3 is 1 - (2 + 3) = -4, and 8 / 2 / 2 / 16 is
// 8 / (2 / (2 / 16)) = 8 / 16 = 0.5, or 16384. With -noclip the low 16 bits are kept: 1.5 is
// 49152, and 49152 - 65536 = -16384; 40000 - 65536 = -25536. sec(0.5) is 11025 at 22050 Hz but
// 4000 at 8000 Hz. In the delta case the factor 0.0000305 rounds to a single unit, which leaves
// only the shift by 15.
const ValueCase kValueCases[] = {
    {"subtraction groups to the right: x = -4",
     "x = 1 - 2 + 3; outfile(\"o.raw\", 22050, 2, 1, x / 8)",
     {},
     {-16384}},
    {"-4 is clipped", "x = 1 - 2 + 3; outfile(\"o.raw\", 22050, 2, 1, x)", {}, {-32768}},
    {"division groups to the right: 8",
     "outfile(\"o.raw\", 22050, 2, 1, 8 / 2 / 2 / 16)",
     {},
     {16384}},
    {"above 1.0 is clipped", "outfile(\"o.raw\", 22050, 2, 1, 1.5)", {}, {32767}},
    {"below -1.0 is clipped", "outfile(\"o.raw\", 22050, 2, 1, -1.5)", {}, {-32768}},
    {"-noclip wraps 1.5", "outfile(\"o.raw\", 22050, 2, 1, 1.5)", {"-noclip"}, {-16384}},
    {"-noclip wraps -1.5", "outfile(\"o.raw\", 22050, 2, 1, -1.5)", {"-noclip"}, {16384}},
    {"-noclip wraps 40000 / 32768",
     "outfile(\"o.raw\", 22050, 2, 1, 40000 / 32768)",
     {"-noclip"},
     {-25536}},
    {"stereo interleaves the channels",
     "outfile(\"o.raw\", 22050, 2, 2, 0.25, -0.5)",
     {},
     {8192, -16384}},
    {"comp with constants both ways",
     "outfile(\"o.raw\", 22050, 2, 2, comp(2 > 1, 0.5, 0.25), comp(1 > 2, 0.5, 0.25))",
     {},
     {16384, 8192}},
    {"comp of equal values takes the second branch",
     "outfile(\"o.raw\", 22050, 2, 1, comp(1 > 1, 0.5, 0.25))",
     {},
     {8192}},
    {"abs", "outfile(\"o.raw\", 22050, 2, 2, abs(-0.5), abs(0.25))", {}, {16384, 8192}},
    {"sec is a count of samples", "outfile(\"o.raw\", 22050, 2, 1, sec(0.5))", {}, {11025}},
    {"sec at the file's rate", "outfile(\"o.raw\", 8000, 2, 1, sec(0.5))", {}, {4000}},
    // 440 × 4294967295 / 22050 = 85704563 (nearest), shifted right by 15.
    {"delta is a phase increment",
     "outfile(\"o.raw\", 22050, 2, 1, delta(440) * 0.0000305)",
     {},
     {2615}},
    {"delta without parentheses is 0 Hz",
     "outfile(\"o.raw\", 22050, 2, 1, delta + 0.5)",
     {},
     {16384}},
    // 65536 means one frame a sample; before any note the step is a × 65536 ÷ rate, whatever
    // b is: 11025 / 22050 × 65536 = 32768, a quarter of it 8192.
    {"pitch is a playback step",
     "outfile(\"o.raw\", 22050, 2, 2, pitch(11025) * 0.25, "
     "pitch(11025, 4) * 0.25)",
     {},
     {8192, 8192}},
    {"names are bound to values",
     "a = 0.25 b = a * 2 outfile(\"o.raw\", 22050, 2, 1, b - a)",
     {},
     {8192}},
};

// All cases write o.raw in the same folder. The exact size check also shows that a run replaces
// the file of the case before it and does not append to it.
TEST_P(EndToEnd, ComputesTheValuesOfTheLanguage) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = kOneBlock;
    options.insert(options.end(), c.options.begin(), c.options.end());
    const KoltRun run = Kolt(std::string("{ ") + c.statement + " }\n", options);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<std::int16_t> samples = Samples16(File("o.raw"));
    // Without this check an empty or missing file would pass, because the loop below would have
    // nothing to compare.
    ASSERT_EQ(samples.size(), 64 * c.frame.size());
    for (std::size_t at = 0; at < samples.size(); ++at) {
      // The remainder picks the channel: with a frame of two values, even samples are compared
      // with the first and odd samples with the second.
      ASSERT_EQ(samples[at], c.frame[at % c.frame.size()]) << "sample " << at;
    }
  }
}

// A ramp that changes every sample makes comp compare in the generated code.
TEST_P(EndToEnd, CompSelectsByTheComparisonEverySample) {
  // The second channel swaps the two sides of the comparison, so that the changing value is tested
  // both to the left and to the right of ">".
  const KoltRun run = Kolt(
      "{ forward r; r = r + 0.001;\n"
      "  outfile(\"o.raw\", 22050, 2, 2, comp(r > 0.01, 0.5, -0.25), comp(0.01 > r, 0.5, -0.25)) "
      "}\n",
      kOneBlock);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<std::int16_t> samples = Samples16(File("o.raw"));
  ASSERT_EQ(samples.size(), 128u);
  for (int k = 0; k < 64; ++k) {
    // r(k) = (k + 1) × 33, since 0.001 is 33 and 0.01 is 328 in signal units.
    const int r = (k + 1) * 33;
    // The switch comes at k = 9: at k = 8 the ramp is 9 × 33 = 297, and at k = 9 it is 330, above
    // 328. No multiple of 33 equals 328, so the two channels are opposite in every frame and
    // equality is not tested here.
    EXPECT_EQ(samples[2 * k], r > 328 ? 16384 : -8192) << k;
    EXPECT_EQ(samples[2 * k + 1], 328 > r ? 16384 : -8192) << k;
  }
}

// The ramp falls far below -1.0: at k = 63 it is -32.0, or -1048576 units. Such values must
// survive in the program unclipped, since only the scaled result goes to the file.
TEST_P(EndToEnd, AbsOfAFallingRamp) {
  const KoltRun run = Kolt(
      "{ forward r; r = r - 0.5; outfile(\"o.raw\", 22050, 2, 1, abs(r) * 0.01) }\n", kOneBlock);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<std::int16_t> samples = Samples16(File("o.raw"));
  ASSERT_EQ(samples.size(), 64u);
  for (int k = 0; k < 64; ++k) {
    // |r(k)| = (k + 1) × 16384; 0.01 is 328, not a power of two: (|r| × 328) >> 15.
    const std::int64_t magnitude = (k + 1) * 16384;
    // The results run from 164 at k = 0 to 32 × 328 = 10496 at k = 63, so they fit 16 bits and the
    // output is not clipped.
    EXPECT_EQ(samples[k], static_cast<std::int16_t>((magnitude * 328) >> 15)) << k;
  }
}

// A file name and the byte expected for each of its two channels. The extension of the name
// decides between signed and unsigned bytes.
struct EightBitCase {
  const char* name;
  std::uint8_t positive;  // the byte of 0.5
  std::uint8_t negative;  // the byte of -0.5
};

// The WAV bytes are the raw ones moved by 128: 64 + 128 = 192, and 192 + 128 = 320, which is 64 in
// eight bits. The name in capitals shows that the case of the extension does not matter.
TEST_P(EndToEnd, EightBitOutputIsSignedRawAndUnsignedInWav) {
  // 0.5 is 16384, whose high byte is 64; -0.5 gives 192 (-64).
  const EightBitCase cases[] = {{"o.raw", 64, 192}, {"o.wav", 192, 64}, {"O.WAV", 192, 64}};
  for (const EightBitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KoltRun run =
        Kolt(std::string("{ outfile(\"") + c.name + "\", 22050, 1, 2, 0.5, -0.5) }\n", kOneBlock);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::string bytes = File(c.name);
    // Skips the 44-byte WAV header, so that the same loop serves both kinds of file.
    if (std::string(c.name) != "o.raw") bytes = bytes.substr(44);
    ASSERT_EQ(bytes.size(), 128u);
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
      // The cast is needed because plain char may be signed, and a byte of 192 would then compare
      // as -64.
      ASSERT_EQ(static_cast<std::uint8_t>(bytes[at]), c.positive) << at;
      ASSERT_EQ(static_cast<std::uint8_t>(bytes[at + 1]), c.negative) << at;
    }
  }
}

// The sizes in the header are known only when the rendering has ended, so they are checked against
// the length that was really written.
TEST_P(EndToEnd, WavFilesHaveTheStatementsFormatAndPatchedSizes) {
  const KoltRun run =
      Kolt("{ outfile(\"song.wav\", 11025, 2, 2, 0.25, -0.25) }\n", {"-l100", "--seconds=0.02"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string wav = File("song.wav");
  // 0.02 s at 11025 Hz is 220.5 frames: three blocks of 100 frames.
  const std::uint32_t dataBytes = 3 * 100 * 4;
  // The fields below are read at fixed offsets without a range check, so a file of the wrong
  // length must end the test here.
  ASSERT_EQ(wav.size(), 44u + dataBytes);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 + 1200 - 8 = 1236.
  EXPECT_EQ(Dword(wav, 4), 36u + dataBytes);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Word(wav, 20), 1u);  // PCM
  EXPECT_EQ(Word(wav, 22), 2u);  // channels
  EXPECT_EQ(Dword(wav, 24), 11025u);
  // Bytes per second: 11025 frames of 4 bytes make 44100.
  EXPECT_EQ(Dword(wav, 28), 11025u * 4);
  EXPECT_EQ(Word(wav, 32), 4u);   // bytes per frame
  EXPECT_EQ(Word(wav, 34), 16u);  // bits per sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(Dword(wav, 40), dataBytes);
}

// No -l option is given, so the default block applies. 22050 / 8192 is about 2.7, rounded up to
// three blocks, or 49152 bytes. The start time must not change that number.
TEST_P(EndToEnd, SecondsCountTheBlocksFromTheStartWhateverTheStartTime) {
  for (const char* start : {"-t0", "-t2.5"}) {
    SCOPED_TRACE(start);
    const KoltRun run = Kolt("{ outfile(\"o.raw\", 22050, 2, 1, 0.5) }\n", {"--seconds=1", start});
    ASSERT_EQ(run.status, 0) << run.errors;
    // One second at 22050 Hz takes three blocks of 8192 frames.
    EXPECT_EQ(File("o.raw").size(), 3u * 8192 * 2);
  }
}

TEST_P(EndToEnd, TwoOutputFilesAreBothWritten) {
  const KoltRun run =
      Kolt("{ outfile(\"a.raw\", 22050, 2, 1, 0.5) outfile(\"b.raw\", 22050, 1, 1, -0.5) }\n",
           kOneBlock);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(File("a.raw").size(), 128u);
  // 64 frames of one signed byte each; -0.5 is the byte 192, that is -64.
  EXPECT_EQ(File("b.raw"), std::string(64, static_cast<char>(192)));
}

struct CompileErrorCase {
  const char* what;
  std::string source;
  std::string message;  // the whole message line, " at line " and the line included
  // The line under it that names the source file, its line and that line's text; none where the
  // program has no lines.
  std::string location = {};
};

// Statements "aN = <value>" on lines of their own.
std::string Statements(int count, const std::string& value) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text.append("a").append(std::to_string(i)).append(" = ").append(value).append("\n");
  return text;
}

// One parenthesis a line, since the preprocessor limits the length of a line.
std::string DeepParentheses() {
  std::string text = "{ x =\n";
  // The count must be large enough to pass kMaximumNesting; otherwise the program would compile
  // and its case would fail.
  for (int i = 0; i < 1000; ++i) text.append("(\n");
  text.append("1");
  for (int i = 0; i < 1000; ++i) text.append(")\n");
  return text.append("}\n");
}

// A chain of 9000 nodes, each feeding the next, with more than the 32752 bytes of state that
// 16-bit state offsets allowed: a ramp r folded again and again by "abs(x - 0.25)".
std::string LongChain() {
  // Each node refers to the one before it by name, so the numbers must rise without a gap. The
  // last name, c8999, is written out in the outfile statement and must change together with the
  // loop limit.
  std::string text = "{ forward r; r = r + 0.003\nc0 = abs(r)\n";
  for (int i = 1; i < 9000; ++i) {
    text.append("c").append(std::to_string(i)).append(" = abs(c");
    text.append(std::to_string(i - 1)).append(" - 0.25)\n");
  }
  return text.append("outfile(\"o.raw\", 22050, 2, 2, c8999, r) }\n");
}

// The location shows the source line without its leading blanks, so "  z = w + 1 }" appears as "z
// = w + 1 }". Only the empty source has no location, because it has no line to show.
const CompileErrorCase kCompileErrors[] = {
    {"a missing \")\" on line 12",
     "{\n" + Statements(10, "1") + "outfile(\"o.raw\", 22050, 2, 1, 0.5 ;\n}\n",
     "\")\" expected at line 12", "  in song.qno, line 12: outfile(\"o.raw\", 22050, 2, 1, 0.5 ;"},
    {"an unknown identifier", "{ a = 1\n  z = w + 1 }\n", "Unknown identifier \"w\" at line 2",
     "  in song.qno, line 2: z = w + 1 }"},
    {"names are case-sensitive", "{ x = 1 y = Abs(x) }\n", "Unknown identifier \"Abs\" at line 1",
     "  in song.qno, line 1: { x = 1 y = Abs(x) }"},
    {"a built-in name is not assigned", "{\nabs = 1 }\n", "\"(\" expected at line 2",
     "  in song.qno, line 2: abs = 1 }"},
    {"an empty program", "{ }\n", "Syntax error at line 1", "  in song.qno, line 1: { }"},
    {"a program without \"}\"", "{\n  x = 1\n", "Syntax error at line 3",
     "  in song.qno, line 2: x = 1"},
    {"a program without \"{\"", "x = 1\n", "\"{\" expected at line 1",
     "  in song.qno, line 1: x = 1"},
    {"an empty source", "", "\"{\" expected at line 1"},
    {"an operator with no operand", "{ x = 1 + }\n", "Syntax error at line 1",
     "  in song.qno, line 1: { x = 1 + }"},
    {"a name starting with @", "{ @x = 1 }\n", "Syntax error at line 1",
     "  in song.qno, line 1: { @x = 1 }"},
    {"delta() has an empty value", "{ x = delta() }\n", "Syntax error at line 1",
     "  in song.qno, line 1: { x = delta() }"},
    {"a malformed number", "{ x = 1.2.3 }\n", "Error in constant at line 1",
     "  in song.qno, line 1: { x = 1.2.3 }"},
    {"a number of 65536", "{ x = 65536 }\n", "Constant overflow at line 1",
     "  in song.qno, line 1: { x = 65536 }"},
    {"a divisor that is not constant", "{ forward r; r = r + 1; x = 2 / r }\n",
     "Constant expected at line 1", "  in song.qno, line 1: { forward r; r = r + 1; x = 2 / r }"},
    {"a rate that is not constant", "{ forward r; r = r + 1; outfile(\"o.raw\", r, 2, 1, 0) }\n",
     "Constant expected at line 1",
     "  in song.qno, line 1: { forward r; r = r + 1; outfile(\"o.raw\", r, 2, 1, 0) }"},
    {"sec of a value that is not constant", "{ forward r; r = r + 1; x = sec(r) }\n",
     "Constant expected at line 1", "  in song.qno, line 1: { forward r; r = r + 1; x = sec(r) }"},
    {"division by zero", "{ forward r; r = r + 1; x = r / 0 }\n", "Division by zero at line 1",
     "  in song.qno, line 1: { forward r; r = r + 1; x = r / 0 }"},
    {"three bytes a sample", "{ outfile(\"o.raw\", 22050, 3, 1, 0) }\n", "Range error at line 1",
     "  in song.qno, line 1: { outfile(\"o.raw\", 22050, 3, 1, 0) }"},
    {"no channels", "{ outfile(\"o.raw\", 22050, 2, 0, 0) }\n", "Range error at line 1",
     "  in song.qno, line 1: { outfile(\"o.raw\", 22050, 2, 0, 0) }"},
    {"a negative channel count", "{ outfile(\"o.raw\", 22050, 2, -1, 0) }\n",
     "Range error at line 1", "  in song.qno, line 1: { outfile(\"o.raw\", 22050, 2, -1, 0) }"},
    {"a value missing for the second channel", "{ outfile(\"o.raw\", 22050, 2, 2, 0) }\n",
     "\",\" expected at line 1", "  in song.qno, line 1: { outfile(\"o.raw\", 22050, 2, 2, 0) }"},
    {"comp without \">\"", "{ x = comp(1, 2, 3, 4) }\n", "\">\" expected at line 1",
     "  in song.qno, line 1: { x = comp(1, 2, 3, 4) }"},
    {"comp without its last value", "{ x = comp(1 > 2, 3) }\n", "\",\" expected at line 1",
     "  in song.qno, line 1: { x = comp(1 > 2, 3) }"},
    {"a file name without quotes", "{ outfile(o.raw, 22050, 2, 1, 0) }\n",
     "\"\"\" expected at line 1", "  in song.qno, line 1: { outfile(o.raw, 22050, 2, 1, 0) }"},
    {"an index on a single value", "{ x = 1 y = sec(1)[1] }\n", "Invalid indexing at line 1",
     "  in song.qno, line 1: { x = 1 y = sec(1)[1] }"},
    {"an index on a built-in without a value", "{ x = outfile(\"o.raw\", 22050, 2, 1, 0)[1] }\n",
     "Invalid reference at line 1",
     "  in song.qno, line 1: { x = outfile(\"o.raw\", 22050, 2, 1, 0)[1] }"},
    {"a built-in without a value as an operand", "{ x = 1 + outfile(\"o.raw\", 22050, 2, 1, 0) }\n",
     "Invalid reference at line 1",
     "  in song.qno, line 1: { x = 1 + outfile(\"o.raw\", 22050, 2, 1, 0) }"},
    {"forward without a name", "{ forward(y) }\n", "Identifier expected at line 1",
     "  in song.qno, line 1: { forward(y) }"},
    {"forward of a number", "{ forward 1 }\n", "Identifier expected at line 1",
     "  in song.qno, line 1: { forward 1 }"},
    {"an output file that cannot be created", "{ outfile(\"no folder/o.raw\", 22050, 2, 1, 0) }\n",
     "Could not create file \"no folder/o.raw\" at line 1",
     "  in song.qno, line 1: { outfile(\"no folder/o.raw\", 22050, 2, 1, 0) }"},
    {"a forward name never given its value",
     "{ forward y\n  outfile(\"o.raw\", 22050, 2, 1, y)\n}\n",
     "Unresolved forward reference \"y\" at line 3", "  in song.qno, line 3: }"},
    // The statement and the assignment are two nested expressions, each "(" one more: the
    // "(" on line kMaximumNesting (the first is on line 2) is one too many.
    {"expressions nested too deep", DeepParentheses(),
     "Program too complex at line " + std::to_string(kolt::Parser::kMaximumNesting),
     "  in song.qno, line " + std::to_string(kolt::Parser::kMaximumNesting) + ": ("},
};

// The machine code and the interpreter write the same bytes for a program whose state lies
// beyond 32 KiB; the chain's end moves with the ramp.
TEST_P(EndToEnd, AProgramWithMoreThan32KiBOfStateRunsAsTheInterpreterRunsIt) {
  // With the parameter "--interpret" both runs are interpreted and the option is given twice; the
  // two backends are compared under the empty parameter.
  const std::vector<std::string> oneBlockInterpreted = {"-l64", "--seconds=0.001", "--interpret"};
  const KoltRun interpreted = Kolt(LongChain(), oneBlockInterpreted);
  ASSERT_EQ(interpreted.status, 0) << interpreted.errors;
  // Must be read before the second run, which writes to the same name.
  const std::string expected = File("o.raw");
  const KoltRun run = Kolt(LongChain(), kOneBlock);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string bytes = File("o.raw");
  EXPECT_EQ(bytes, expected);
  const std::vector<std::int16_t> samples = Samples16(bytes);
  ASSERT_EQ(samples.size(), 128u);
  std::vector<std::int16_t> ends;
  for (std::size_t i = 0; i < samples.size(); i += 2) ends.push_back(samples[i]);
  // Guards against two files that agree only because both are constant. The ramp rises by 98 units
  // a frame to 6272, below 0.25 (8192), so the folds alternate between r and 8192 - r, and the
  // chain's end falls from 8094 to 1920.
  EXPECT_GT(std::set<std::int16_t>(ends.begin(), ends.end()).size(), 10u);
}

TEST_P(EndToEnd, CompileErrorsReportTheirTextAndLine) {
  for (const CompileErrorCase& c : kCompileErrors) {
    SCOPED_TRACE(c.what);
    const KoltRun run = Kolt(c.source, kOneBlock);
    EXPECT_EQ(run.status, 1);
    // The whole error stream is compared, so any extra line fails the case. EXPECT is used here,
    // which lets the remaining cases run after a failure.
    EXPECT_EQ(run.errors, c.message + "\n" + (c.location.empty() ? "" : c.location + "\n"));
    EXPECT_EQ(run.output.find("Done."), std::string::npos);
  }
}

// GoogleTest does not accept an empty name or one with dashes as a test name, so the parameters
// get readable names here.
INSTANTIATE_TEST_SUITE_P(Backends, EndToEnd, testing::Values("", "--interpret"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The comparison goes through std::string because comparing two char
                           // pointers would compare addresses and not text.
                           return std::string(info.param) == "" ? "MachineCode" : "Interpreter";
                         });

}  // namespace
