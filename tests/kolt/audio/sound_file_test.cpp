/*
 * Builds small WAV and VOC files byte by byte, writes them into a scratch folder and checks what
 * ReadSoundFileHeader reports about them. The helpers nest: Le makes the numbers, Chunk and Format
 * the parts of a WAV file, Riff and Voice whole files, so a case can spoil a single field and
 * leave the rest consistent. Parameterised suites run tables of such files, and a table of real
 * fixture files, through the reader. Further tests cover the problem text, paths that cannot be
 * read, and sparse files of 2 GiB and more.
 */
#include "kolt/audio/sound_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "scratch_dir.h"

namespace {

using kolt::ReadSoundFileHeader;
using kolt::SoundFileInfo;
using testing_support::ScratchDir;

// Emits the lowest `bytes` bytes of the value, least significant first, so Le(0x010A, 2) gives 0A
// 01. Higher bits are dropped silently; callers must pick a width that holds the value.
std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The size field counts the contents only, not the 8 bytes of id and size. No pad byte follows odd
// contents: a chunk of 37 bytes takes 45, and the next chunk starts right behind it.
std::string Chunk(const std::string& id, const std::string& contents) {
  return id + Le(static_cast<std::uint32_t>(contents.size()), 4) + contents;
}

// The first 16 bytes of a "fmt " chunk: tag, channels, rate, byte rate, block align, bits.
std::string Format(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign) {
  // Bits per sample follow from the block: Format(2, 22050, 4) gives a byte rate of 88200 and 8 *
  // 4 / 2 = 16 bits. With 0 channels the divisor becomes 1, so that the "0 channels" cases can be
  // built without dividing by zero.
  return Le(1, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * blockAlign, 4) + Le(blockAlign, 2) +
         Le(8u * blockAlign / (channels ? channels : 1), 2);
}

// A RIFF WAVE file around `chunks`; `sizeError` is added to the declared RIFF size.
std::string Riff(const std::string& chunks, int sizeError = 0) {
  // The 4 stands for the "WAVE" tag, which the RIFF size includes, while the 8 bytes of "RIFF" and
  // the size itself are left out. With 36 bytes of chunks the field says 40 and the file has 48
  // bytes.
  return "RIFF" + Le(static_cast<std::uint32_t>(4 + chunks.size() + sizeError), 4) + "WAVE" +
         chunks;
}

// A Creative Voice file whose first block is a sound block of `samples`.
std::string Voice(const std::string& samples, std::uint8_t timeConstant, std::uint8_t codec,
                  std::uint8_t blockType = 1, int lengthError = 0) {
  // The header takes 20 + 2 + 2 + 2 = 26 bytes, which is the block offset it declares. Type,
  // 3-byte length, time constant and codec add 6, so samples begin at 32. The block length counts
  // the time constant and the codec too, hence the + 2. The closing zero byte is a terminator
  // block, so a length error of 1 would merely swallow it; it takes 2 to reach past the end of the
  // file.
  return std::string("Creative Voice File\x1A", 20) + Le(26, 2) + Le(0x010A, 2) + Le(0x1129, 2) +
         static_cast<char>(blockType) +
         Le(static_cast<std::uint32_t>(samples.size() + 2 + lengthError), 3) +
         static_cast<char>(timeConstant) + static_cast<char>(codec) + samples +
         std::string(1, '\0');
}

// The values a recognised file must yield. Cases that expect a refusal leave this empty, and
// nothing reads it then.
struct Expected {
  double rate;
  int bytesPerSample;
  int channels;
  bool isUnsigned;
  std::uint64_t dataOffset;
  std::uint32_t dataLength;
};

// Uses EXPECT rather than ASSERT, so one run lists every field that differs; `what` tells which
// case of a table they belong to.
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

// GoogleTest finds this overload by argument-dependent lookup and shows the file name for a
// parameter in place of its raw bytes. It has to stay in the namespace of FixtureCase.
void PrintTo(const FixtureCase& c, std::ostream* out) {
  *out << c.file;
}

class SoundFileHeaderFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(SoundFileHeaderFixtures, RecognisesRealFiles) {
  SKIP_WITHOUT_FIXTURES();
  SoundFileInfo info;
  // A failure has to stop the test here, because the fields of `info` mean nothing for a refused
  // file.
  ASSERT_TRUE(ReadSoundFileHeader(testing_support::FixturePath(GetParam().file), info));
  ExpectInfo(info, GetParam().expected, GetParam().file);
}

// An offset of 44 is the plain layout: 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of data
// chunk header. Larger ones, such as 142, need a reader that walks the chunks instead of assuming
// 44.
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

// The first block must itself be sound data. The synthetic case with a first block of type 2
// checks the same rule without needing the fixtures.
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

// Takes 24 bytes: 8 of chunk header and 16 of format. It must be defined before the table below,
// since objects in one source file are initialised in order and the table copies its contents.
const std::string kFmt8Mono = Chunk("fmt ", Format(1, 8000, 1));

// Offsets are written as sums: RIFF header 12, "fmt " chunk 24, LIST chunk 45 and data header 8
// put the samples at 89. Voice rates are 1000000 div (256 - time constant): 0 gives 3906, 156
// gives 10000 and 255 gives 1000000. Refused files mostly break one rule only; for the oversized
// data chunk, for instance, Riff still counts the bytes really present, so the RIFF size is right.
// A stereo block of 1 byte leaves 1 div 2 = 0 bytes per sample.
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
  // Marker values that no case expects; if either changes on a refusal, the reader has stored
  // results before it was sure of the file.
  info.rate = -1;
  info.dataOffset = 7777;
  const bool recognised = ReadSoundFileHeader(dir.Write("sound", c.bytes), info);
  // Must stop on a mismatch: the branch below follows the actual result, and a case meant to be
  // refused has no expected values to compare.
  ASSERT_EQ(recognised, c.recognised) << c.what;
  if (recognised) {
    ExpectInfo(info, c.expected, c.what);
  } else {
    EXPECT_EQ(info.rate, -1) << c.what << ": an unrecognised file leaves the info alone";
    EXPECT_EQ(info.dataOffset, 7777u) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundFileHeaderSynthetic, testing::ValuesIn(kSyntheticCases));

// A name between double quotes, as messages show it.
std::string Quoted(const std::string& name) {
  // The parentheses ask for one quote character; braces would make a string of two characters, 1
  // and the quote. Nothing is escaped here, so a test with control bytes in the name passes the
  // escaped form.
  std::string quoted(1, '"');
  quoted += name;
  quoted += '"';
  return quoted;
}

struct ProblemCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores. The other table's `what` is free text because it appears in messages
  // only.
  const char* name;
  std::string bytes;
  // The line that says why, after the quoted name of the file.
  std::string problem;
};

