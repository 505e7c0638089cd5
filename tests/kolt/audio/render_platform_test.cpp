/*
 * Drives a RenderPlatform with buffers from a RingMemory and checks the WAV files it writes and
 * the data its inputs record. A submitted output buffer is written at once unless the stream is
 * stopped, and it moves the platform's clock; an input fills its queued buffers only as far as
 * that clock has gone, or as far as AdvanceClock pushes it. Output is compared byte for byte after
 * Close, and recorded buffers against the input file followed by silence. The remaining tests
 * provoke errors and expect a code and a text that names the file.
 */
#include "kolt/audio/render_platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kolt/audio/sound_file_writer.h"
#include "platform_test_support.h"
#include "scratch_dir.h"

namespace {

using kolt::AudioDirection;
using kolt::AudioError;
using kolt::AudioFormat;
using kolt::AudioStream;
using kolt::RenderPlatform;
using testing_support::MakeFormat;
using testing_support::RingMemory;
using testing_support::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

constexpr int kBuffers = 8;

// A file that cannot be opened reads as empty, so sizes are worth checking before offsets are
// used.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian number by starting at its highest byte: 0x22 0x56 gives 0x56, then 0x56 *
// 256 + 0x22 = 22050. A position past the end throws, because at() checks it.
std::uint32_t Little(const Bytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
  return value;
}

// Bytes that depend on both position and seed, so a shifted, stale or swapped buffer does not
// compare equal. Seed 1 starts with 71 >> 1 = 35, then 100 >> 1 = 50.
Bytes Pattern(std::size_t count, unsigned seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 29 + seed * 71) >> 1);
  return bytes;
}

// Writes a WAV file of `data` in `format` with the project's writer (its own tests check it).
std::string WriteWave(const ScratchDir& dir, const std::string& name, const AudioFormat& format,
                      const Bytes& data) {
  kolt::SoundFormat fileFormat;
  fileFormat.rate = format.rate;
  fileFormat.bytesPerSample = format.bitsPerSample / 8;
  fileFormat.channels = format.channels;
  // Tells the writer that 8-bit samples arrive unsigned, as the device format has them.
  fileFormat.dataIsUnsigned = true;
  auto writer = kolt::CreateWaveFileWriter(dir.File(name), fileFormat);
  writer->Write(data.data(), data.size());
  writer->Close();
  // Asked after Close, so that a failure while finishing the file counts as well.
  EXPECT_TRUE(writer->Ok());
  return dir.File(name);
}

// Names count from 1 but Open takes an index from 0: index 2 is "out3".
std::vector<kolt::AudioDeviceInfo> Devices(const std::string& kind, int count) {
  std::vector<kolt::AudioDeviceInfo> devices;
  for (int i = 1; i <= count; ++i) devices.push_back({kind + std::to_string(i), ""});
  return devices;
}

std::unique_ptr<AudioStream> OpenOrFail(RenderPlatform& platform, AudioDirection direction,
                                        std::size_t index, const AudioFormat& format,
                                        RingMemory& memory) {
  AudioError error;
  auto stream = platform.Open(direction, index, format, memory.Ring(), error);
  // A function that returns a value cannot use ASSERT_TRUE, so the stream may come back null and
  // each caller has to check it.
  EXPECT_TRUE(stream) << error.text;
  return stream;
}

TEST(RenderPlatform, LaterOutputsWriteNumberedFiles) {
  struct Case {
    const char* path;
    int order;
    const char* expected;
  };
  // The number goes before the last extension and keeps its case. A dot in a directory name or at
  // the start of the file name begins no extension, so there the number goes at the end.
  const Case cases[] = {{"out.wav", 1, "out.wav"},
                        {"out.wav", 2, "out-2.wav"},
                        {"take.one.WAV", 3, "take.one-3.WAV"},
                        {"dir.d/out", 2, "dir.d/out-2"},
                        {"dir/.hidden", 2, "dir/.hidden-2"},
                        {"noext", 10, "noext-10"}};
  for (const Case& c : cases) EXPECT_EQ(RenderPlatform::OutputPath(c.path, c.order), c.expected);
}

struct OutputCase {
  const char* name;
  AudioFormat format;
  std::size_t bufferBytes;
};

