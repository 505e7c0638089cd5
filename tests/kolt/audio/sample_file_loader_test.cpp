/*
 * Checks that sample files end up in SampleMemory as signed data, padded with zeros, and that a
 * failed load leaves nothing allocated. Raw files with known bytes test the offset and length
 * rules, the error codes and the console line that comes before an error. Further tests cover the
 * unsigned to signed conversion alone, and then the whole path from ReadSoundFileHeader, whose
 * offset, length and sample format go into LoadSample, for real and built files.
 */
#include "kolt/audio/sample_file_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "tests/support/captured_console.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"

namespace kolt {
namespace {

// Neighbouring bytes differ, so a load that starts one byte off is noticed. The values start 11,
// 48, 85 and repeat after 256 bytes.
std::string Bytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
  return bytes;
}

// Takes dataLength bytes and not the whole allocation, so the padding is not part of the
// comparison; zero bytes within the data are kept.
std::string Loaded(SampleMemory& memory, const LoadedSample& sample) {
  return std::string(reinterpret_cast<const char*>(memory.Data(sample.handle)),
                     static_cast<std::size_t>(sample.dataLength));
}

struct LoadCase {
  const char* name;
  std::size_t fileBytes;
  std::int64_t dataOffset;
  std::int64_t dataLength;
  int error;                  // the compile error expected, 0 for none
  std::size_t expectedStart;  // the file bytes that must be loaded, when there is no error
  std::size_t expectedLength;
};

class SampleFileLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(SampleFileLoad, LoadsTheDataOrReportsAndKeepsNothing) {
  const LoadCase& c = GetParam();
  testing_support::ScratchDir scratch;
  const std::string content = Bytes(c.fileBytes);
  const std::string path = scratch.Write("sound.raw", content);
  SampleMemory memory;
  // Occupies the first 32 bytes and the first handle. The sample must then get handle 2, and after
  // a failed load Top must be back at 32.
  ASSERT_NE(memory.SampleAlloc(32), 0);