void PrintTo(const ProblemCase& c, std::ostream* out) {
  *out << c.name;
}

class UnrecognisedSoundFile : public testing::TestWithParam<ProblemCase> {};

TEST_P(UnrecognisedSoundFile, SaysWhyInALineThatNamesTheFile) {
  ScratchDir dir;
  const std::string path = dir.Write("sound", GetParam().bytes);
  SoundFileInfo info;
  // Starts non-empty to show that the reader replaces the old text instead of appending to it.
  std::string problem = "left over";
  EXPECT_FALSE(ReadSoundFileHeader(path, info, problem));
  EXPECT_EQ(problem, Quoted(path) + GetParam().problem);
}

// Several cases break two rules and so fix the order of the checks. OtherRiffForm declares 38
// bytes but holds 28, yet must be called a foreign file, not a short one: the form tag counts
// first. RiffSizeBeyondTheFile also lacks a data chunk, but the RIFF size is reported.
// RiffCutInsideItsHeader ends after "WA" and still counts as a WAV file. The explicit lengths,
// such as 10 for the MIDI header, keep zero bytes that would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnrecognisedSoundFile,
    testing::Values(
        ProblemCase{"Text", "hello, world\n", " is not a WAV or VOC file"},
        ProblemCase{"Empty", "", " is empty, not a WAV or VOC file"},
        ProblemCase{"MidiFile", "MThd" + std::string("\0\0\0\6\0\0\0\1\0\x60", 10),
                    " is not a WAV or VOC file"},
        ProblemCase{"OtherRiffForm",
                    "RIFF" + Le(4 + 24 + 10, 4) + "AVI " + Chunk("fmt ", Format(1, 8000, 1)),
                    " is not a WAV or VOC file"},
        ProblemCase{"RiffSizeBeyondTheFile", Riff(Chunk("fmt ", Format(1, 8000, 1)), 1),
                    " is a WAV file cut short: its RIFF size reaches past the end of the file"},
        ProblemCase{"RiffCutInsideItsHeader", "RIFF" + Le(4, 4) + "WA",
                    " is a WAV file cut short: its RIFF size reaches past the end of the file"},
        ProblemCase{"NoFormatChunk", Riff(Chunk("data", "ab")),
                    " is a WAV file without a whole \"fmt \" chunk"},
        ProblemCase{"NoChannels", Riff(Chunk("fmt ", Format(0, 8000, 2)) + Chunk("data", "ab")),
                    " is a WAV file whose \"fmt \" chunk gives 0 channels in blocks of 2 bytes"},
        ProblemCase{"NoDataChunk", Riff(Chunk("fmt ", Format(1, 8000, 1)) + Chunk("LIST", "x")),
                    " is a WAV file without a whole \"data\" chunk after its \"fmt \" chunk"},
        ProblemCase{"DataChunkBeyondTheFile",
                    Riff(Chunk("fmt ", Format(1, 8000, 1)) + "data" + Le(5, 4) + "abcd"),
                    " is a WAV file without a whole \"data\" chunk after its \"fmt \" chunk"},
        ProblemCase{"VoiceCodec4", Voice("0123456789", 156, 4),
                    " is a VOC file of codec 4; only 8-bit unsigned samples (codec 0) can be read"},
        ProblemCase{"VoiceFirstBlockNotSound", Voice("0123456789", 156, 0, 2),
                    " is a VOC file whose first block is not sound data (it is of type 2)"},
        ProblemCase{"VoiceCutShort", Voice("0123456789", 156, 0).substr(0, 36),
                    " is a VOC file cut short"},
        ProblemCase{"VoiceSignatureOnly", std::string("Creative Voice File\x1A", 20),
                    " is a VOC file cut short"},
        ProblemCase{"VoiceBlockTooShort", Voice("", 156, 0, 1, -1),
                    " is a VOC file whose sound block is too short"}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return info.param.name; });

