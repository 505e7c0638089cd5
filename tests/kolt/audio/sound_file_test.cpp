#include "kolt/audio/sound_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "scratch_dir.h"

namespace {

using kolt::ReadSoundFileHeader;
using kolt::SoundFileInfo;
using testing_support::ScratchDir;

std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string Chunk(const std::string& id, const std::string& contents) {
  return id + Le(static_cast<std::uint32_t>(contents.size()), 4) + contents;
}

// The first 16 bytes of a "fmt " chunk: tag, channels, rate, byte rate, block align, bits.
std::string Format(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign) {
  return Le(1, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * blockAlign, 4) + Le(blockAlign, 2) +
         Le(8u * blockAlign / (channels ? channels : 1), 2);
}

// A RIFF WAVE file around `chunks`; `sizeError` is added to the declared RIFF size.
std::string Riff(const std::string& chunks, int sizeError = 0) {
  return "RIFF" + Le(static_cast<std::uint32_t>(4 + chunks.size() + sizeError), 4) + "WAVE" +
         chunks;
}

// A Creative Voice file whose first block is a sound block of `samples`.
std::string Voice(const std::string& samples, std::uint8_t timeConstant, std::uint8_t codec,
                  std::uint8_t blockType = 1, int lengthError = 0) {
  return std::string("Creative Voice File\x1A", 20) + Le(26, 2) + Le(0x010A, 2) + Le(0x1129, 2) +
         static_cast<char>(blockType) +
         Le(static_cast<std::uint32_t>(samples.size() + 2 + lengthError), 3) +
         static_cast<char>(timeConstant) + static_cast<char>(codec) + samples +
         std::string(1, '\0');
}

struct Expected {
  double rate;
  int bytesPerSample;
  int channels;
  bool isUnsigned;
  std::int32_t dataOffset;
  std::int32_t dataLength;
};

void ExpectInfo(const SoundFileInfo& info, const Expected& expected, const std::string& what) {
  EXPECT_EQ(info.rate, expected.rate) << what;
  EXPECT_EQ(info.bytesPerSample, expected.bytesPerSample) << what;
  EXPECT_EQ(info.channels, expected.channels) << what;
  EXPECT_EQ(info.isUnsigned, expected.isUnsigned) << what;
  EXPECT_EQ(info.dataOffset, expected.dataOffset) << what;
  EXPECT_EQ(info.dataLength, expected.dataLength) << what;
}

struct FixtureCase {
  const char* file;
  Expected expected;
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
  *out << c.file;
}

class SoundFileHeaderFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(SoundFileHeaderFixtures, RecognisesRealFiles) {
  SKIP_WITHOUT_FIXTURES();
  SoundFileInfo info;
  ASSERT_TRUE(ReadSoundFileHeader(testing_support::FixturePath(GetParam().file), info));
  ExpectInfo(info, GetParam().expected, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundFileHeaderFixtures,
    testing::Values(
        FixtureCase{"wav/tecnoballz-data--ratom.wav", {8779, 1, 1, true, 44, 392}},
        FixtureCase{"wav/gemdropx--grab.wav", {11000, 2, 1, false, 44, 1560}},
        FixtureCase{"wav/gnome-audio--clicked.wav", {44100, 2, 2, false, 44, 11492}},
        FixtureCase{"wav/libpython3.11-testsuite--pluck-pcm8.wav", {11025, 1, 2, true, 142, 6614}},
        FixtureCase{"wav/libpython3.11-testsuite--pluck-pcm16.wav",
                    {11025, 2, 2, false, 142, 13228}},
        FixtureCase{"wav/libpython3.11-testsuite--sndhdr.wav", {44100, 2, 2, false, 44, 20}},
        FixtureCase{"wav/freedroid-data--LeaveElevator_Sound_0.wav", {22050, 1, 1, true, 44, 4162}},
        FixtureCase{"wav/bomberclone-data--drop.wav", {11025, 1, 1, true, 44, 1921}},
        FixtureCase{"wav/freedink-data--gold.wav", {22050, 2, 1, false, 136, 8146}},
        // Time constant 165: 1000000 div 91.
        FixtureCase{"voc/pangzero--pop.voc", {10989, 1, 1, true, 32, 2305}},
        FixtureCase{"voc/pangzero--shoot.voc", {10989, 1, 1, true, 32, 3585}},
        // Only the first sound block counts; the continuation blocks after it do not.
        FixtureCase{"voc/generated--ff8m.voc", {10989, 1, 1, true, 32, 454}}));

TEST(SoundFileHeader, AVoiceFileThatStartsWithAnExtendedBlockIsNotRecognised) {
  SKIP_WITHOUT_FIXTURES();
  SoundFileInfo info;
  EXPECT_FALSE(ReadSoundFileHeader(testing_support::FixturePath("voc/generated--v8s.voc"), info));
}

struct SyntheticCase {
  const char* what;
  std::string bytes;
  bool recognised;
  Expected expected;
};

void PrintTo(const SyntheticCase& c, std::ostream* out) {
  *out << c.what;
}

const std::string kFmt8Mono = Chunk("fmt ", Format(1, 8000, 1));

const SyntheticCase kSyntheticCases[] = {
    {"an odd LIST chunk before the data",
     Riff(kFmt8Mono + Chunk("LIST", std::string(37, 'i')) + Chunk("data", "abcd")),
     true,
     {8000, 1, 1, true, 12 + 24 + 45 + 8, 4}},
    {"a fmt chunk of 14 bytes",
     Riff(Chunk("fmt ", Format(2, 22050, 4).substr(0, 14)) + Chunk("data", std::string(8, 's'))),
     true,
     {22050, 2, 2, false, 12 + 22 + 8, 8}},
    {"a fmt chunk of 18 bytes",
     Riff(Chunk("fmt ", Format(1, 11025, 2) + Le(0, 2)) + Chunk("data", std::string(6, 's'))),
     true,
     {11025, 2, 1, false, 12 + 26 + 8, 6}},
    {"8-bit stereo",
     Riff(Chunk("fmt ", Format(2, 11025, 2)) + Chunk("data", "LRLR")),
     true,
     {11025, 1, 2, true, 44, 4}},
    {"16-bit mono",
     Riff(Chunk("fmt ", Format(1, 44100, 2)) + Chunk("data", "ab")),
     true,
     {44100, 2, 1, false, 44, 2}},
    {"an empty data chunk", Riff(kFmt8Mono + Chunk("data", "")), true, {8000, 1, 1, true, 44, 0}},
    {"trailing bytes after the data",
     Riff(kFmt8Mono + Chunk("data", "ab")) + "junk",
     true,
     {8000, 1, 1, true, 44, 2}},
    {"a RIFF size one byte too big", Riff(kFmt8Mono + Chunk("data", "abcd"), 1), false, {}},
    {"a data size one byte too big", Riff(kFmt8Mono + "data" + Le(5, 4) + "abcd"), false, {}},
    {"a data size with the top bit set",
     Riff(kFmt8Mono + "data" + Le(0x80000004u, 4) + "abcd"),
     false,
     {}},
    {"0 channels", Riff(Chunk("fmt ", Format(0, 8000, 2)) + Chunk("data", "ab")), false, {}},
    {"a block narrower than its channels",
     Riff(Chunk("fmt ", Format(2, 8000, 1)) + Chunk("data", "ab")),
     false,
     {}},
    {"data before fmt", Riff(Chunk("data", "ab") + kFmt8Mono), false, {}},
    {"no data chunk", Riff(kFmt8Mono + Chunk("LIST", "x")), false, {}},
    {"no fmt chunk", Riff(Chunk("data", "ab")), false, {}},
    {"not WAVE", "RIFF" + Le(4 + 24 + 10, 4) + "AVI " + kFmt8Mono + Chunk("data", "ab"), false, {}},
    {"big-endian RIFX", "RIFX" + Riff(kFmt8Mono + Chunk("data", "ab")).substr(4), false, {}},
    {"a file cut inside the header",
     Riff(kFmt8Mono + Chunk("data", "ab")).substr(0, 30),
     false,
     {}},
    {"a voice file of codec 0", Voice("0123456789", 156, 0), true, {10000, 1, 1, true, 32, 10}},
    {"a voice file at time constant 0", Voice("ab", 0, 0), true, {3906, 1, 1, true, 32, 2}},
    {"a voice file at time constant 255", Voice("ab", 255, 0), true, {1000000, 1, 1, true, 32, 2}},
    {"a voice file of codec 4", Voice("0123456789", 156, 4), false, {}},
    {"a voice file whose first block is no sound block", Voice("0123456789", 156, 0, 2), false, {}},
    {"a truncated voice file", Voice("0123456789", 156, 0).substr(0, 36), false, {}},
    {"a voice block longer than the file", Voice("0123456789", 156, 0, 1, 2), false, {}},
    {"a voice block too short for its own fields", Voice("", 156, 0, 1, -1), false, {}},
    {"a voice file whose first block lies beyond its end",
     std::string("Creative Voice File\x1A", 20) + Le(5000, 2) + std::string(10, '\0'),
     false,
     {}},
    {"a wrong voice signature", "Creative Voice Fila" + Voice("ab", 156, 0).substr(19), false, {}},
    {"an empty file", "", false, {}},
    {"text", "hello, world\n", false, {}},
};

class SoundFileHeaderSynthetic : public testing::TestWithParam<SyntheticCase> {};

TEST_P(SoundFileHeaderSynthetic, RecognisesWhatFitsAndNothingElse) {
  const SyntheticCase& c = GetParam();
  ScratchDir dir;
  SoundFileInfo info;
  info.rate = -1;
  info.dataOffset = -7;
  const bool recognised = ReadSoundFileHeader(dir.Write("sound", c.bytes), info);
  ASSERT_EQ(recognised, c.recognised) << c.what;
  if (recognised) {
    ExpectInfo(info, c.expected, c.what);
  } else {
    EXPECT_EQ(info.rate, -1) << c.what << ": an unrecognised file leaves the info alone";
    EXPECT_EQ(info.dataOffset, -7) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileHeaderSynthetic, testing::ValuesIn(kSyntheticCases));

TEST(SoundFileHeader, FoldersAndMissingFilesAreNotRecognised) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "folder.wav");
  SoundFileInfo info;
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("folder.wav"), info));
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("absent.wav"), info));
  EXPECT_FALSE(ReadSoundFileHeader("/dev/zero", info)) << "a device is no sound file";
}

}  // namespace
