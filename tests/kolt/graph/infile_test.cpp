/*
 * Plays sound files through a file source node and a channel select and compares the output with a
 * model or with values worked out by hand. Synthetic files are built byte by byte, written to a
 * scratch directory and read back through the header reader, whose data offset and length then
 * drive both the stream under test and the model. Stream runs the graph on both backends and
 * gathers the samples. Two tests build their graph directly: one must shrink the file between
 * blocks, the other expects preparation to fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/audio/sound_file.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/infile_node.h"
#include "tests/kolt/graph/source_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::InFileNode;
using source_harness::Probe;
using source_harness::Values32;

// Puts the lowest byte first, so Little(0x1234, 2) gives 0x34, 0x12. Higher bytes are dropped,
// which lets negative samples pass as unsigned: -30000 becomes 0x8AD0. The count must not exceed
// 4, since a shift by 32 is undefined for this type.
std::string Little(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
  return text;
}

// A RIFF WAVE file of PCM data, with an optional chunk after the data.
std::string WaveFile(std::uint32_t rate, int bytesPerSample, int channels, const std::string& data,
                     const std::string& trailer = "") {
  const int align = bytesPerSample * channels;
  std::string fmt = Little(1, 2) + Little(static_cast<std::uint32_t>(channels), 2) +
                    Little(rate, 4) + Little(rate * static_cast<std::uint32_t>(align), 4) +
                    Little(static_cast<std::uint32_t>(align), 2) +
                    Little(static_cast<std::uint32_t>(8 * bytesPerSample), 2);
  std::string body = "WAVE";
  body += "fmt " + Little(16, 4) + fmt;
  body += "data" + Little(static_cast<std::uint32_t>(data.size()), 4) + data;
  // Chunks of a RIFF file start at even offsets, so odd data takes a pad byte that its size does
  // not count: 37 data bytes keep the size 37 but fill 38.
  if (data.size() % 2) body.push_back('\0');
  if (!trailer.empty())
    body += "LIST" + Little(static_cast<std::uint32_t>(trailer.size()), 4) + trailer;
  // The outer size leaves out the 8 bytes of the tag and the size itself. Four data bytes with no
  // trailer give a body of 40 and a file of 48.
  return "RIFF" + Little(static_cast<std::uint32_t>(body.size()), 4) + body;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a sound file holds, as a test sees it.
struct FileSound {
  std::string path;
  kolt::SoundFileInfo info;
  std::vector<std::uint8_t> data;  // the bytes of the data the header describes
};

FileSound Inspect(const std::string& path) {
  FileSound sound;
  sound.path = path;
  EXPECT_TRUE(kolt::ReadSoundFileHeader(path, sound.info)) << path;
  const std::string bytes = ReadAll(path);
  const auto begin = static_cast<std::size_t>(sound.info.dataOffset);
  // A header may promise more data than the file has, so the length is cut to the bytes after the
  // offset.
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::size_t>(sound.info.dataLength), bytes.size() - begin);
  sound.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                    bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
  return sound;
}

// Streaming, sample by sample: every block starts with the last frame read in the
// previous one (zeros at first), followed by truncated(n × file rate ÷ sample rate) frames of
// the file (zeros past its data); the frame number starts at 0 and the fraction carries over. A
// block that starts with no whole frame left is silent.
std::vector<std::int32_t> StreamModel(const FileSound& sound, int channel, float rate, int blocks,
                                      int blockLength, std::int32_t step, bool highQuality) {
  const int bps = sound.info.bytesPerSample;
  const int frameBytes = bps * sound.info.channels;
  const std::size_t total = sound.data.size() / static_cast<std::size_t>(frameBytes);
  // Frames past the data read as 0, so callers need no range check at the end. One-byte samples
  // come out in -128 to 127 for both encodings; an unsigned 0x40 gives 64 - 128 = -64.
  auto sampleOf = [&](std::size_t frame) -> std::int32_t {
    if (frame >= total) return 0;
    const std::size_t at =
        frame * static_cast<std::size_t>(frameBytes) + static_cast<std::size_t>(channel * bps);
    if (bps == 1) {
      const int raw = sound.data[at];
      return sound.info.isUnsigned ? raw - 128 : static_cast<std::int8_t>(raw);
    }
    return static_cast<std::int16_t>(sound.data[at] | sound.data[at + 1] << 8);
  };
  std::vector<std::int32_t> out;
  std::size_t read = 0;
  std::int64_t carriedFrame = -1;  // file frame at the buffer's start; -1 for zeros
  std::uint32_t fraction = 0;
  // A step of 65536 is 1.0 in 16.16 fixed point. The fraction then stays 0, so there is nothing
  // between two frames to compute.
  const bool interpolate = highQuality && bps == 1 && step != 65536;
  for (int block = 0; block < blocks; ++block) {
    if (read >= total) {
      out.insert(out.end(), static_cast<std::size_t>(blockLength), 0);
      continue;
    }
    // An 11025 Hz file at 22050 with blocks of 8192 needs 4096 frames. A partial frame is dropped.
    const auto need = static_cast<std::size_t>(
        std::trunc(static_cast<double>(blockLength) * static_cast<float>(sound.info.rate) / rate));
    const std::size_t got = std::min(need, total - read);
    // Index 0 is the carried frame and index 1 the first one newly read, hence read + f - 1.
    // Indexes beyond got are reached by a short last read or by the look-ahead to frame + 1.
    auto bufferFrame = [&](std::uint32_t f) -> std::int32_t {
      if (f == 0) return carriedFrame < 0 ? 0 : sampleOf(static_cast<std::size_t>(carriedFrame));
      if (f > got) return 0;
      return sampleOf(read + f - 1);
    };
    // The whole part of the position restarts at 0 because the buffer itself has moved on; just
    // the 16-bit fraction enters the new block.
    std::uint64_t position = fraction;
    for (int i = 0; i < blockLength; ++i) {
      const auto frame = static_cast<std::uint32_t>(position >> 16);
      if (interpolate) {
        const std::int32_t cur = bufferFrame(frame);
        // The difference wraps to 8 bits: from -128 to 127 it is 255, which becomes -1. The output
        // is compared exactly, so the wrap is part of the model.
        const std::int32_t d = static_cast<std::int8_t>(bufferFrame(frame + 1) - cur);
        // The top 7 bits of the fraction weigh the difference. Halfway from 10 to 20, f is 64 and
        // the result is 2560 + 2 * 10 * 64 = 3840, or 15 * 256.
        const std::int32_t f = static_cast<std::uint16_t>(position) >> 9;
        out.push_back(static_cast<std::int16_t>(cur * 256 + 2 * d * f));
      } else {
        out.push_back(bufferFrame(frame) * (bps == 1 ? 256 : 1));
      }
      position += static_cast<std::uint32_t>(step);
    }
    fraction = static_cast<std::uint32_t>(position & 0xFFFF);
    if (got > 0) carriedFrame = static_cast<std::int64_t>(read + got - 1);
    read += got;
  }
  return out;
}

struct StreamRun {
  std::vector<std::int32_t> values;
  std::vector<std::int32_t> stepValues;
  std::vector<bool> constantBlocks;
  std::int32_t bufferBytes = 0;
  std::int16_t prepareStatus = 0;
};

// Streams `sound` through an InFileNode and a channel select on both backends.
StreamRun Stream(const FileSound& sound, int channel, float rate, int blocks, int blockLength,
                 bool highQuality = false, std::int32_t seekTo = 0, std::uint64_t dataEnd = 0) {
  StreamRun run;
  RunSettings settings;
  settings.blocks = blocks;
  settings.blockLength = blockLength;
  settings.options = highQuality ? kolt::CodeBuffer::kHighQuality : 0;
  settings.sampleRate = rate;
  settings.keepListings = false;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        // Each graph needs a stream of its own, placed at the first data byte, because the node
        // takes ownership of it.
        auto stream = std::make_unique<common::BufferedStream>(
            sound.path, common::BufferedStream::Mode::Read, 4096);
        stream->Seek(static_cast<std::uint64_t>(sound.info.dataOffset));
        // A dataEnd of 0 stands for the end of the data chunk as the header gives it.
        const std::uint64_t end = dataEnd != 0 ? dataEnd
                                               : static_cast<std::uint64_t>(sound.info.dataOffset) +
                                                     sound.info.dataLength;
        auto* source = graph.buffer.Make<InFileNode>(
            std::move(stream), static_cast<float>(sound.info.rate), sound.info.bytesPerSample,
            sound.info.channels, sound.info.isUnsigned, end);
        Probe(graph, graph.buffer.Make<kolt::ChannelSelectNode>(source, channel));
        // The script holds its own copy of this flag and clears it, so the seek happens at the
        // first call and later blocks run on from there.
        bool seeking = seekTo != 0;
        graph.Script([&run, &graph, source, seeking, seekTo](int) mutable {
          if (seeking) {
            graph.buffer.Seek(seekTo);
            seeking = false;
          }
          run.stepValues.push_back(source->pitch->value);
          run.bufferBytes = source->bufferBytes;
        });
      },
      settings);
  run.values = Values32(outcome);
  run.prepareStatus = outcome.prepareStatus;
  return run;
}

TEST(InFileTest, ElevenKilohertzFileAtTwentyTwoHasStepHalfAndReadsHalfABlock) {
  testing_support::ScratchDir scratch;
  std::string data;
  for (int i = 0; i < 10000; ++i) data += Little(static_cast<std::uint32_t>(i * 7 - 30000), 2);
  const FileSound sound = Inspect(scratch.Write("ramp.wav", WaveFile(11025, 2, 1, data)));
  const StreamRun run = Stream(sound, 0, 22050.0f, 4, 8192);
  ASSERT_EQ(run.prepareStatus, 0);
  ASSERT_FALSE(run.stepValues.empty());
  // 11025 / 22050 is 0.5, or 32768 in 16.16 fixed point. A block takes 4096 frames and the buffer
  // is expected to hold two more, at 2 bytes each: 8196 bytes.
  EXPECT_EQ(run.stepValues[0], 32768);
  EXPECT_EQ(run.bufferBytes, (4096 + 2) * 2);
  EXPECT_EQ(run.values, StreamModel(sound, 0, 22050.0f, 4, 8192, 32768, false));
  // Output sample k plays file frame k / 2 - 1: the first frame of every block is the last of
  // the block before, so the file runs on across block boundaries without a jump.
  for (std::size_t k = 2; k < 20000; ++k) {
    ASSERT_EQ(run.values[k], static_cast<std::int16_t>((k / 2 - 1) * 7 - 30000)) << k;
  }
  // The last frame, 9999, plays at samples 20000 and 20001.
  for (std::size_t k = 20002; k < run.values.size(); ++k) ASSERT_EQ(run.values[k], 0) << k;
}

// Streaming stops at the end of the data chunk; what follows it is not sound.
TEST(InFileTest, StopsAtTheEndOfTheDataChunk) {
  testing_support::ScratchDir scratch;
  const std::string data(37, '\x40');
  const FileSound sound =
      Inspect(scratch.Write("tail.wav", WaveFile(8000, 1, 1, data, std::string(300, '\x7F'))));
  const StreamRun run = Stream(sound, 0, 8000.0f, 3, 32);
  ASSERT_EQ(run.values.size(), 96u);
  for (std::size_t k = 0; k < run.values.size(); ++k) {
    // Sample 0 is the zero frame the buffer starts with, so the 37 data bytes play at 1 to 37. The
    // end falls inside the second block, which reads the 5 frames left after the first 32.
    const std::int32_t expected = k >= 1 && k <= 37 ? (0x40 - 128) * 256 : 0;
    ASSERT_EQ(run.values[k], expected) << k;
  }
  // Without a limit the file would be streamed to its end, trailing chunk included.
  const StreamRun whole = Stream(sound, 0, 8000.0f, 3, 32, false, 0, InFileNode::kToEndOfFile);
  EXPECT_NE(whole.values, run.values);
}

TEST(InFileTest, SkipMovesTheFileByTheFramesOfTheSkippedSamples) {
  testing_support::ScratchDir scratch;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += Little(static_cast<std::uint32_t>(i), 2);
  const FileSound sound = Inspect(scratch.Write("skip.wav", WaveFile(11025, 2, 1, data)));
  const StreamRun run = Stream(sound, 0, 22050.0f, 2, 256, false, 1001);
  ASSERT_EQ(run.values.size(), 512u);
  // 1001 output samples are truncated(500.5) = 500 file frames.
  for (std::size_t k = 2; k < run.values.size(); ++k) {
    // Each frame holds its own index, so sample 2 must be 500 and sample 511 must be 754. Samples
    // 0 and 1 play the buffer's first frame and are not checked.
    ASSERT_EQ(run.values[k], static_cast<std::int32_t>(500 + k / 2 - 1)) << k;
  }
}

// A file that loses its data while it is streamed ends as its end would: what could not be read
// is silence and the source is the constant 0 from the next block on.
TEST(InFileTest, ReadErrorEndsPlayback) {
  testing_support::ScratchDir scratch;
  std::string data;
  // Values start at 1 so that a frame that was read cannot be mistaken for silence.
  for (int i = 0; i < 4000; ++i) data += Little(static_cast<std::uint32_t>(i + 1), 2);
  const std::string path = scratch.Write("shrinking.wav", WaveFile(22050, 2, 1, data));
  const FileSound sound = Inspect(path);
  for (const auto kind : {kolt::BackendKind::MachineCode, kolt::BackendKind::Interpreter}) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path));
    std::vector<std::int32_t> values;
    {
      Graph graph(kind);
      auto stream =
          std::make_unique<common::BufferedStream>(path, common::BufferedStream::Mode::Read, 512);
      stream->Seek(static_cast<std::uint64_t>(sound.info.dataOffset));
      auto* source = graph.buffer.Make<InFileNode>(std::move(stream), 22050.0f, 2, 1, false);
      std::vector<std::uint8_t> sink;
      graph.buffer.Make<source_harness::ProbeNode>(
          graph.buffer.Make<kolt::ChannelSelectNode>(source, 0), sink);
      ASSERT_EQ(graph.buffer.Prepare(1000, 22050.0f, 0), 0);
      ASSERT_EQ(graph.buffer.BuildBlock(1000), 0);
      graph.buffer.Execute(1000);
      // 2400 bytes are 1200 frames. The second block wants frames 1000 to 1999, so its read falls
      // short partway through.
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(sound.info.dataOffset) + 2400);
      for (int block = 1; block < 4; ++block) {
        ASSERT_EQ(graph.buffer.BuildBlock(1000), 0);
        if (block == 3) {
          EXPECT_TRUE(source->isConstant);
        }
        graph.buffer.Execute(1000);
      }
      values.resize(sink.size() / 4);
      std::memcpy(values.data(), sink.data(), sink.size());
    }
    ASSERT_EQ(values.size(), 4000u);
    // Frame k - 1 holds the value k and plays at sample k, after the buffer's starting zero.
    // Samples 1000 to 1999 belong to the block whose read falls short and are not checked.
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[999], 999);
    for (std::size_t k = 2000; k < values.size(); ++k) ASSERT_EQ(values[k], 0) << k;
  }
}

struct FixtureCase {
  const char* file;
  int channel;
  float rate;
  bool highQuality;
};

// Real files: 8-bit unsigned (odd data length), 16-bit stereo, a LIST chunk after the data,
// 8-bit stereo with a LIST chunk before the data, interpolated at rates the files do not have.
TEST(InFileTest, RealWaveFilesStreamFrameByFrame) {
  SKIP_WITHOUT_FIXTURES();
  const FixtureCase cases[] = {
      {"wav/bomberclone-data--drop.wav", 0, 22050.0f, false},
      {"wav/bomberclone-data--drop.wav", 0, 22050.0f, true},
      {"wav/gnome-audio--clicked.wav", 1, 44100.0f, false},
      {"wav/gnome-audio--clicked.wav", 0, 32000.0f, true},
      {"wav/freedroid-data--LeaveElevator_Sound_0.wav", 0, 22050.0f, false},
      {"wav/libpython3.11-testsuite--pluck-pcm8.wav", 1, 44100.0f, true},
      {"wav/libpython3.11-testsuite--pluck-pcm16.wav", 0, 8000.0f, false},
      {"wav/tecnoballz-data--ratom.wav", 0, 22050.0f, true},
      {"voc/pangzero--pop.voc", 0, 22050.0f, true},
  };
  for (const FixtureCase& c : cases) {
    const FileSound sound = Inspect(testing_support::FixturePath(c.file).string());
    const int blockLength = 1024;
    // With two bytes per frame, 20480 bytes at equal rates are 10240 frames, or 10 blocks. The
    // formula gives 20480 / 1024 / 2 + 3 = 13, which leaves room for the closing silence.
    const int blocks =
        static_cast<int>(sound.data.size() * c.rate / sound.info.rate) / blockLength / 2 + 3;
    const StreamRun run = Stream(sound, c.channel, c.rate, blocks, blockLength, c.highQuality);
    ASSERT_EQ(run.prepareStatus, 0) << c.file;
    ASSERT_FALSE(run.stepValues.empty());
    // The model takes its step from the node, so this compares the samples played at that step and
    // does not check the step itself.
    const std::vector<std::int32_t> expected = StreamModel(
        sound, c.channel, c.rate, blocks, blockLength, run.stepValues[0], c.highQuality);
    EXPECT_EQ(run.values, expected) << c.file << " at " << c.rate;
    EXPECT_EQ(run.values.back(), 0) << c.file << " ends in silence";
  }
}

TEST(InFileTest, HugeRateRatioIsRefusedWithNotEnoughMemory) {
  testing_support::ScratchDir scratch;
  const FileSound sound = Inspect(scratch.Write("one.wav", WaveFile(8000, 1, 1, "abcd")));
  Graph graph(kolt::BackendKind::Interpreter);
  auto stream =
      std::make_unique<common::BufferedStream>(sound.path, common::BufferedStream::Mode::Read, 512);
  // The node is given a rate of 6.0e9 in place of the header's 8000. A block of 8192 would then
  // need about 2.23e9 one-byte frames, more than the signed 32-bit maximum of 2147483647.
  graph.buffer.Make<InFileNode>(std::move(stream), 6.0e9f, 1, 1, true);
  EXPECT_EQ(graph.buffer.Prepare(8192, 22050.0f, 0), kolt::CodeBuffer::kNotEnoughMemory);
}

}  // namespace