TEST(SoundFileHeader, ARecognisedFileLeavesNoProblem) {
  ScratchDir dir;
  SoundFileInfo info;
  std::string problem = "left over";
  EXPECT_TRUE(ReadSoundFileHeader(
      dir.Write("a.wav", Riff(Chunk("fmt ", Format(1, 8000, 1)) + Chunk("data", "ab"))), info,
      problem));
  // Success clears the text, so a caller can reuse one string for many files without seeing an old
  // message.
  EXPECT_EQ(problem, "");
}

TEST(SoundFileHeader, FoldersAndDevicesAreNoRegularFiles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "folder.wav");
  SoundFileInfo info;
  std::string problem;
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("folder.wav"), info, problem));
  EXPECT_EQ(problem, Quoted(dir.File("folder.wav")) + " is not a regular file");
  EXPECT_FALSE(ReadSoundFileHeader("/dev/zero", info, problem));
  EXPECT_EQ(problem, "\"/dev/zero\" is not a regular file");
  // A missing path must get the system's reason, not the "regular file" message, although it is no
  // regular file either.
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("absent.wav"), info, problem));
  EXPECT_EQ(problem, Quoted(dir.File("absent.wav")) + " cannot be read: No such file or directory");
}

TEST(SoundFileHeader, AFileThatCannotBeOpenedIsNotTakenForAnotherKind) {
  // Root bypasses the permission bits, so the file would open and be recognised.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens files of any mode";
  ScratchDir dir;
  // The contents are a valid WAV file, so that only the failed opening can cause the refusal.
  const std::string path =
      dir.Write("locked.wav", Riff(Chunk("fmt ", Format(1, 8000, 1)) + Chunk("data", "ab")));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  SoundFileInfo info;
  std::string problem;
  EXPECT_FALSE(ReadSoundFileHeader(path, info, problem));
  EXPECT_EQ(problem, Quoted(path) + " cannot be read: Permission denied");
}