  if (c.error != 0) {
    try {
      LoadSampleFile(memory, path, c.dataOffset, c.dataLength);
      // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
      FAIL() << "no compile error";
    } catch (const CompileFailure& failure) {
      EXPECT_EQ(failure.Code(), c.error);
      // Error 1, out of memory, is the one code here whose message need not name the file.
      if (c.error != 1) {
        EXPECT_NE(std::string(failure.what()).find(path), std::string::npos);
      }
    }
    // Together these show that the load left no trace: the top is where it was, no block lies on
    // the free list and the next handle is not in use.
    EXPECT_EQ(memory.Top(), 32u);
    EXPECT_EQ(memory.FreeList().Count(), 0u);
    EXPECT_FALSE(memory.IsLive(2));
    return;
  }
  const LoadedSample sample = LoadSampleFile(memory, path, c.dataOffset, c.dataLength);
  ASSERT_EQ(sample.handle, 2);
  EXPECT_EQ(sample.dataLength, static_cast<std::int32_t>(c.expectedLength));
  // Allocations are rounded up to 16 bytes: 956 bytes of data take 960, 101 take 112 and 1 takes
  // 16.
  EXPECT_EQ(memory.SampleSize(sample.handle), (c.expectedLength + 15) / 16 * 16);
  EXPECT_EQ(Loaded(memory, sample), content.substr(c.expectedStart, c.expectedLength));
  // The bytes between the end of the data and the end of the allocation must be zero.
  for (std::uint32_t i = static_cast<std::uint32_t>(c.expectedLength);
       i < memory.SampleSize(sample.handle); ++i) {
    ASSERT_EQ(memory.Data(sample.handle)[i], 0) << i;
  }
}

// A length of 0 means up to the end of the file, so offset 44 of 1000 leaves 956 bytes. An offset
// of 44 with length 957 ends at 1001, one byte too far, and gives error 2. The huge length gives
// error 1 instead, so running out of memory is reported ahead of the short file.
INSTANTIATE_TEST_SUITE_P(
    SampleFiles, SampleFileLoad,
    testing::Values(LoadCase{"WholeRawFile", 1000, 0, 0, 0, 0, 1000},
                    LoadCase{"RestOfTheFileFromByte44", 1000, 44, 0, 0, 44, 956},
                    LoadCase{"ExplicitLength", 1000, 44, 101, 0, 44, 101},
                    LoadCase{"LengthToTheLastByte", 1000, 10, 990, 0, 10, 990},
                    LoadCase{"LastByteOnly", 1000, 999, 0, 0, 999, 1},
                    LoadCase{"LengthBeyondTheFile", 1000, 44, 957, 2, 0, 0},
                    LoadCase{"HugeLyingLength", 1000, 0, 0x7FFFFFF0, 1, 0, 0},
                    LoadCase{"OffsetAtTheEnd", 1000, 1000, 0, 25, 0, 0},
                    LoadCase{"OffsetBeyondTheEnd", 1000, 5000, 0, 25, 0, 0},
                    LoadCase{"OffsetBeyondTheEndWithLength", 1000, 5000, 10, 25, 0, 0},
                    LoadCase{"NegativeOffset", 1000, -4, 10, 25, 0, 0},
                    LoadCase{"NegativeLength", 1000, 0, -2, 25, 0, 0},
                    LoadCase{"EmptyFile", 0, 0, 0, 25, 0, 0},
                    LoadCase{"TruncatedAfterHeader", 44, 44, 0, 25, 0, 0}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct ProblemCase {
  const char* name;
  std::size_t fileBytes;
  std::int64_t dataOffset;
  std::int64_t dataLength;
  int error;
  // The line before the error, after the quoted path; empty for none.
  std::string problem;
};

// GoogleTest calls this to print the parameter; without it the struct would be shown as raw bytes.
void PrintTo(const ProblemCase& c, std::ostream* out) {
  *out << c.name;
}

class SampleFileProblem : public testing::TestWithParam<ProblemCase> {};

// The design's message names the file; the line before it says what is wrong with it.
TEST_P(SampleFileProblem, IsSaidOnTheLineBeforeTheError) {
  const ProblemCase& c = GetParam();
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("sound.raw", Bytes(c.fileBytes));
  SampleMemory memory;
  testing_support::CapturedConsole console(false);
  // Stays 0 if nothing is thrown, and that fails the check below because every case expects a
  // code.
  int error = 0;
  try {
    LoadSample(memory, path, c.dataOffset, c.dataLength, 1, true, &console.Console());
  } catch (const CompileFailure& failure) {
    error = failure.Code();
  }
  EXPECT_EQ(error, c.error);
  // The line has to match exactly, with the path in quotes and one line end; a case without a
  // problem text must leave the error output empty.
  EXPECT_EQ(console.Errors(), c.problem.empty() ? "" : "\"" + path + "\"" + c.problem + "\n");
  EXPECT_EQ(console.Output(), "");
}

// The offset case quotes both numbers, the file's 1000 bytes and the start at 5000. Running out of
// memory is no fault of the file, so nothing is said about the file there.
INSTANTIATE_TEST_SUITE_P(
    SampleFiles, SampleFileProblem,
    testing::Values(ProblemCase{"EmptyFile", 0, 0, 0, 25, " is empty"},
                    ProblemCase{"NothingAfterTheHeader", 44, 44, 0, 25,
                                " holds no samples after its header"},
                    ProblemCase{"OffsetBeyondTheEnd", 1000, 5000, 0, 25,
                                " holds 1000 bytes; its samples were to start at byte 5000"},
                    ProblemCase{"LengthBeyondTheFile", 1000, 44, 957, 2,
                                " ends before the samples it is to give"},
                    ProblemCase{"NoRoomIsOutOfMemoryAlone", 1000, 0, 0x7FFFFFF0, 1, ""}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

TEST(SampleFileErrors, AFileThatIsNotThereHasNoLineBeforeTheError) {
  testing_support::ScratchDir scratch;
  SampleMemory memory;
  testing_support::CapturedConsole console(false);
  // The console is passed so that a line could appear; the error that names the path is enough for
  // a missing file.
  EXPECT_THROW(LoadSampleFile(memory, scratch.File("absent.raw"), 0, 0, &console.Console()),
               CompileFailure);
  EXPECT_EQ(console.Errors(), "");
}

TEST(SampleFileErrors, MissingFileIsCouldNotOpenWithThePath) {
  testing_support::ScratchDir scratch;
  SampleMemory memory;
  const std::string path = scratch.File("absent.raw");
  try {
    LoadSampleFile(memory, path, 0, 0);
    FAIL() << "no compile error";
  } catch (const CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), 2);
    EXPECT_NE(std::string(failure.what()).find("absent.raw"), std::string::npos);
  }
  // Nothing may be allocated for a file that could not be opened.
  EXPECT_EQ(memory.Allocations().Count(), 0u);
}

TEST(SampleFileErrors, NoRoomInSampleMemoryIsOutOfMemory) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("big.raw", Bytes(70000));
  // 65536 bytes of room, less than the 70000 of the file.
  SampleMemory memory(65536);
  try {
    LoadSampleFile(memory, path, 0, 0);
    FAIL() << "no compile error";
  } catch (const CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), 1);
  }
  EXPECT_EQ(memory.Allocations().Count(), 0u);
  // From byte 10000 on the file has 60000 bytes, which fit. This load can only succeed if the
  // failed one gave back what it took.
  EXPECT_EQ(LoadSampleFile(memory, path, 10000, 0).dataLength, 60000);
}

