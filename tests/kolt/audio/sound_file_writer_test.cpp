#include "kolt/audio/sound_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using kolt::CreateBareSampleWriter;
using kolt::CreateCappedWaveFileWriter;
using kolt::CreateSoundFileWriter;
using kolt::CreateWaveFileWriter;
using kolt::SoundFormat;
using testing_support::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Little(const Bytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
  return value;
}

std::string Text(const Bytes& bytes, std::size_t at) {
  return std::string(bytes.begin() + static_cast<long>(at),
                     bytes.begin() + static_cast<long>(at) + 4);
}

SoundFormat Format(double rate, int bytesPerSample, int channels, bool dataIsUnsigned = false) {
  SoundFormat format;
  format.rate = rate;
  format.bytesPerSample = bytesPerSample;
  format.channels = channels;
  format.dataIsUnsigned = dataIsUnsigned;
  return format;
}

struct HeaderCase {
  const char* name;
  double rate;
  int bytesPerSample;
  int channels;
  std::size_t dataBytes;
  std::uint32_t wantRate;
  std::uint32_t wantByteRate;
  std::uint32_t wantBlockAlign;
  std::uint32_t wantBits;
  std::uint32_t wantRiffSize;  // 36 + data + pad byte after odd data
};

class WaveHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(WaveHeader, FieldsAndPatchedSizesMatchTheFormat) {
  const HeaderCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("out.wav");
  Bytes data(c.dataBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 1);
  {
    auto writer = CreateWaveFileWriter(path, Format(c.rate, c.bytesPerSample, c.channels, true));
    ASSERT_TRUE(writer->Ok());
    // Uneven pieces, so that sizes are summed over several writes and buffer refills.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
      const std::size_t count = std::min(piece, data.size() - at);
      writer->Write(data.data() + at, count);
      at += count;
    }
    writer->Close();
    EXPECT_TRUE(writer->Ok());
  }
  const Bytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 8 + c.wantRiffSize);
  EXPECT_EQ(Text(file, 0), "RIFF");
  EXPECT_EQ(Little(file, 4, 4), c.wantRiffSize);
  EXPECT_EQ(Text(file, 8), "WAVE");
  EXPECT_EQ(Text(file, 12), "fmt ");
  EXPECT_EQ(Little(file, 16, 4), 16u);
  EXPECT_EQ(Little(file, 20, 2), 1u) << "PCM";
  EXPECT_EQ(Little(file, 22, 2), static_cast<std::uint32_t>(c.channels));
  EXPECT_EQ(Little(file, 24, 4), c.wantRate);
  EXPECT_EQ(Little(file, 28, 4), c.wantByteRate);
  EXPECT_EQ(Little(file, 32, 2), c.wantBlockAlign);
  EXPECT_EQ(Little(file, 34, 2), c.wantBits);
  EXPECT_EQ(Text(file, 36), "data");
  EXPECT_EQ(Little(file, 40, 4), c.dataBytes);
  EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 44 + static_cast<long>(c.dataBytes)), data);
  if (c.dataBytes % 2 == 1) {
    EXPECT_EQ(file.back(), 0) << "pad byte after odd data";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveHeader,
    testing::Values(HeaderCase{"Mono8", 22050.0, 1, 1, 1001, 22050, 22050, 1, 8, 1038},
                    HeaderCase{"Stereo8", 11025.0, 1, 2, 600, 11025, 22050, 2, 8, 636},
                    HeaderCase{"Mono16", 44100.0, 2, 1, 9000, 44100, 88200, 2, 16, 9036},
                    HeaderCase{"Stereo16", 22050.4, 2, 2, 16384, 22050, 88200, 4, 16, 16420},
                    HeaderCase{"Empty", 8000.0, 2, 2, 0, 8000, 32000, 4, 16, 36}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

struct FlipCase {
  const char* name;
  bool wave;
  bool dataIsUnsigned;
  Bytes stored;  // what the file holds after the header for the bytes 00 7F 80 FF 01
};

class EightBitStorage : public testing::TestWithParam<FlipCase> {};

TEST_P(EightBitStorage, SignConventionOfTheFile) {
  const FlipCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File(c.wave ? "out.wav" : "out.raw");
  const Bytes given = {0x00, 0x7F, 0x80, 0xFF, 0x01};
  {
    auto writer = CreateSoundFileWriter(path, Format(22050, 1, 1, c.dataIsUnsigned));
    writer->Write(given.data(), given.size());
  }
  const Bytes file = ReadAll(path);
  const std::size_t header = c.wave ? 44 : 0;
  ASSERT_GE(file.size(), header + given.size());
  EXPECT_EQ(Bytes(file.begin() + static_cast<long>(header),
                  file.begin() + static_cast<long>(header + given.size())),
            c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, EightBitStorage,
    testing::Values(FlipCase{"WaveFromSigned", true, false, {0x80, 0xFF, 0x00, 0x7F, 0x81}},
                    FlipCase{"WaveFromUnsigned", true, true, {0x00, 0x7F, 0x80, 0xFF, 0x01}},
                    FlipCase{"BareFromSigned", false, false, {0x00, 0x7F, 0x80, 0xFF, 0x01}},
                    FlipCase{"BareFromUnsigned", false, true, {0x80, 0xFF, 0x00, 0x7F, 0x81}}),
    [](const testing::TestParamInfo<FlipCase>& info) { return info.param.name; });

TEST(SoundFileWriter, SixteenBitDataIsNeverFlipped) {
  ScratchDir dir;
  const Bytes given = {0x00, 0x80, 0xFF, 0x7F};
  {
    auto writer = CreateWaveFileWriter(dir.File("a.wav"), Format(22050, 2, 1, false));
    writer->Write(given.data(), given.size());
  }
  const Bytes file = ReadAll(dir.File("a.wav"));
  EXPECT_EQ(Bytes(file.begin() + 44, file.end()), given);
}

TEST(SoundFileWriter, BareWriterWritesExactlyTheBytes) {
  ScratchDir dir;
  const std::string path = dir.File("take.raw");
  Bytes data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  {
    auto writer = CreateBareSampleWriter(path, Format(22050, 2, 2));
    writer->Write(data.data(), 3);
    writer->Write(data.data() + 3, 8190);
    writer->Write(data.data() + 8193, data.size() - 8193);
    writer->Close();
    EXPECT_TRUE(writer->Ok());
  }
  EXPECT_EQ(ReadAll(path), data);
}

TEST(SoundFileWriter, TheNameChoosesTheKindOfFile) {
  struct Case {
    const char* name;
    bool wave;
  };
  const Case cases[] = {{"a.wav", true},   {"b.WAV", true}, {"c.Wav", true}, {"d.raw", false},
                        {"e.wave", false}, {"wav", false},  {"f", false},    {"g.wav.raw", false}};
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    {
      auto writer = CreateSoundFileWriter(path, Format(22050, 2, 1));
      const Bytes sample = {1, 2};
      writer->Write(sample.data(), sample.size());
    }
    const Bytes file = ReadAll(path);
    EXPECT_EQ(file.size(), c.wave ? 46u : 2u) << c.name;
    EXPECT_EQ(kolt::HasWaveExtension(path), c.wave) << c.name;
  }
}

TEST(SoundFileWriter, ClosingTwiceKeepsTheFileAndLaterWritesAreDropped) {
  ScratchDir dir;
  const std::string path = dir.File("twice.wav");
  auto writer = CreateWaveFileWriter(path, Format(8000, 1, 1, true));
  const Bytes data = {10, 20, 30, 40};
  writer->Write(data.data(), data.size());
  writer->Close();
  const Bytes first = ReadAll(path);
  writer->Write(data.data(), data.size());
  writer->Close();
  EXPECT_TRUE(writer->Ok());
  EXPECT_EQ(ReadAll(path), first);
  EXPECT_EQ(Little(first, 40, 4), 4u);
}

TEST(SoundFileWriter, DestroyingAnOpenWriterPatchesTheHeader) {
  ScratchDir dir;
  const std::string path = dir.File("unwound.wav");
  {
    auto writer = CreateWaveFileWriter(path, Format(8000, 2, 2));
    const Bytes data(400, 7);
    writer->Write(data.data(), data.size());
  }
  const Bytes file = ReadAll(path);
  EXPECT_EQ(Little(file, 4, 4), 436u);
  EXPECT_EQ(Little(file, 40, 4), 400u);
}

class WriteFailure : public testing::TestWithParam<bool> {};

TEST_P(WriteFailure, AFullDeviceIsReportedWithTheSystemReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not present";
  const bool wave = GetParam();
  auto writer = wave ? CreateWaveFileWriter("/dev/full", Format(22050, 2, 1))
                     : CreateBareSampleWriter("/dev/full", Format(22050, 2, 1));
  if (wave) {
    EXPECT_FALSE(writer->Ok()) << "a WAV file's header is written when it is created";
  } else {
    ASSERT_TRUE(writer->Ok()) << "creating succeeds; writing fails";
  }
  const Bytes data(10000, 1);
  writer->Write(data.data(), data.size());
  writer->Write(data.data(), data.size());
  writer->Close();
  EXPECT_FALSE(writer->Ok());
  EXPECT_EQ(writer->SystemError(), ENOSPC);
  EXPECT_EQ(writer->Path(), "/dev/full");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteFailure, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Wave" : "Bare";
                         });

TEST(SoundFileWriter, ASmallBareWriteFailsWhenTheFileIsClosed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not present";
  auto writer = CreateBareSampleWriter("/dev/full", Format(22050, 1, 1));
  const Bytes data(3, 1);
  writer->Write(data.data(), data.size());
  EXPECT_TRUE(writer->Ok()) << "still in the buffer";
  writer->Close();
  EXPECT_FALSE(writer->Ok());
  EXPECT_EQ(writer->SystemError(), ENOSPC);
}

// A file stopped before any update of its sizes, even before its first write, reads as an
// empty WAV file.
TEST(SoundFileWriter, TheHeaderIsOnDiskAsSoonAsTheFileIsCreated) {
  ScratchDir dir;
  const std::string path = dir.File("new.wav");
  auto writer = CreateWaveFileWriter(path, Format(22050, 2, 2));
  const Bytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(Text(file, 0), "RIFF");
  EXPECT_EQ(Little(file, 4, 4), 36u);
  EXPECT_EQ(Text(file, 36), "data");
  EXPECT_EQ(Little(file, 40, 4), 0u);
}

// The sizes of a WAV file's header as it is on disk, and whether a reader may take them as they
// are: the sizes agree, the data they claim is in the file, and it is whole frames.
struct DiskHeader {
  std::uint32_t riffSize = 0;
  std::uint32_t dataSize = 0;
  std::uint64_t fileBytes = 0;
};

DiskHeader ReadDiskHeader(const std::string& path) {
  const Bytes file = ReadAll(path);
  DiskHeader header;
  header.fileBytes = file.size();
  if (file.size() < 44) return header;
  header.riffSize = Little(file, 4, 4);
  header.dataSize = Little(file, 40, 4);
  return header;
}

void ExpectReadable(const DiskHeader& header, std::uint32_t frameBytes, const std::string& when) {
  EXPECT_EQ(header.riffSize, 36 + header.dataSize) << when;
  EXPECT_LE(44 + std::uint64_t{header.dataSize}, header.fileBytes) << when;
  EXPECT_EQ(header.dataSize % frameBytes, 0u) << when;
}

struct CadenceCase {
  const char* name;
  double rate;
  int bytesPerSample;
  int channels;
  std::size_t writeBytes;  // one block
  int writes;
  std::vector<int> updatedAfter;  // the writes (counted from 1) after which the sizes change
};

class HeaderCadence : public testing::TestWithParam<CadenceCase> {};

// The header is rewritten after the write that completes a second of sound since the last
// update, and at no other write; every state on disk is a file a reader takes as it is.
TEST_P(HeaderCadence, SizesAreBroughtUpToDateOncePerSecondOfSound) {
  const CadenceCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("growing.wav");
  const auto frameBytes = static_cast<std::uint32_t>(c.bytesPerSample * c.channels);
  auto writer = CreateWaveFileWriter(path, Format(c.rate, c.bytesPerSample, c.channels));
  const Bytes block(c.writeBytes, 0x11);
  std::vector<int> updatedAfter;
  std::uint32_t counted = ReadDiskHeader(path).dataSize;
  for (int i = 1; i <= c.writes; ++i) {
    writer->Write(block.data(), block.size());
    const DiskHeader header = ReadDiskHeader(path);
    ExpectReadable(header, frameBytes, "after write " + std::to_string(i));
    if (header.dataSize != counted) {
      updatedAfter.push_back(i);
      EXPECT_EQ(header.dataSize, i * c.writeBytes / frameBytes * frameBytes)
          << "counts every whole frame written, after write " << i;
      EXPECT_EQ(header.fileBytes, 44 + i * c.writeBytes) << "the data is in the file first";
    }
    counted = header.dataSize;
  }
  EXPECT_EQ(updatedAfter, c.updatedAfter);
  writer->Close();
  EXPECT_TRUE(writer->Ok());
  EXPECT_EQ(ReadDiskHeader(path).dataSize, c.writes * c.writeBytes) << "closing counts the rest";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeaderCadence,
    testing::Values(
        // 4000 bytes a second in blocks of 400: every tenth block ends a second.
        CadenceCase{"EvenBlocks", 1000.0, 2, 2, 400, 35, {10, 20, 30}},
        // Blocks of 1200 bytes: a second is complete after the fourth block since the last
        // update (4800 bytes), so the updates keep a second apart.
        CadenceCase{"UnevenBlocks", 1000.0, 2, 2, 1200, 13, {4, 8, 12}},
        // One block of more than a second updates at every write, but once per write.
        CadenceCase{"LongBlocks", 1000.0, 2, 2, 10000, 3, {1, 2, 3}},
        // 8-bit mono at 22050 Hz, 13-byte writes (not a whole buffer): after 22050 bytes.
        CadenceCase{"OddWrites", 22050.0, 1, 1, 13, 3400, {1697, 3394}},
        // Half a frame per write: the header counts the whole frames only.
        CadenceCase{"HalfFrames", 100.0, 2, 2, 2, 450, {200, 400}}),
    [](const testing::TestParamInfo<CadenceCase>& info) { return info.param.name; });

struct LimitCase {
  const char* name;
  int bytesPerSample;
  int channels;
  std::uint64_t limit;      // asked for
  std::size_t writeBytes;   // one block
  std::uint32_t dataBytes;  // what the file holds in the end
};

class SizeLimit : public testing::TestWithParam<LimitCase> {};

// At its size limit a file ends at the last whole frame that fits, its header counts it at
// once, and the writer fails with EFBIG; later writes and closing change nothing.
TEST_P(SizeLimit, TheDataStopsAtAWholeFrameWithTheHeaderPatched) {
  const LimitCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("capped.wav");
  auto writer =
      CreateCappedWaveFileWriter(path, Format(8000, c.bytesPerSample, c.channels), c.limit);
  const Bytes block(c.writeBytes, 0x22);
  while (writer->Ok()) writer->Write(block.data(), block.size());
  EXPECT_EQ(writer->SystemError(), EFBIG);
  const DiskHeader atTheLimit = ReadDiskHeader(path);
  EXPECT_EQ(atTheLimit.dataSize, c.dataBytes) << "patched before the file is closed";
  EXPECT_EQ(atTheLimit.fileBytes, 44 + c.dataBytes);
  ExpectReadable(atTheLimit, static_cast<std::uint32_t>(c.bytesPerSample * c.channels), c.name);
  writer->Write(block.data(), block.size());
  writer->Close();
  const DiskHeader closed = ReadDiskHeader(path);
  EXPECT_EQ(closed.dataSize, c.dataBytes);
  EXPECT_EQ(closed.fileBytes, 44 + c.dataBytes);
  EXPECT_EQ(writer->SystemError(), EFBIG) << "the first failure stays";
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimit,
                         testing::Values(LimitCase{"Stereo16", 2, 2, 1002, 400, 1000},
                                         LimitCase{"Stereo16OddWrites", 2, 2, 1003, 7, 1000},
                                         LimitCase{"Stereo8", 1, 2, 1001, 300, 1000},
                                         LimitCase{"Mono8", 1, 1, 1001, 300, 1001},
                                         LimitCase{"ExactlyFull", 2, 1, 1200, 400, 1200}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return info.param.name;
                         });

// The real limit, where the RIFF size runs out of 32 bits, written to /dev/null: 4 GiB of
// 16-bit stereo stop at the last whole frame below it.
TEST(SoundFileWriter, TheFourGigabyteLimitIsAWholeNumberOfFrames) {
  if (!std::filesystem::exists("/dev/null")) GTEST_SKIP() << "/dev/null is not present";
  auto writer = CreateWaveFileWriter("/dev/null", Format(44100, 2, 2));
  const std::uint64_t fits = kolt::kMaxWaveDataBytes / 4 * 4;
  EXPECT_LE(36 + fits, 0xFFFFFFFFull);
  const Bytes block(1 << 20, 0);
  std::uint64_t written = 0;
  while (written + block.size() <= fits) {
    writer->Write(block.data(), block.size());
    written += block.size();
  }
  writer->Write(block.data(), static_cast<std::size_t>(fits - written));
  EXPECT_TRUE(writer->Ok()) << "every whole frame below the limit is taken";
  writer->Write(block.data(), 4);
  EXPECT_FALSE(writer->Ok());
  EXPECT_EQ(writer->SystemError(), EFBIG);
}

// A write that the system cuts short (here by a file size limit, as a full disk does) leaves
// the whole frames that reached the file, counted by the header, and nothing of a part frame.
TEST(SoundFileWriter, AFailedWriteKeepsTheWholeFramesOnDisk) {
  ScratchDir dir;
  const std::string path = dir.File("cut.wav");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{44 + 10003, 44 + 10003};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    auto writer = CreateWaveFileWriter(path, Format(8000, 2, 2));
    const Bytes block(400, 0x33);
    for (int i = 0; i < 100 && writer->Ok(); ++i) writer->Write(block.data(), block.size());
    const bool failedInTime = !writer->Ok();
    const DiskHeader beforeClose = ReadDiskHeader(path);
    writer->Close();
    const bool mendedAtOnce = beforeClose.dataSize == 10000 && beforeClose.fileBytes == 10044;
    ::_exit(failedInTime && writer->SystemError() == EFBIG ? (mendedAtOnce ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the write failure is the writer's";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the header counts the frames when the write fails";
  EXPECT_NE(WEXITSTATUS(status), 3) << "cannot set a file size limit";
  const DiskHeader header = ReadDiskHeader(path);
  EXPECT_EQ(header.fileBytes, 44u + 10000) << "the three bytes of a part frame are cut";
  EXPECT_EQ(header.dataSize, 10000u);
  ExpectReadable(header, 4, "after the failure");
}

TEST(SoundFileWriter, AFileThatCannotBeCreatedKeepsTheReason) {
  ScratchDir dir;
  auto writer = CreateSoundFileWriter(dir.File("missing/out.wav"), Format(22050, 2, 1));
  EXPECT_FALSE(writer->Ok());
  EXPECT_EQ(writer->SystemError(), ENOENT);
  const Bytes data(10, 0);
  writer->Write(data.data(), data.size());
  writer->Close();
  EXPECT_EQ(writer->SystemError(), ENOENT) << "the first failure stays";
}

TEST(SoundFileWriter, FormatsOutsideTheFileLayoutAreRefusedWithoutAFile) {
  const SoundFormat bad[] = {Format(22050, 3, 1), Format(22050, 2, 0), Format(22050, 1, 3),
                             Format(0.0, 2, 1)};
  ScratchDir dir;
  for (const SoundFormat& format : bad) {
    const std::string path = dir.File("bad.wav");
    auto writer = CreateWaveFileWriter(path, format);
    EXPECT_FALSE(writer->Ok());
    EXPECT_EQ(writer->SystemError(), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace

namespace {

// The bytes a FIFO that was opened without blocking holds now; closes it.
Bytes Drain(int fd) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  ::close(fd);
  return bytes;
}

// The bytes that a FIFO opened without blocking holds now; leaves it open.
Bytes ReadWaiting(int fd) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

// `count` bytes of blocks of 512 bytes, each block filled with its number.
Bytes NumberedBlocks(std::size_t from, std::size_t count) {
  Bytes bytes;
  for (std::size_t block = from; block < from + count; ++block)
    bytes.insert(bytes.end(), 512, static_cast<std::uint8_t>(block));
  return bytes;
}

void WriteNumberedBlocks(kolt::SoundFileWriter& writer, std::size_t from, std::size_t count) {
  for (std::size_t block = from; block < from + count; ++block) {
    const Bytes bytes = NumberedBlocks(block, 1);
    writer.Write(bytes.data(), bytes.size());
  }
}

// A file, bare or WAV, gets blocks of 512 bytes gathered into writes of 64 KiB, not one write
// each; closing writes the rest, every byte in its place. (At 44100 Hz 16-bit stereo a second
// is 176400 bytes, so no header update comes in between.)
TEST(SoundFileWriter, AFileGetsItsBlocksGatheredAndTheRestWhenItIsClosed) {
  for (const bool wave : {false, true}) {
    SCOPED_TRACE(wave ? "WAV" : "bare");
    ScratchDir dir;
    const std::string path = dir.File(wave ? "out.wav" : "out.raw");
    const std::size_t header = wave ? 44 : 0;
    auto writer = CreateSoundFileWriter(path, Format(44100, 2, 2));
    WriteNumberedBlocks(*writer, 0, 100);
    EXPECT_EQ(ReadAll(path).size(), header) << "100 blocks are gathered";
    WriteNumberedBlocks(*writer, 100, 100);
    const Bytes gathered = ReadAll(path);
    ASSERT_EQ(gathered.size(), header + 64 * 1024) << "one write of 64 KiB";
    EXPECT_TRUE(Bytes(gathered.begin() + static_cast<long>(header), gathered.end()) ==
                NumberedBlocks(0, 128));
    writer->Close();
    ASSERT_TRUE(writer->Ok());
    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), header + 200 * 512);
    EXPECT_TRUE(Bytes(file.begin() + static_cast<long>(header), file.end()) ==
                NumberedBlocks(0, 200));
    if (wave) {
      EXPECT_EQ(Little(file, 40, 4), 200u * 512);
    }
  }
}

// A FIFO's reader gets the blocks in order as soon as 4 KiB of them wait, not 64 KiB later, and
// the rest when the writer is closed.
TEST(SoundFileWriter, AFifoReaderGetsEvery4KiBAsTheyComeAndTheRestAtTheClose) {
  ScratchDir dir;
  const std::string path = dir.File("stream.raw");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto writer = CreateBareSampleWriter(path, Format(44100, 2, 2));
  ASSERT_TRUE(writer->Ok()) << writer->SystemError();
  WriteNumberedBlocks(*writer, 0, 7);
  EXPECT_TRUE(ReadWaiting(reader).empty()) << "3.5 KiB wait";
  WriteNumberedBlocks(*writer, 7, 1);
  EXPECT_TRUE(ReadWaiting(reader) == NumberedBlocks(0, 8));
  WriteNumberedBlocks(*writer, 8, 19);
  EXPECT_TRUE(ReadWaiting(reader) == NumberedBlocks(8, 16));
  writer->Close();
  EXPECT_TRUE(writer->Ok()) << writer->SystemError();
  EXPECT_TRUE(ReadWaiting(reader) == NumberedBlocks(24, 3));
  ::close(reader);
}

// A WAV file onto a FIFO is a stream: the header first with the sizes 0xFFFFFFFF, never patched
// (neither after a second of sound nor at the close), and no pad byte after odd data; 8-bit
// data is flipped to unsigned as in a file. A FIFO without a reader is refused with ENXIO.
TEST(SoundFileWriter, AWaveStreamOntoAFifoHasOpenSizesAndIsNeverPatched) {
  ScratchDir dir;
  const std::string path = dir.File("stream.wav");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  SoundFormat format;
  format.rate = 8;  // a second of sound is 8 bytes
  format.bytesPerSample = 1;
  format.channels = 1;
  EXPECT_EQ(CreateWaveFileWriter(path, format)->SystemError(), ENXIO);

  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto writer = CreateWaveFileWriter(path, format);
  ASSERT_TRUE(writer->Ok()) << writer->SystemError();
  const Bytes data{0x00, 0x7F, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  writer->Write(data.data(), data.size());
  writer->Close();
  EXPECT_TRUE(writer->Ok()) << writer->SystemError();
  const Bytes streamed = Drain(reader);
  ASSERT_EQ(streamed.size(), 44u + data.size());
  EXPECT_EQ(Little(streamed, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Little(streamed, 40, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Little(streamed, 24, 4), 8u);
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(streamed[44 + i], data[i] ^ 0x80) << i;
}

}  // namespace