TEST(SoundFileHeader, TheProblemShowsControlBytesOfTheNameAsEscapes) {
  ScratchDir dir;
  SoundFileInfo info;
  std::string problem;
  // The name holds a real escape byte, followed by characters that together clear a terminal if
  // printed raw. The hex escape ends at the bracket, which is no hex digit.
  EXPECT_FALSE(ReadSoundFileHeader(dir.Write("a\x1b[2J.wav", "text"), info, problem));
  // The doubled backslash makes the four visible characters \x1B, in upper case, where the name
  // has one byte.
  EXPECT_EQ(problem, Quoted(dir.File("a\\x1B[2J.wav")) + " is not a WAV or VOC file");
}

// Sets only the two fields the cases vary; "x.wav" is just the name to show, and no such file is
// created.
std::string UnplayableText(std::uint16_t bytesPerSample, std::uint16_t channels) {
  SoundFileInfo info;
  info.bytesPerSample = bytesPerSample;
  info.channels = channels;
  return kolt::UnplayableFormatText("x.wav", info);
}

// An empty text means that the format can be played. The refusals also pin the wording: "1
// channel" in the singular, "channels" otherwise.
TEST(SoundFileHeader, UnplayableFormatsAreNamed) {
  EXPECT_EQ(UnplayableText(1, 1), "");
  EXPECT_EQ(UnplayableText(2, 2), "");
  EXPECT_EQ(UnplayableText(4, 1),
            "\"x.wav\" holds 4-byte samples in 1 channel; only 1- or "
            "2-byte samples in 1 or 2 channels can be played");
  EXPECT_EQ(UnplayableText(3, 2),
            "\"x.wav\" holds 3-byte samples in 2 channels; only 1- or "
            "2-byte samples in 1 or 2 channels can be played");
  EXPECT_EQ(UnplayableText(2, 6),
            "\"x.wav\" holds 2-byte samples in 6 channels; only 1- or "
            "2-byte samples in 1 or 2 channels can be played");
}

// A 16-bit stereo WAV file whose data chunk declares `dataSize` bytes, after a chunk of
// `paddingSize` bytes before the "fmt " chunk when that is not 0; the file is as long as its
// header says, but sparse, so that it takes no disk space.
std::string WriteBigWave(const ScratchDir& dir, const std::string& name, std::uint32_t dataSize,
                         std::uint32_t paddingSize = 0) {
  const std::string path = dir.File(name);
  // Counts the 8 header bytes of the LIST chunk along with its contents. Widening to 64 bits
  // before the addition keeps padding near 4 GiB from wrapping.
  const std::uint64_t padding = paddingSize == 0 ? 0 : 8 + std::uint64_t{paddingSize};
  const std::string format = Chunk("fmt ", Format(2, 22050, 4));
  // Without padding this is 4 + 24 + 8 = 36 plus the data. It is kept in 64 bits for the file
  // length below, but the header field has only 32, so callers must keep the sum below 2^32.
  const std::uint64_t riffSize = 4 + padding + format.size() + 8 + dataSize;
  {
    // The scope closes the stream, so the header has reached the file before resize_file stretches
    // it.
    std::ofstream out(path, std::ios::binary);
    out << "RIFF" << Le(static_cast<std::uint32_t>(riffSize), 4) << "WAVE";
    if (paddingSize != 0) {
      out << "LIST" << Le(paddingSize, 4);
      // Skips the LIST contents without writing them, which leaves a hole; the "fmt " chunk then
      // starts at 12 + 8 + paddingSize.
      out.seekp(static_cast<std::streamoff>(12 + padding));
    }
    out << format << "data" << Le(dataSize, 4);
  }
  // Adds the 8 bytes of "RIFF" and size that the RIFF size leaves out. The extension reads as
  // zeros.
  std::filesystem::resize_file(path, 8 + riffSize);
  return path;
}