struct FlipCase {
  const char* name;
  std::string stored;
  unsigned bytesPerSample;
  bool isUnsigned;
  std::string loaded;
};

class UnsignedFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(UnsignedFlip, GivesSignedSamples) {
  // Offset 0 and length 0 load the whole file, so `stored` and `loaded` have the same length.
  const FlipCase& c = GetParam();
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("sound.raw", c.stored);
  SampleMemory memory;
  const LoadedSample sample = LoadSample(memory, path, 0, 0, c.bytesPerSample, c.isUnsigned);
  EXPECT_EQ(Loaded(memory, sample), c.loaded);
  // The padding up to 16 bytes must not be converted: it would turn from 0 into 0x80. This relies
  // on every case being shorter than 16 bytes.
  for (std::uint32_t i = static_cast<std::uint32_t>(c.loaded.size()); i < 16; ++i) {
    ASSERT_EQ(memory.Data(sample.handle)[i], 0) << i;
  }
}

// Conversion flips the top bit of each sample. For 8 bits that is every byte, 0x00 to 0x80 and
// 0xFF to 0x7F; for 16 bits only the second byte of each pair, so 34 12 becomes 34 92. A fifth
// byte without a partner stays 0x42. The explicit lengths keep zero bytes in the strings.
INSTANTIATE_TEST_SUITE_P(
    SampleFiles, UnsignedFlip,
    testing::Values(FlipCase{"EightBit", std::string("\x00\x80\xFF\x7F\x01", 5), 1, true,
                             std::string("\x80\x00\x7F\xFF\x81", 5)},
                    FlipCase{"SixteenBitFlipsHighBytes",
                             std::string("\x00\x00\x00\x80\xFF\xFF\x34\x12", 8), 2, true,
                             std::string("\x00\x80\x00\x00\xFF\x7F\x34\x92", 8)},
                    FlipCase{"SixteenBitOddLengthLeavesTheLastByte",
                             std::string("\x00\x00\x00\x80\x42", 5), 2, true,
                             std::string("\x00\x80\x00\x00\x42", 5)},
                    FlipCase{"SignedDataStaysAsItIs", std::string("\x00\x80\xFF\x7F", 4), 1, false,
                             std::string("\x00\x80\xFF\x7F", 4)}),
    [](const testing::TestParamInfo<FlipCase>& info) { return std::string(info.param.name); });