// Carries no state of its own; it only binds the test below to the formats listed after it.
class RenderOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(RenderOutput, FilesHoldExactlyTheBuffersHandedOver) {
  const OutputCase& c = GetParam();
  ScratchDir dir;
  RenderPlatform platform(dir.File("render.wav"), "", Devices("out", 3), Devices("in", 1));
  // Each stream gets a ring of its own, so data that crosses over from one stream to the other
  // shows up in the files.
  RingMemory first(kBuffers, c.bufferBytes), second(kBuffers, c.bufferBytes);
  // Device 3 is opened first, so it writes the file named; device 1 writes the "-2" file.
  auto a = OpenOrFail(platform, AudioDirection::Output, 2, c.format, first);
  auto b = OpenOrFail(platform, AudioDirection::Output, 0, c.format, second);
  ASSERT_TRUE(a && b);
  Bytes expectedA, expectedB;
  // Eleven submissions on eight buffers: 0, 1 and 2 are used twice with new contents, so the file
  // must hold what a buffer contained when it was submitted.
  const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
  unsigned seed = 1;
  for (int index : order) {
    // The seed rises with every buffer of either stream, so no two buffers share a seed.
    const Bytes contentA = Pattern(c.bufferBytes, seed++);
    const Bytes contentB = Pattern(c.bufferBytes, seed++);
    std::copy(contentA.begin(), contentA.end(), first.Buffer(index));
    std::copy(contentB.begin(), contentB.end(), second.Buffer(index));
    ASSERT_TRUE(a->Submit(index));
    ASSERT_TRUE(b->Submit(index));
    EXPECT_TRUE(a->IsDone(index)) << "done at once";
    expectedA.insert(expectedA.end(), contentA.begin(), contentA.end());
    expectedB.insert(expectedB.end(), contentB.begin(), contentB.end());
  }
  // For Stereo16 this is 11 * 4096 / 4 = 11264 frames, for Mono8 it is 1111.
  const std::uint64_t frames = 11 * c.bufferBytes / static_cast<std::size_t>(c.format.FrameBytes());
  EXPECT_EQ(a->Position(), frames);
  EXPECT_TRUE(a->IsPlayedOut());
  a->Close();
  b->Close();
  EXPECT_FALSE(a->Failed());

  const Bytes fileA = ReadAll(dir.File("render.wav"));
  const Bytes fileB = ReadAll(dir.File("render-2.wav"));
  // The offsets below are those of a WAV header of 44 bytes with nothing between its format and
  // data chunks: channels at 22, rate at 24, bits at 34, data length at 40.
  ASSERT_GE(fileA.size(), 44u);
  EXPECT_EQ(Little(fileA, 22, 2), static_cast<std::uint32_t>(c.format.channels));
  EXPECT_EQ(Little(fileA, 24, 4), static_cast<std::uint32_t>(c.format.rate));
  EXPECT_EQ(Little(fileA, 34, 2), static_cast<std::uint32_t>(c.format.bitsPerSample));
  EXPECT_EQ(Little(fileA, 40, 4), expectedA.size());
  // Compares only the length handed over, not up to the end of the file: 1111 bytes of Mono8 data
  // are an odd count, and RIFF pads odd chunks to an even size.
  EXPECT_EQ(Bytes(fileA.begin() + 44, fileA.begin() + 44 + static_cast<long>(expectedA.size())),
            expectedA)
      << "8-bit data is already unsigned in the device format and is not flipped";
  ASSERT_GE(fileB.size(), 44u);
  EXPECT_EQ(Bytes(fileB.begin() + 44, fileB.begin() + 44 + static_cast<long>(expectedB.size())),
            expectedB);
  // Device 2 was never opened, and a device that is only listed must not create a file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("render-3.wav")));
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderOutput,
                         testing::Values(OutputCase{"Mono8", MakeFormat(8000, 8, 1), 101},
                                         OutputCase{"Stereo16", MakeFormat(44100, 16, 2), 4096},
                                         OutputCase{"Mono16", MakeFormat(22050, 16, 1), 6000}),
                         [](const testing::TestParamInfo<OutputCase>& info) {
                           return info.param.name;
                         });

