/*
 * Compiles programs that use the sound source built-ins (delay, average, wavegen, transform,
 * infile, sample) and checks them at three depths: the error code, the fields of the nodes built,
 * and the samples written when the program runs. Program wires scanner, tables, code buffer and
 * parser together around a scratch folder that holds source, inputs and outputs. A test writes its
 * input files first, then constructs Program, calls Compile or ErrorCode, and for output calls Run
 * before reading a file with Raw16. WaveFile and Little make the input files in memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captured_console.h"
#include "common/buffered_stream.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/sample_name_table.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/graph/average_node.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/delay_node.h"
#include "kolt/graph/delay_tap_node.h"
#include "kolt/graph/infile_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/transform_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wavegen_node.h"
#include "kolt/midi/midi_compilation.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::CompileFailure;
using kolt::NodeKind;
using kolt::SignalNode;

// Gives the lowest bytes of value, least significant first: Little(11025, 2) is 0x11 0x2B. Higher
// bytes are dropped, so a negative number cast to unsigned keeps its two's complement form in 2
// bytes.
std::string Little(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
  return text;
}

// Builds a PCM file with a header of exactly 44 bytes: 12 for the RIFF part, 24 for the format
// chunk and 8 in front of the data. Tests that check data offsets depend on this layout.
std::string WaveFile(std::uint32_t rate, int bits, int channels, const std::string& data) {
  // Bytes per frame: 16 bits and 2 channels give 4, 24 bits and 1 channel give 3.
  const int align = bits / 8 * channels;
  std::string body = "WAVE";
  body += "fmt " + Little(16, 4) + Little(1, 2) + Little(static_cast<std::uint32_t>(channels), 2) +
          Little(rate, 4) + Little(rate * static_cast<std::uint32_t>(align), 4) +
          Little(static_cast<std::uint32_t>(align), 2) +
          Little(static_cast<std::uint32_t>(bits), 2);
  body += "data" + Little(static_cast<std::uint32_t>(data.size()), 4) + data;
  // The RIFF size leaves out its own 8-byte header, so it is 36 plus the length of the data.
  return "RIFF" + Little(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program compiled as the driver compiles it, with a sample-name table, in a scratch folder
// that is also the sample path and where outfile creates its files; it can then be run.
class Program {
 public:
  // Writes the source text into the folder and opens it as a stream; nothing is parsed until
  // Compile or ErrorCode. Input files need to exist by then, since infile and sample look at them
  // during parsing.
  explicit Program(testing_support::ScratchDir& dir, const std::string& text,
                   kolt::BackendKind backend = kolt::BackendKind::Interpreter)
      : dir_(dir),
        stream_(dir.Write("KOLT.I", text + "\r\n"), common::BufferedStream::Mode::Read, 2048),
        outputs_([this](const std::string& name, const kolt::SoundFormat& format) {
          return kolt::CreateSoundFileWriter(dir_.File(name), format);
        }),
        code_(samples_, backend),
        parser_(kolt::CompileContext{scanner_, code_, settings_, identifiers_, builtins_, outputs_,
                                     console_.Console(), midi_, &sampleNames_}) {
    // Both the sample path and the scanner's stream are set here in the body, after the parser was
    // built, but before it reads anything.
    settings_.SamplePath = dir.Path().string();
    scanner_.SetUp(stream_);
    // The source of error lines is shared by the whole process, so two Programs alive at once
    // would compete for it.
    kolt::SetErrorLineSource(&scanner_);
  }
  // Clears the shared pointer before scanner_ is destroyed; a later error must not ask a dead
  // scanner for its line.
  ~Program() { kolt::SetErrorLineSource(nullptr); }

  void Compile() { parser_.ParseProgram(); }
  // The compile error code of the program, 0 when it compiles.
  int ErrorCode() {
    // Catches compile errors alone and keeps their text, so that a failing case can show through
    // Message why it was refused.
    try {
      Compile();
    } catch (const CompileFailure& failure) {
      message_ = failure.what();
      return failure.Code();
    }
    return 0;
  }
  // Prepares and runs `blocks` blocks, then closes the output files.
  void Run(int blocks, std::int32_t blockLength,
           std::uint16_t options = kolt::CodeBuffer::kClipEnabled) {
    // Forward names get their final targets here, ahead of Prepare and of the blocks built from
    // the graph.
    kolt::CheckForwards(identifiers_, code_);
    // A failed ASSERT returns from Run but not from the test that called it, so the caller goes on
    // with its own checks.
    ASSERT_EQ(code_.Prepare(blockLength, settings_.SampleRate, options), 0);
    for (int i = 0; i < blocks; ++i) {
      ASSERT_EQ(code_.BuildBlock(blockLength), 0);
      code_.Execute(blockLength);
    }
    // Closing comes before any Raw16 call, so the files are read when writing has ended.
    outputs_.CloseAll();
  }
  // Null means that the name is unknown or is bound to no node.
  SignalNode* Bound(const std::string& name) {
    kolt::IdentifierRecord* record = identifiers_.Find(name);
    return record == nullptr ? nullptr : record->node;
  }
  // The 16-bit samples of a raw output file.
  std::vector<std::int16_t> Raw16(const std::string& name) {
    // Takes the bytes in the machine's own order and drops an odd last byte. A missing file gives
    // an empty vector, for which the copy is skipped.
    const std::string bytes = ReadAll(dir_.File(name));
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  kolt::CodeBuffer& Code() { return code_; }
  kolt::SampleMemory& Samples() { return samples_; }
  kolt::SampleNameTable& SampleNames() { return sampleNames_; }
  const std::string& Message() const { return message_; }

 private:
  // Members are built in this order whatever the constructor's list says: dir_ precedes the stream
  // opened in it, samples_ precedes code_, and parser_ follows the parts passed in its context.
  // The folder belongs to the test and has to outlive the Program.
  testing_support::ScratchDir& dir_;
  common::BufferedStream stream_;
  kolt::SampleMemory samples_;
  kolt::SourceScanner scanner_;
  kolt::RunSettings settings_;
  kolt::IdentifierTable identifiers_;
  kolt::BuiltinTable builtins_;
  kolt::OutputFiles outputs_;
  kolt::SampleNameTable sampleNames_;
  kolt::CodeBuffer code_;
  testing_support::CapturedConsole console_{false};
  kolt::MidiCompilation midi_;
  kolt::Parser parser_;
  std::string message_;
};

// A program and the code it must end with, 0 when it has to compile.
struct ErrorCase {
  const char* program;
  int code;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.program;
}

class SourceErrors : public testing::TestWithParam<ErrorCase> {};

// The checks of the built-ins, with a headerless file "raw.bin", an 8-bit mono WAV "mono.wav"
// of 100 frames and a 24-bit WAV "deep.wav" in the sample path.
TEST_P(SourceErrors, AreReported) {
  testing_support::ScratchDir dir;
  // These 64 bytes make 16 frames when read as 2 channels of 2 bytes, the figure behind the loop
  // limits below.
  dir.Write("raw.bin", std::string(64, '\x10'));
  dir.Write("mono.wav", WaveFile(11025, 8, 1, std::string(100, '\x80')));
  dir.Write("deep.wav", WaveFile(11025, 24, 1, std::string(30, '\0')));
  Program program(dir, GetParam().program);
  EXPECT_EQ(program.ErrorCode(), GetParam().code) << program.Message();
}

// A delay's tap must lie above 0 and not beyond its length. Files without a usable header need
// size and channel count given, or the result is 25. The loop frame has to stay below the frame
// count less the bytes per frame: raw.bin has 16 - 4 = 12, so 12 is refused and 11 passes;
// mono.wav has 100 - 1 = 99, so 99 is refused and 98 passes. Channels count from 1, hence 19 for
// s[0] and for s[2] of a mono file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceErrors,
    testing::Values(
        ErrorCase{"{ d = delay(1, 0, 1) }", 5}, ErrorCase{"{ d = delay(1, -1) }", 5},
        ErrorCase{"{ d = delay(1, 0.001) }", 0}, ErrorCase{"{ d = delay(1 0.5) }", 3},
        ErrorCase{"{ d = delay(delta(1), delta(2)) }", 4},
        ErrorCase{"{ d = delay(1, 1) e = d[0.75] }", 0},
        ErrorCase{"{ d = delay(1, 1) e = d[1] }", 0}, ErrorCase{"{ d = delay(1, 1) e = d[0] }", 5},
        ErrorCase{"{ d = delay(1, 1) e = d[1.5] }", 5},
        ErrorCase{"{ d = delay(1, 1) e = d[0.5 }", 3}, ErrorCase{"{ x = delta(1) e = x[1] }", 19},
        ErrorCase{"{ a = average(1, delta(3)) }", 4}, ErrorCase{"{ a = average(1) }", 3},
        ErrorCase{"{ w = wavegen(delta(1), 1) }", 4}, ErrorCase{"{ w = wavegen(4, delta(1)) }", 0},
        ErrorCase{"{ t = transform(1, \"softclip\", 16) }", 5},
        ErrorCase{"{ t = transform(1, \"softclip\", -1) }", 5},
        ErrorCase{"{ t = transform(1, \"no such table\", 8) }", 2},
        ErrorCase{"{ t = transform(1, softclip, 8) }", 3},
        ErrorCase{"{ t = transform(1, \"cheby3\", 15) }", 0},
        ErrorCase{"{ i = infile(\"missing.wav\") }", 2},
        ErrorCase{"{ i = infile(\"raw.bin\") }", 25},
        ErrorCase{"{ i = infile(\"raw.bin\", 8000) }", 25},
        ErrorCase{"{ i = infile(\"raw.bin\", 8000, 1, 1) }", 0},
        ErrorCase{"{ i = infile(\"raw.bin\", 8000, 3, 1) }", 5},
        ErrorCase{"{ i = infile(\"raw.bin\", 0, 1, 1) }", 5},
        ErrorCase{"{ i = infile(\"deep.wav\") }", 25},
        ErrorCase{"{ i = infile(\"deep.wav\", 8000, 2, 1) }", 0},
        ErrorCase{"{ i = infile(\"mono.wav\") j = i[2] }", 19},
        ErrorCase{"{ i = infile(\"mono.wav\") j = i[1] }", 0},
        ErrorCase{"{ i = infile(\"mono.wav\") j = i + 1 }", 21},
        ErrorCase{"{ s = sample(\"missing.wav\", 1) }", 2},
        ErrorCase{"{ s = sample(\"raw.bin\", 1) }", 25},
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 1, 1) }", 0},
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 2, 2, 65) }", 5},
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 2, 2, 12) }", 5},  // E = 16 frames - 4
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 2, 2, 11) }", 0},
        ErrorCase{"{ s = sample(\"mono.wav\", 1) t = s[2] }", 19},
        ErrorCase{"{ s = sample(\"mono.wav\", 1) t = s[0] }", 19},
        ErrorCase{"{ s = sample(\"mono.wav\", 1) t = s[1] }", 0},
        ErrorCase{"{ s = sample(\"deep.wav\", 1) }", 25},
        ErrorCase{"{ s = sample(\"mono.wav\", 1, 1, 1, 99) }", 5},
        ErrorCase{"{ s = sample(\"mono.wav\", 1, 1, 1, 98) }", 0},
        // A file named again is not read again: its header still decides.
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 1, 1) t = sample(\"raw.bin\", 1) }", 25},
        ErrorCase{"{ s = sample(\"raw.bin\", 1, 1, 1) t = sample(\"raw.bin\", 2, 1, 2) }", 0},
        ErrorCase{"{ s = sample(\"mono.wav\", 1) t = sample(\"mono.wav\", 1) u = t[2] }", 19},
        ErrorCase{"{ s = sample(\"mono.wav\", 1, 1, 2) t = sample(\"mono.wav\", 1) u = t[2] }", 19},
        ErrorCase{"{ s = sample(\"deep.wav\", 1, 2, 1) t = sample(\"deep.wav\", 1) }", 25}));

TEST(SourceBuiltinsTest, AverageOfZeroOrANegativeCountIsItsInput) {
  testing_support::ScratchDir dir;
  Program program(dir,
                  "{ x = delta(100) a = average(x, 0) b = average(x, -2) c = average(x, 3.7) }");
  program.Compile();
  // With a count of 0 or less no average node is made; the name is bound to the input node itself.
  EXPECT_EQ(program.Bound("a"), program.Bound("x"));
  EXPECT_EQ(program.Bound("b"), program.Bound("x"));
  ASSERT_EQ(program.Bound("c")->Kind(), NodeKind::Average);
  // The count 3.7 is cut off to 3, not rounded to 4.
  EXPECT_EQ(static_cast<kolt::AverageNode*>(program.Bound("c"))->length, 3);
}

TEST(SourceBuiltinsTest, NodesCarryTheirArguments) {
  testing_support::ScratchDir dir;
  Program program(dir,
                  "{ w = wavegen(132, delta(440)) d = delay(w, 0.5, sec(0.1)) e = d[0.25] "
                  "t = transform(w, \"softclip\", 8) }");
  program.Compile();
  // The cast is unchecked, so Kind is asserted before any field of the node is read; the other
  // nodes below follow the same pattern.
  auto* w = static_cast<kolt::WaveGenNode*>(program.Bound("w"));
  ASSERT_EQ(w->Kind(), NodeKind::WaveGen);
  EXPECT_EQ(w->kind, 132);
  EXPECT_EQ(w->increment->Kind(), NodeKind::Delta);
  auto* d = static_cast<kolt::DelayNode*>(program.Bound("d"));
  ASSERT_EQ(d->Kind(), NodeKind::Delay);
  EXPECT_EQ(d->input, w);
  EXPECT_FLOAT_EQ(d->maxSeconds, 0.5f);
  EXPECT_EQ(d->offset->Kind(), NodeKind::Seconds);
  // A tap is a node of its own that points at the delay, so it shares the delay's stored signal
  // and adds the tap time.
  auto* e = static_cast<kolt::DelayTapNode*>(program.Bound("e"));
  ASSERT_EQ(e->Kind(), NodeKind::DelayTap);
  EXPECT_EQ(e->delay, d);
  EXPECT_FLOAT_EQ(e->tapSeconds, 0.25f);
  auto* t = static_cast<kolt::TransformNode*>(program.Bound("t"));
  ASSERT_EQ(t->Kind(), NodeKind::Transform);
  EXPECT_EQ(t->bits, 8);
  EXPECT_EQ(program.Samples().SampleSize(t->table), 1024u);
}

// Two sample statements naming one file load it once; 8-bit WAV data is turned signed on load.
TEST(SourceBuiltinsTest, SampleFilesLoadOnceAndUnsignedDataIsFlipped) {
  testing_support::ScratchDir dir;
  std::string data;
  // The bytes run from 0 to 195 and thus cross 128, which shows the top bit being set as well as
  // cleared. At 8 bits and 2 channels they form 20 frames.
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<char>(i * 5));
  dir.Write("u8.wav", WaveFile(11025, 8, 2, data));
  Program program(
      dir, "{ s = sample(\"u8.wav\", pitch(11025)) t = sample(\"u8.wav\", 1, 1, 2, 3) u = t[2] }");
  program.Compile();
  auto* s = static_cast<kolt::SampleNode*>(program.Bound("s"));
  auto* t = static_cast<kolt::SampleNode*>(program.Bound("t"));
  ASSERT_EQ(s->Kind(), NodeKind::Sample);
  EXPECT_TRUE(s->IsMultiChannel());
  // The second statement has other arguments, a loop frame among them, yet must share the loaded
  // block: the data belongs to the file name, pitch and loop to the node.
  EXPECT_EQ(s->sampleBlock, t->sampleBlock) << "loaded once";
  EXPECT_EQ(program.SampleNames().Count(), 1u);
  EXPECT_EQ(s->channels, 2);
  EXPECT_EQ(s->frameCount, 20);
  // With no loop frame given the field holds -1, which cannot be confused with frame 0.
  EXPECT_EQ(s->loopFrame, -1);
  EXPECT_EQ(t->loopFrame, 3);
  const std::uint8_t* loaded = program.Samples().Data(s->sampleBlock);
  // Flipping the top bit moves the midpoint from 128 to 0: byte 0 becomes 0x80, which is -128, and
  // byte 130 becomes 2.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(loaded[i], static_cast<std::uint8_t>((i * 5) ^ 0x80)) << i;
  auto* u = static_cast<kolt::SampleChannelNode*>(program.Bound("u"));
  ASSERT_EQ(u->Kind(), NodeKind::SampleChannel);
  EXPECT_EQ(u->source, t);
  // The source counts channels from 1 and the node from 0, so t[2] is stored as 1.
  EXPECT_EQ(u->channel, 1);
}

TEST(SourceBuiltinsTest, InfileTakesTheHeaderOrTheGivenFormat) {
  testing_support::ScratchDir dir;
  dir.Write("raw.bin", std::string(64, '\x10'));
  dir.Write("st.wav", WaveFile(11025, 16, 2, std::string(40, '\x01')));
  // Three ways to name a file: a takes its format from the header, b replaces just the rate, and c
  // supplies rate, sample size and channels for a file without a header.
  Program program(
      dir,
      "{ a = infile(\"st.wav\") b = infile(\"st.wav\", 22050) c = infile(\"raw.bin\", 8000, 1, 1) "
      "d = a[2] }");
  program.Compile();
  auto* a = static_cast<kolt::InFileNode*>(program.Bound("a"));
  auto* b = static_cast<kolt::InFileNode*>(program.Bound("b"));
  auto* c = static_cast<kolt::InFileNode*>(program.Bound("c"));
  ASSERT_EQ(a->Kind(), NodeKind::InFile);
  EXPECT_FLOAT_EQ(a->fileRate, 11025.0f);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->bytesPerSample, 2);
  // The data begins after the 44 header bytes and its 40 bytes end at 84; the end is exclusive.
  EXPECT_EQ(a->dataStart, 44u);
  EXPECT_EQ(a->dataEnd, 84u);
  EXPECT_FLOAT_EQ(b->fileRate, 22050.0f);
  EXPECT_FLOAT_EQ(c->fileRate, 8000.0f);
  EXPECT_EQ(c->bytesPerSample, 1);
  EXPECT_EQ(c->channels, 1);
  EXPECT_FALSE(c->isUnsigned) << "a given format is read as signed data";
  // Without a header the whole file is data, from 0 to its 64 bytes.
  EXPECT_EQ(c->dataStart, 0u);
  EXPECT_EQ(c->dataEnd, 64u);
  auto* d = static_cast<kolt::ChannelSelectNode*>(program.Bound("d"));
  ASSERT_EQ(d->Kind(), NodeKind::ChannelSelect);
  EXPECT_EQ(d->channel, 1);
}

// Whole programs whose output files are checked against values worked out by hand.
TEST(SourceProgramsTest, SawRisesByTheIncrementOver65536) {
  // Both backends must yield the same samples; each pass has its own folder, so the second cannot
  // read the file left by the first.
  for (const auto backend : {kolt::BackendKind::MachineCode, kolt::BackendKind::Interpreter}) {
    testing_support::ScratchDir dir;
    Program program(dir, "{ outfile(\"saw.raw\", 22050, 2, 1, wavegen(1, delta(440))) }", backend);
    program.Compile();
    program.Run(1, 24);
    const std::vector<std::int16_t> out = program.Raw16("saw.raw");
    ASSERT_EQ(out.size(), 24u);
    for (std::size_t k = 0; k < out.size(); ++k) {
      // The phase is a 32-bit fraction of a period and grows by 440 / 22050 * 2^32, about
      // 85704563, per sample; its upper half is the output. Sample 1 is 1307 and sample 2 is 2615,
      // not 2614, because the lower bits carry over.
      EXPECT_EQ(out[k], static_cast<std::int16_t>((k * 85704563ull) >> 16)) << k;
    }
  }
}

TEST(SourceProgramsTest, AverageOfFourOfARampIsAShiftOfTheRunningSums) {
  testing_support::ScratchDir dir;
  // x = x + 4 / 32768: the inputs 4, 8, 12, 16, 20 in signal units.
  Program program(
      dir, "{ forward x x = x + 0.0001220703125 outfile(\"avg.raw\", 22050, 2, 1, average(x, 4)) }",
      kolt::BackendKind::MachineCode);
  program.Compile();
  program.Run(1, 5);
  // The window is filled with zeros before the start, so the sums over four inputs are 4, 12, 24,
  // 40 and 56; divided by 4 they give the values listed.
  EXPECT_EQ(program.Raw16("avg.raw"), (std::vector<std::int16_t>{1, 3, 6, 10, 14}));
}

// delay(x, 1, sec(0.25)) lags 22050 - 5512 samples; the tap d[0.75] lags 5512; the tap d[1]
// is the current input; all across blocks of the default length.
TEST(SourceProgramsTest, DelayOffsetsAndTapsAcrossBlocks) {
  testing_support::ScratchDir dir;
  Program program(dir,
                  "{ forward x x = x + 0.00006103515625 d = delay(x, 1) "
                  "outfile(\"a.raw\", 22050, 2, 2, delay(x, 1, sec(0.25)), d[0.75]) "
                  "outfile(\"b.raw\", 22050, 2, 2, d[1], d) }",
                  kolt::BackendKind::MachineCode);
  program.Compile();
  // Four blocks are 32768 samples, enough to pass the longest lag of 22050. Options 0 leaves
  // clipping off, because the ramp exceeds 32767 from sample 16383 on and is meant to wrap.
  program.Run(4, 8192, 0);
  const std::vector<std::int16_t> a = program.Raw16("a.raw");
  const std::vector<std::int16_t> b = program.Raw16("b.raw");
  ASSERT_EQ(a.size(), 2u * 4 * 8192);
  ASSERT_EQ(b.size(), a.size());
  // The ramp rises by 2 units a sample from 2 at k = 0. The cast wraps it just as the 16-bit file
  // does, and a negative k stands for the time before the start, when the delay gives 0.
  auto input = [](std::int64_t k) { return k < 0 ? 0 : static_cast<std::int16_t>(2 * (k + 1)); };
  for (std::int64_t k = 0; k < 4 * 8192; ++k) {
    // The two channels are interleaved, so sample k of the first is at 2 * k and of the second
    // right behind it.
    const auto at = static_cast<std::size_t>(2 * k);
    ASSERT_EQ(a[at], input(k - 16538)) << k;
    ASSERT_EQ(a[at + 1], input(k - 5512)) << k;
    ASSERT_EQ(b[at], input(k)) << k;
    ASSERT_EQ(b[at + 1], input(k - 22050)) << k;
  }
}

// An 11025 Hz file played at 22050 Hz: every file frame twice, one frame late.
TEST(SourceProgramsTest, InfileAtTwiceItsRate) {
  testing_support::ScratchDir dir;
  std::string data;
  // The values run from -9000 to 8997, so both signs pass through the 2-byte encoding and no two
  // frames are alike.
  for (int i = 0; i < 6000; ++i) data += Little(static_cast<std::uint32_t>(3 * i - 9000), 2);
  dir.Write("in.wav", WaveFile(11025, 16, 1, data));
  Program program(dir, "{ i = infile(\"in.wav\") outfile(\"o.raw\", 22050, 2, 1, i[1]) }",
                  kolt::BackendKind::MachineCode);
  program.Compile();
  // Two blocks are 16384 samples, more than the 12002 that the file needs, so the end of the input
  // is covered too.
  program.Run(2, 8192);
  const std::vector<std::int16_t> out = program.Raw16("o.raw");
  ASSERT_EQ(out.size(), 2u * 8192);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  for (std::size_t k = 2; k < 12002; ++k) {
    // Sample 2 takes frame 2 / 2 - 1 = 0, which is -9000, and sample 12001 takes the last frame,
    // 5999, which is 8997.
    ASSERT_EQ(out[k], static_cast<std::int16_t>(3 * static_cast<int>(k / 2 - 1) - 9000)) << k;
  }
  // Past the last frame the input has to give silence, neither repeating the file nor holding its
  // final value.
  for (std::size_t k = 12002; k < out.size(); ++k) ASSERT_EQ(out[k], 0) << k;
}

TEST(SourceProgramsTest, RealWaveAndVoiceFilesLoadAsSamples) {
  SKIP_WITHOUT_FIXTURES();
  testing_support::ScratchDir dir;
  const std::string wav = testing_support::FixturePath("wav/gemdropx--grab.wav").string();
  const std::string voc = testing_support::FixturePath("voc/pangzero--pop.voc").string();
  Program program(dir, "{ a = sample(\"" + wav + "\", pitch(11000)) b = sample(\"" + voc +
                           "\", pitch(10989)) c = sample(\"" + wav + "\", 1) }");
  program.Compile();
  auto* a = static_cast<kolt::SampleNode*>(program.Bound("a"));
  auto* b = static_cast<kolt::SampleNode*>(program.Bound("b"));
  // 1560 bytes of data at 2 bytes a frame make 780 frames.
  EXPECT_EQ(a->frameCount, 1560 / 2);
  EXPECT_EQ(a->bytesPerSample, 2);
  EXPECT_EQ(b->bytesPerSample, 1);
  // The third statement names the WAV file again after another file was loaded in between, and
  // still has to find the first block.
  EXPECT_EQ(static_cast<kolt::SampleNode*>(program.Bound("c"))->sampleBlock, a->sampleBlock);
  // The VOC data is unsigned: loaded, every byte has its top bit flipped.
  const std::string bytes = ReadAll(voc);
  kolt::SoundFileInfo info;
  // The header tells where the samples start and how many bytes they take, so the loaded block can
  // be compared with the file's own bytes.
  ASSERT_TRUE(kolt::ReadSoundFileHeader(voc, info));
  const std::uint8_t* loaded = program.Samples().Data(b->sampleBlock);
  for (std::uint32_t i = 0; i < info.dataLength; ++i) {
    ASSERT_EQ(loaded[i], static_cast<std::uint8_t>(
                             bytes[static_cast<std::size_t>(info.dataOffset + i)] ^ 0x80));
  }
}

}  // namespace