TEST(UnsignedFlipBounds, StaysInsideTheRangeAndIgnoresDeadHandles) {
  SampleMemory memory;
  const SampleHandle a = memory.SampleAlloc(16);
  const SampleHandle b = memory.SampleAlloc(16);
  // Asks for 1000 bytes of a 16-byte allocation. The conversion must stop at its end, which the
  // untouched zeros of the second allocation confirm.
  ConvertUnsignedToSigned(memory, a, 1000, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(memory.Data(a)[i], 0x80) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(memory.Data(b)[i], 0) << i;
  // Handle 9 was never allocated and 0 is no handle; both calls just have to return.
  ConvertUnsignedToSigned(memory, 9, 16, 1);
  ConvertUnsignedToSigned(memory, 0, 16, 2);
}

struct FixtureCase {
  const char* file;
  std::int32_t dataOffset;  // worked out from the file's chunk or block layout
  std::int32_t dataLength;
  unsigned bytesPerSample;
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SoundFileFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(SoundFileFixture, LoadsTheSamplesTheHeaderNamesAsSignedData) {
  SKIP_WITHOUT_FIXTURES();
  const FixtureCase& c = GetParam();
  const std::string path = testing_support::FixturePath(c.file).string();
  SoundFileInfo info;
  // ASSERT is used here and for the fields below, because loading with a wrong offset or length
  // would only add a confusing second failure.
  ASSERT_TRUE(ReadSoundFileHeader(path, info));
  ASSERT_EQ(info.dataOffset, c.dataOffset);
  ASSERT_EQ(info.dataLength, c.dataLength);
  ASSERT_EQ(info.bytesPerSample, c.bytesPerSample);

  SampleMemory memory;
  const LoadedSample sample = LoadSample(memory, path, info.dataOffset, info.dataLength,
                                         info.bytesPerSample, info.isUnsigned);
  ASSERT_EQ(sample.dataLength, c.dataLength);
  // The expected samples are cut from the file with the table's numbers, not with those the header
  // reader returned.
  std::string expected = FileBytes(path).substr(c.dataOffset, c.dataLength);
  if (c.bytesPerSample == 1) {
    // Every 8-bit fixture is stored unsigned, so its bytes are expected with the top bit flipped;
    // 16-bit samples are compared as stored.
    for (char& byte : expected) byte = static_cast<char>(byte ^ 0x80);
  }
  EXPECT_EQ(Loaded(memory, sample), expected);
}

// No name function is given, so the cases are numbered: file names contain slashes, dots and
// dashes, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    SampleFiles, SoundFileFixture,
    testing::Values(FixtureCase{"wav/tecnoballz-data--ratom.wav", 44, 392, 1},
                    FixtureCase{"wav/gemdropx--grab.wav", 44, 1560, 2},
                    FixtureCase{"wav/gnome-audio--clicked.wav", 44, 11492, 2},
                    FixtureCase{"wav/libpython3.11-testsuite--pluck-pcm8.wav", 142, 6614, 1},
                    FixtureCase{"wav/libpython3.11-testsuite--pluck-pcm16.wav", 142, 13228, 2},
                    FixtureCase{"wav/libpython3.11-testsuite--sndhdr.wav", 44, 20, 2},
                    FixtureCase{"wav/freedroid-data--LeaveElevator_Sound_0.wav", 44, 4162, 1},
                    FixtureCase{"wav/bomberclone-data--drop.wav", 44, 1921, 1},
                    FixtureCase{"wav/freedink-data--gold.wav", 136, 8146, 2},
                    FixtureCase{"voc/pangzero--pop.voc", 32, 2305, 1},
                    FixtureCase{"voc/pangzero--shoot.voc", 32, 3585, 1},
                    FixtureCase{"voc/generated--ff8m.voc", 32, 454, 1}));

// Lowest byte first, as RIFF wants it: Le(8000, 4) gives 40 1F 00 00.
std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A RIFF WAVE file of PCM samples with a chunk of odd size before the data.
std::string Wave(std::uint16_t channels, std::uint16_t bytesPerSample, const std::string& data) {
  // The fields add up to the 16 bytes that the chunk header states: 2 + 2 + 4 + 4 + 2 + 2, with 1
  // for PCM in front and a fixed rate of 8000.
  const std::string fmt = Le(1, 2) + Le(channels, 2) + Le(8000, 4) +
                          Le(8000u * channels * bytesPerSample, 4) +
                          Le(channels * bytesPerSample, 2) + Le(8u * bytesPerSample, 2);
  const std::string body = "WAVE" + std::string("fmt ") + Le(16, 4) + fmt + "junk" + Le(3, 4) +
                           "xyz" + "data" + Le(static_cast<std::uint32_t>(data.size()), 4) + data;
  // The RIFF length counts everything after itself, including the "WAVE" tag that begins the body.
  return "RIFF" + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

struct WaveCase {
  const char* name;
  std::uint16_t channels;
  std::uint16_t bytesPerSample;
  std::string data;
  std::string loaded;
};

class SyntheticWave : public testing::TestWithParam<WaveCase> {};

TEST_P(SyntheticWave, LoadsSignedSamplesFromBehindTheHeader) {
  const WaveCase& c = GetParam();
  testing_support::ScratchDir scratch;
  const std::string path = scratch.Write("sound.wav", Wave(c.channels, c.bytesPerSample, c.data));
  SoundFileInfo info;
  ASSERT_TRUE(ReadSoundFileHeader(path, info));
  SampleMemory memory;
  // Everything LoadSample needs comes from the header, so a chunk skipped wrongly shows up as
  // wrong data.
  const LoadedSample sample = LoadSample(memory, path, info.dataOffset, info.dataLength,
                                         info.bytesPerSample, info.isUnsigned);
  EXPECT_EQ(Loaded(memory, sample), c.loaded);
}

// 8-bit WAVE data is unsigned: 0x80 is the middle and becomes 0, 0xFF becomes 0x7F. The channel
// count changes nothing, since the flip goes byte by byte. 16-bit data is signed already and
// passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    SampleFiles, SyntheticWave,
    testing::Values(WaveCase{"EightBitMonoIsFlipped", 1, 1, std::string("\x80\x00\xFF\x81", 4),
                             std::string("\x00\x80\x7F\x01", 4)},
                    WaveCase{"EightBitStereoIsFlipped", 2, 1, std::string("\x80\x90\x70\x80", 4),
                             std::string("\x00\x10\xF0\x00", 4)},
                    WaveCase{"SixteenBitStaysSigned", 1, 2, std::string("\x00\x80\xFF\x7F", 4),
                             std::string("\x00\x80\xFF\x7F", 4)}),
    [](const testing::TestParamInfo<WaveCase>& info) { return std::string(info.param.name); });

TEST(SoundFileFixtures, UnrecognisedFileWithAnExplicitFormatLoadsWhole) {
  SKIP_WITHOUT_FIXTURES();
  const std::string path = testing_support::FixturePath("voc/generated--v8s.voc").string();
  SoundFileInfo info;
  ASSERT_FALSE(ReadSoundFileHeader(path, info));
  SampleMemory memory;
  // The header was not recognised, yet info's offset and length are still used: after a failed
  // read they must select the whole file. The format is given by hand as signed 8-bit, so no byte
  // is flipped.
  const LoadedSample sample = LoadSample(memory, path, info.dataOffset, info.dataLength, 1, false);
  EXPECT_EQ(Loaded(memory, sample), FileBytes(path));
}

}  // namespace
}  // namespace kolt