TEST(RenderPlatform, APausedOutputWritesItsQueueWhenStartedAndAResetDropsIt) {
  ScratchDir dir;
  RenderPlatform platform(dir.File("out.wav"), "", Devices("out", 1), {});
  RingMemory memory(kBuffers, 4);
  auto stream = OpenOrFail(platform, AudioDirection::Output, 0, MakeFormat(8000, 16, 1), memory);
  ASSERT_TRUE(stream);
  // Stopped before the first Submit, so that buffer 0 is queued instead of written.
  ASSERT_TRUE(stream->Stop());
  // Different fill values tell the two buffers apart in the file: only the 1s may arrive there.
  memory.Fill(0, 1);
  memory.Fill(1, 2);
  ASSERT_TRUE(stream->Submit(0));
  EXPECT_FALSE(stream->IsDone(0)) << "paused";
  ASSERT_TRUE(stream->Start());
  EXPECT_TRUE(stream->IsDone(0));
  ASSERT_TRUE(stream->Stop());
  ASSERT_TRUE(stream->Submit(1));
  // Reset hands buffer 1 back without writing it and sets the position to 0, although buffer 0 had
  // already been played.
  ASSERT_TRUE(stream->Reset());
  EXPECT_TRUE(stream->IsDone(1));
  EXPECT_EQ(stream->Position(), 0u);
  stream->Close();
  const Bytes file = ReadAll(dir.File("out.wav"));
  EXPECT_EQ(Bytes(file.begin() + 44, file.end()), Bytes(4, 1)) << "only the buffer played";
}

class RenderInputTest : public testing::Test {
 protected:
  static constexpr std::size_t kFrames = 32;
  const AudioFormat format = MakeFormat(22050, 16, 2);
  // A frame is 4 bytes, two channels of 16 bits, which makes a buffer 128 bytes.
  const std::size_t bufferBytes = kFrames * 4;
  ScratchDir dir;
};

TEST_F(RenderInputTest, InputGivesTheFileThenSilenceInStepWithTheOutput) {
  // Two and a half buffers, 320 bytes: the third buffer has to switch from file data to silence in
  // its middle.
  const Bytes recorded = Pattern(bufferBytes * 2 + bufferBytes / 2, 9);
  const std::string input = WriteWave(dir, "in.wav", format, recorded);
  RenderPlatform platform(dir.File("out.wav"), input, Devices("out", 1), Devices("in", 1));
  RingMemory outMemory(kBuffers, bufferBytes), inMemory(kBuffers, bufferBytes);
  auto out = OpenOrFail(platform, AudioDirection::Output, 0, format, outMemory);
  auto in = OpenOrFail(platform, AudioDirection::Input, 0, format, inMemory);
  ASSERT_TRUE(out && in);
  // All buffers are queued beforehand, so from here on only the clock decides which of them come
  // back.
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(in->Submit(i));
  EXPECT_FALSE(in->IsDone(0)) << "not started";

  // The order of the execution loop: the first block goes out, then the input starts.
  ASSERT_TRUE(out->Submit(0));
  ASSERT_TRUE(in->Start());
  // The output's block went out before the input was started, yet it counts for the input: buffer
  // 0 is filled at once.
  ASSERT_TRUE(in->IsDone(0));
  EXPECT_FALSE(in->IsDone(1)) << "no further than the output has gone";
  EXPECT_EQ(in->Position(), out->Position());
  EXPECT_EQ(in->RecordedBytes(0), bufferBytes);

  Bytes delivered = inMemory.Contents(0);
  for (int block = 1; block < 5; ++block) {
    ASSERT_TRUE(out->Submit(block));
    ASSERT_TRUE(in->IsDone(block));
    // Checks that recording never runs ahead. The last round looks at buffer 5, which is queued
    // but not yet due.
    EXPECT_FALSE(in->IsDone(block + 1));
    EXPECT_EQ(in->Position(), out->Position());
    const Bytes contents = inMemory.Contents(block);
    delivered.insert(delivered.end(), contents.begin(), contents.end());
  }
  Bytes expected = recorded;
  // Five buffers are 640 bytes, so 320 bytes of zeros follow the file's 320; zero is silence for
  // signed 16-bit samples.
  expected.resize(5 * bufferBytes, 0x00);
  EXPECT_EQ(delivered, expected) << "the file's frames, then silence";
}