// RIFF sizes are unsigned: data of 2 GiB and more, up to the largest size a RIFF file can
// declare, and chunks that lie beyond 2 GiB in the file.
TEST(SoundFileHeader, SizesOf2GiBAndMoreAreUnsigned) {
  ScratchDir dir;
  struct Big {
    const char* what;
    std::uint32_t dataSize;
    std::uint32_t paddingSize;
    std::uint64_t dataOffset;
  };
  // The 36 bytes are the "WAVE" tag, the "fmt " chunk and the data header, so one more byte of
  // data would wrap the RIFF size to 0.
  const std::uint32_t largest = 0xFFFFFFFFu - 36;  // a RIFF size of 2^32 - 1
  // As signed 32-bit numbers the sizes from 2^31 up would be negative. In the last case the data
  // is small but starts at 2^31 + 52, so the offset itself needs more than 31 bits.
  for (const Big& big :
       {Big{"2^31 bytes", 0x80000000u, 0, 44}, Big{"2^31 + 4 bytes", 0x80000004u, 0, 44},
        Big{"just under 4 GiB", largest, 0, 44},
        Big{"behind a chunk of 2^31 bytes", 4096, 0x80000000u,
            44 + 8 + std::uint64_t{0x80000000u}}}) {
    SoundFileInfo info;
    std::string problem;
    const std::string path = WriteBigWave(dir, "big.wav", big.dataSize, big.paddingSize);
    ASSERT_TRUE(ReadSoundFileHeader(path, info, problem)) << big.what << ": " << problem;
    EXPECT_EQ(info.dataLength, big.dataSize) << big.what;
    EXPECT_EQ(info.dataOffset, big.dataOffset) << big.what;
    EXPECT_EQ(info.channels, 2) << big.what;
    EXPECT_EQ(info.bytesPerSample, 2) << big.what;
    std::filesystem::remove(path);
  }
}

TEST(SoundFileHeader, ABigDataChunkLongerThanTheFileIsStillRefused) {
  ScratchDir dir;
  const std::string path = WriteBigWave(dir, "big.wav", 0x90000000u);
  // One byte short is enough. Both the RIFF size and the data size now reach past the end, and the
  // message names the RIFF size, which is checked first.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  SoundFileInfo info;
  std::string problem;
  EXPECT_FALSE(ReadSoundFileHeader(path, info, problem));
  EXPECT_EQ(
      problem,
      Quoted(path) + " is a WAV file cut short: its RIFF size reaches past the end of the file");
}

// Repeats the refusals through the call without a problem string, which must give the same
// verdicts.
TEST(SoundFileHeader, FoldersAndMissingFilesAreNotRecognised) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "folder.wav");
  SoundFileInfo info;
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("folder.wav"), info));
  EXPECT_FALSE(ReadSoundFileHeader(dir.File("absent.wav"), info));
  EXPECT_FALSE(ReadSoundFileHeader("/dev/zero", info)) << "a device is no sound file";
}

}  // namespace