// An input at half the output's rate records half a buffer per output buffer: each buffer comes
// back once the clock has passed its last frame, not when it first passes its start, and the
// position follows the clock in between.
TEST_F(RenderInputTest, ABufferOfASlowerInputComesBackOnceTheClockPassedItsEnd) {
  const AudioFormat slow = MakeFormat(11025, 16, 2);
  RenderPlatform platform(dir.File("out.wav"), "", Devices("out", 1), Devices("in", 1));
  RingMemory outMemory(kBuffers, bufferBytes), inMemory(kBuffers, bufferBytes);
  auto out = OpenOrFail(platform, AudioDirection::Output, 0, format, outMemory);
  auto in = OpenOrFail(platform, AudioDirection::Input, 0, slow, inMemory);
  ASSERT_TRUE(out && in);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(in->Submit(i));
  ASSERT_TRUE(in->Start());
  for (int block = 0; block < 6; ++block) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(out->Submit(block));
    // Each output block of 32 frames is 16 frames at the input's rate, so a buffer of 32 fills
    // every second block: after block 0 none, after block 1 one, after block 5 three.
    const int filled = (block + 1) / 2;
    for (int i = 0; i < kBuffers; ++i) EXPECT_EQ(in->IsDone(i), i < filled) << "buffer " << i;
    // Also holds after an odd number of blocks, when a buffer is half full: one block gives
    // position 16 with no buffer back.
    EXPECT_EQ(in->Position(), out->Position() / 2);
  }
}

TEST_F(RenderInputTest, EightBitInputWithoutAFileRecordsSilence) {
  const AudioFormat eightBit = MakeFormat(11025, 8, 1);
  RenderPlatform platform(dir.File("out.wav"), "", Devices("out", 1), Devices("in", 2));
  RingMemory inMemory(kBuffers, 50);
  // Neither zero nor 0x80, so the check at the end proves that silence was written and not just
  // left there.
  inMemory.Fill(0, 0x11);
  auto in = OpenOrFail(platform, AudioDirection::Input, 1, eightBit, inMemory);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->Submit(0));
  ASSERT_TRUE(in->Start());
  EXPECT_FALSE(in->IsDone(0)) << "no output has gone anywhere yet";
  // 0.001 s * 11025 = 11.025 frames, of which 11 are whole.
  platform.AdvanceClock(0.001);
  EXPECT_FALSE(in->IsDone(0)) << "11 of its 50 frames are recorded";
  EXPECT_EQ(in->Position(), 11u);
  // Adds to the time before, giving about 61 frames, past the end of the 50-frame buffer.
  platform.AdvanceClock(50 / 11025.0);
  ASSERT_TRUE(in->IsDone(0)) << "the clock moved without an output";
  // Unsigned 8-bit samples have their middle at 0x80, so that value is silence and 0 is not.
  EXPECT_EQ(inMemory.Contents(0), Bytes(50, 0x80));
}

TEST_F(RenderInputTest, ARealFileWithExtraChunksIsReadFromItsDataChunk) {
  SKIP_WITHOUT_FIXTURES();
  const std::string path =
      testing_support::FixturePath("wav/libpython3.11-testsuite--pluck-pcm16.wav").string();
  const Bytes file = ReadAll(path);
  const char tag[] = {'d', 'a', 't', 'a'};
  // The test finds the data chunk itself, by its tag, so that the expected bytes do not come from
  // the parser under test.
  const auto data = std::search(file.begin(), file.end(), tag, tag + 4);
  ASSERT_NE(data, file.end());
  // The tag is followed by a length of 4 bytes, so the samples begin 8 bytes after the start of
  // the tag and the length is read 4 bytes before them.
  const auto dataStart = static_cast<std::size_t>(data - file.begin()) + 8;
  const std::size_t dataBytes = Little(file, dataStart - 4, 4);
  // Ensures that both buffers are filled from the file and no silence enters the comparison.
  ASSERT_GT(dataBytes, 2 * bufferBytes);

  RenderPlatform platform(dir.File("out.wav"), path, {}, Devices("in", 1));
  RingMemory inMemory(kBuffers, bufferBytes);
  auto in = OpenOrFail(platform, AudioDirection::Input, 0, MakeFormat(11025, 16, 2), inMemory);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->Submit(0));
  ASSERT_TRUE(in->Submit(1));
  ASSERT_TRUE(in->Start());
  // One second is 11025 frames, far more than the 64 that the two queued buffers hold.
  platform.AdvanceClock(1.0);
  ASSERT_TRUE(in->IsDone(1));
  Bytes delivered = inMemory.Contents(0);
  const Bytes second = inMemory.Contents(1);
  delivered.insert(delivered.end(), second.begin(), second.end());
  EXPECT_EQ(delivered, Bytes(file.begin() + static_cast<long>(dataStart),
                             file.begin() + static_cast<long>(dataStart + 2 * bufferBytes)));
}

TEST_F(RenderInputTest, AFileInAnotherFormatIsRefusedNamingIt) {
  struct Case {
    const char* name;
    AudioFormat fileFormat;
  };
  // Each case differs from the fixture's 22050 Hz, 16 bits and 2 channels in one property alone,
  // so a check that is left out fails its own case.
  const Case cases[] = {{"rate", MakeFormat(44100, 16, 2)},
                        {"size", MakeFormat(22050, 8, 2)},
                        {"channels", MakeFormat(22050, 16, 1)}};
  for (const Case& c : cases) {
    const std::string input =
        WriteWave(dir, std::string(c.name) + ".wav", c.fileFormat, Bytes(64, 0));
    RenderPlatform platform(dir.File("out.wav"), input, {}, Devices("in", 1));
    RingMemory memory(kBuffers, bufferBytes);
    AudioError error;
    // The input file is judged when the stream is opened; building the platform with it reports
    // nothing.
    EXPECT_EQ(platform.Open(AudioDirection::Input, 0, format, memory.Ring(), error), nullptr)
        << c.name;
    EXPECT_EQ(error.code, EINVAL) << c.name;
    EXPECT_NE(error.text.find(input), std::string::npos) << error.text;
  }
}

TEST_F(RenderInputTest, AMissingOrDamagedFileIsRefusedNamingIt) {
  struct Case {
    const char* name;
    std::string contents;  // none: the file does not exist
    int code;
  };
  // A complete format chunk that matches the fixture's format: PCM, 2 channels, 22050 Hz, 88200
  // bytes per second, 4 bytes per frame, 16 bits. Files built with it can therefore be refused
  // only for their other damage. The length 24 keeps the zero bytes in the string.
  const std::string fmt16 =
      std::string("fmt \x10\0\0\0\x01\0\x02\0\x22\x56\0\0\x88\x58\x01\0\x04\0\x10\0", 24);
  // Two cases claim a chunk of 0x7FFFFFFF bytes: "huge-chunk.wav" for a chunk to be skipped,
  // "cut.wav" for a data chunk that really holds 8 bytes. The last case has format tag 2 where PCM
  // has 1.
  const Case cases[] = {
      {"missing.wav", "", ENOENT},
      {"text.wav", "not a sound file at all", EINVAL},
      {"short.wav", "RIFF", EINVAL},
      {"nodata.wav", std::string("RIFF\x24\0\0\0WAVE", 12) + fmt16, EINVAL},
      {"huge-chunk.wav", std::string("RIFF\x24\0\0\0WAVE", 12) + "LIST\xff\xff\xff\x7f" + fmt16,
       EINVAL},
      {"cut.wav",
       std::string("RIFF\xff\xff\xff\xffWAVE", 12) + fmt16 + "data\xff\xff\xff\x7f" + "ABCDEFGH",
       EINVAL},
      {"adpcm.wav",
       std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x02\0", 22) + std::string(14, '\0'), EINVAL},
  };
  for (const Case& c : cases) {
    // The missing file only gets a path; every other case is written out first.
    const std::string input = c.code == ENOENT ? dir.File(c.name) : dir.Write(c.name, c.contents);
    RenderPlatform platform(dir.File("out.wav"), input, {}, Devices("in", 1));
    RingMemory memory(kBuffers, bufferBytes);
    AudioError error;
    EXPECT_EQ(platform.Open(AudioDirection::Input, 0, format, memory.Ring(), error), nullptr)
        << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_NE(error.text.find(input), std::string::npos) << error.text;
  }
}

TEST(RenderPlatform, AnOutputFileThatCannotBeCreatedIsNamed) {
  ScratchDir dir;
  // None of the folders exist, and the platform is expected to report ENOENT instead of creating
  // them.
  const std::string path = dir.File("no/such/folder/out.wav");
  RenderPlatform platform(path, "", Devices("out", 2), {});
  RingMemory memory(kBuffers, 64);
  AudioError error;
  EXPECT_EQ(
      platform.Open(AudioDirection::Output, 0, MakeFormat(22050, 16, 1), memory.Ring(), error),
      nullptr);
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_NE(error.text.find(path), std::string::npos) << error.text;
}

// Holds the process's file size limit at `bytes` for its lifetime, so that a write past it fails
// with EFBIG as one on a full disk fails with ENOSPC (SIGXFSZ is ignored meanwhile). Nothing may
// be printed while it holds: an output file longer than the limit would fail too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // The default action of SIGXFSZ ends the process; while it is ignored, the write returns EFBIG
    // instead.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    // The soft limit may not exceed the hard one. The hard limit is left alone, since an
    // unprivileged process could not raise it again in the destructor.
    limit.rlim_cur = std::min(bytes, previous_.rlim_max);
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // The limit goes back before the signal handler does, so there is no moment at which a low limit
  // meets the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would restore the limit a second time, possibly in the middle of another holder's
  // lifetime.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return set_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool set_ = false;
};

// The file gathers its writes, so the failure shows at the buffer whose bytes make it write the
// 64 KiB gathered so far (eight buffers of 8 KiB are taken, the ninth fails).
TEST(RenderPlatform, AWriteFailureFailsTheStreamButGivesTheBufferBack) {
  ScratchDir dir;
  const std::string path = dir.File("out.wav");
  RenderPlatform platform(path, "", Devices("out", 1), {});
  RingMemory memory(kBuffers, 8192);
  // The results are kept outside the block and checked after it, because a failed check prints and
  // must not do so under the limit.
  bool limited = false;
  int taken = 0;
  bool firstDone = false;
  bool failed = false;
  AudioError error;
  // Starts as true so that the check at the end fails if the stream was never opened.
  bool secondTaken = true;
  {
    // 4096 bytes leave room for the header, so opening succeeds, but not for the first 64 KiB of
    // gathered data. The stream is declared after the limit and thus destroyed before it is
    // lifted.
    FileSizeLimit limit(4096);
    limited = limit.Set();
    AudioError openError;
    auto stream = platform.Open(AudioDirection::Output, 0, MakeFormat(22050, 16, 2), memory.Ring(),
                                openError);
    if (stream) {
      while (taken < 16 && stream->Submit(0)) ++taken;
      // Buffer 0 is also the one whose Submit was refused; if it did not count as done, a caller
      // waiting for it would hang.
      firstDone = stream->IsDone(0);
      failed = stream->Failed();
      error = stream->Error();
      secondTaken = stream->Submit(1);
    } else {
      // Passes on the reason why opening failed, so that the checks below can print it.
      error = openError;
    }
  }
  ASSERT_TRUE(limited) << "cannot set a file size limit";
  EXPECT_EQ(taken, 8);
  EXPECT_TRUE(firstDone) << "nothing waits for a buffer that cannot be written";
  EXPECT_TRUE(failed);
  EXPECT_EQ(error.code, EFBIG) << error.text;
  EXPECT_NE(error.text.find(path), std::string::npos) << error.text;
  EXPECT_FALSE(secondTaken);
}

// A WAV file's header is written when the file is created: a device that takes no bytes at all
// fails when the stream is opened.
TEST(RenderPlatform, AFullDeviceFailsWhenTheStreamIsOpened) {
  // A Linux device on which every write fails with ENOSPC; the test is skipped where it does not
  // exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not present";
  RenderPlatform platform("/dev/full", "", Devices("out", 1), {});
  RingMemory memory(kBuffers, 8192);
  AudioError error;
  auto stream =
      platform.Open(AudioDirection::Output, 0, MakeFormat(22050, 16, 2), memory.Ring(), error);
  EXPECT_FALSE(stream);
  EXPECT_EQ(error.code, ENOSPC);
  EXPECT_NE(error.text.find("/dev/full"), std::string::npos) << error.text;
}

}  // namespace
