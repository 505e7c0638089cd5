#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

// What the user sees when a file the program names is there but is not what it should be: the
// design's message keeps its words, and a line before it says what is wrong. Run through the
// real program.

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

ProcessResult RunKolt(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  return RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
}

std::string BigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string LittleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string MidiHeader(std::uint16_t tracks, std::uint16_t division) {
  return "MThd" + BigEndian(6, 4) + BigEndian(1, 2) + BigEndian(tracks, 2) + BigEndian(division, 2);
}

std::string Track(const std::string& events) {
  return "MTrk" + BigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

std::string Meta(std::uint8_t type, const std::string& text) {
  return std::string("\0\xFF", 2) + static_cast<char>(type) + static_cast<char>(text.size()) + text;
}

const std::string kEndOfTrack("\0\xFF\x2F\0", 4);
// A quarter note of A4 on channel 1.
const std::string kNote = std::string("\0\x90\x45\x64", 4) + std::string("\x60\x80\x45\0", 4);
// 500,000 microseconds per quarter note, at delta 0.
const std::string kTempo("\0\xFF\x51\x03\x07\xA1\x20", 7);
const std::string kSong = MidiHeader(1, 96) + Track(kTempo + kNote + kEndOfTrack);

// One voice for every channel and program; the whole program is on line 1.
const std::string kVoices =
    "midivoice([0:15], [0:127]) { s = wavegen(4, midi(144, delta(440))); "
    "outdevice(1, 22050, 2, 1, s * 0.5) }";

struct MidiCase {
  const char* name;
  std::string bytes;
  int status;
  // Standard error, with NAME for the name of the file; after a compile error only its start,
  // since a line that points into the source may follow the message.
  std::string errors;
};

// Standard error as far as a test knows it: all of it for a run that went on, up to the
// compile error's message line for one that ended with it.
std::string Start(const std::string& errors, const std::string& expected) {
  return errors.substr(0, expected.size());
}

void PrintTo(const MidiCase& c, std::ostream* out) {
  *out << c.name;
}

std::string WithName(std::string text, const std::string& name) {
  for (std::size_t at = text.find("NAME"); at != std::string::npos;
       at = text.find("NAME", at + name.size())) {
    text.replace(at, 4, name);
  }
  return text;
}

const std::string kCouldNotOpen = "Could not open file \"NAME\" at line 1\n";
const std::string kNoEvents =
    "Warning: midi file \"NAME\" holds no note or channel events; no voice will play\n";
const std::string kNoTempo =
    "Warning: midi file \"NAME\" sets no tempo; it plays at 60 quarter notes per minute (other "
    "players assume 120)\n";

class MidiFileWords : public testing::TestWithParam<MidiCase> {};

// The same words whether -m names the file or a midifile statement does.
TEST_P(MidiFileWords, SayWhatIsWrongWithTheFile) {
  const MidiCase& c = GetParam();
  ScratchDir dir;
  dir.Write("song.mid", c.bytes);
  dir.Write("option.qno", "{ " + kVoices + " }\n");
  dir.Write("statement.qno", "{ midifile(\"song.mid\"); " + kVoices + " }\n");
  const std::vector<std::vector<std::string>> commands = {
      {"-msong.mid", "--render=out.wav", "--seconds=0.2", "option.qno"},
      {"--render=out.wav", "--seconds=0.2", "statement.qno"}};
  for (const std::vector<std::string>& command : commands) {
    const ProcessResult run = RunKolt(dir, command);
    EXPECT_EQ(run.status, c.status) << command.back() << "\n" << run.out << run.err;
    const std::string expected = WithName(c.errors, "song.mid");
    EXPECT_EQ(c.status == 0 ? run.err : Start(run.err, expected), expected) << command.back();
    EXPECT_NE(run.out.find("Reading midi file song.mid\n"), std::string::npos) << run.out;
    const bool done = run.out.size() >= 6 && run.out.substr(run.out.size() - 6) == "Done.\n";
    EXPECT_EQ(done, c.status == 0) << command.back() << "\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileWords,
    testing::Values(
        MidiCase{"Garbage",
                 std::string("\x9c\x03\xfe\x11\x80\x80\x41\x00\x7f\x2a\xee\x19\x05\xb3\x60\x00"
                             "\x4d\x54\x68\x00\xd1\x22\x90\x90",
                             24),
                 1, "\"NAME\" is not a MIDI file (no MThd header)\n" + kCouldNotOpen},
        MidiCase{"Empty", "", 1, "\"NAME\" is empty, not a MIDI file\n" + kCouldNotOpen},
        MidiCase{"Text", "notes for the song\n", 1,
                 "\"NAME\" is not a MIDI file (no MThd header)\n" + kCouldNotOpen},
        MidiCase{"TrackWithoutHeader", Track(kNote + kEndOfTrack), 1,
                 "\"NAME\" is not a MIDI file (no MThd header)\n" + kCouldNotOpen},
        MidiCase{"HeaderCutShort", MidiHeader(1, 96).substr(0, 11), 1,
                 "\"NAME\" is a MIDI file cut short inside its MThd header\n" + kCouldNotOpen},
        MidiCase{"HeaderTooShortForADivision",
                 "MThd" + BigEndian(4, 4) + BigEndian(1, 2) + BigEndian(1, 2) +
                     Track(kNote + kEndOfTrack),
                 1,
                 "\"NAME\" has an MThd header of 4 bytes, too short to give a division (it takes "
                 "6)\n" +
                     kCouldNotOpen},
        MidiCase{"DivisionZero", MidiHeader(1, 0) + Track(kNote + kEndOfTrack), 1,
                 "\"NAME\" has no usable division: its MThd header gives 0 ticks per quarter "
                 "note\n" +
                     kCouldNotOpen},
        // Files with a usable header are played as the design reads them; a warning says when
        // nothing of them can sound.
        MidiCase{"HeaderWithoutTracks", MidiHeader(0, 96), 0, kNoEvents},
        MidiCase{"OnlyTempoAndText",
                 MidiHeader(1, 96) + Track(std::string("\0\xFF\x51\x03\x07\xA1\x20", 7) +
                                           Meta(3, "title") + kEndOfTrack),
                 0, kNoEvents},
        MidiCase{"HeaderThenGarbage",
                 MidiHeader(1, 96) + std::string("\x13\x99\xc4\x01\xff\xee\x00\x42\x17", 9), 0,
                 "Warning: midi file \"NAME\" holds 0 of the 1 tracks its header announces\n" +
                     kNoEvents},
        MidiCase{
            "TrackBrokenAfterANote",
            MidiHeader(1, 96) + "MTrk" + BigEndian(12, 4) + kNote + std::string("\0\xF1\0\0", 4), 0,
            "Warning: track 1 of midi file \"NAME\" cannot be read to its end; its later events "
            "are dropped\n" +
                kNoTempo},
        // The first tempo is the design's 60 quarter notes per minute, not the usual 120.
        MidiCase{"NotesWithoutATempo", MidiHeader(1, 96) + Track(kNote + kEndOfTrack), 0, kNoTempo},
        MidiCase{"ATempoAfterTheFirstNote", MidiHeader(1, 96) + Track(kNote + kTempo + kEndOfTrack),
                 0,
                 "Warning: midi file \"NAME\" sets no tempo before its first note; it plays at 60 "
                 "quarter notes per minute until it does (other players assume 120)\n"},
        MidiCase{"ATempoInAnotherTrackAtTheFirstNote",
                 MidiHeader(2, 96) + Track(kNote + kEndOfTrack) + Track(kTempo + kEndOfTrack), 0,
                 ""},
        MidiCase{"ValidSong", kSong, 0, ""}),
    [](const testing::TestParamInfo<MidiCase>& info) { return info.param.name; });

TEST(MidiFileWords, AMissingFileKeepsTheMessageAlone) {
  ScratchDir dir;
  dir.Write("option.qno", "{ " + kVoices + " }\n");
  const ProcessResult run = RunKolt(dir, {"-mabsent.mid", "--render=out.wav", "option.qno"});
  EXPECT_EQ(run.status, 1);
  const std::string expected = "Could not open file \"absent.mid\" at line 1\n";
  EXPECT_EQ(Start(run.err, expected), expected);
}

struct SoundCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string source;
  // The start of standard error.
  std::string errors;
};

void PrintTo(const SoundCase& c, std::ostream* out) {
  *out << c.name;
}

class SoundFileWords : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundFileWords, SayThatATextFileIsNoSoundFile) {
  const SoundCase& c = GetParam();
  ScratchDir dir;
  dir.Write("notes.txt", "a list of the sounds we need\n");
  dir.Write("song.mid", kSong);
  dir.Write("empty.raw", "");
  // 24-bit mono samples at 22050 Hz.
  dir.Write("deep.wav", "RIFF" + LittleEndian(4 + 24 + 8 + 6, 4) + "WAVE" + "fmt " +
                            LittleEndian(16, 4) + LittleEndian(1, 2) + LittleEndian(1, 2) +
                            LittleEndian(22050, 4) + LittleEndian(22050 * 3, 4) +
                            LittleEndian(3, 2) + LittleEndian(24, 2) + "data" + LittleEndian(6, 4) +
                            std::string(6, '\x11'));
  dir.Write("song.qno", c.source);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("song.qno");
  const ProcessResult run = RunKolt(dir, arguments);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(Start(run.err, c.errors), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFileWords,
    testing::Values(SoundCase{"Sample",
                              {"-msong.mid", "--render=out.wav"},
                              "{ midivoice([0:15], [0:127]) { s = sample(\"notes.txt\", delta(1)); "
                              "outdevice(1, 22050, 2, 1, s) } }\n",
                              "\"notes.txt\" is not a WAV or VOC file\n"
                              "Cannot resolve wave format of file \"notes.txt\" at line 1\n"},
                    SoundCase{"Infile",
                              {"--render=out.wav", "--seconds=0.1"},
                              "{ outdevice(1, 22050, 2, 1, infile(\"notes.txt\")) }\n",
                              "\"notes.txt\" is not a WAV or VOC file\n"
                              "Cannot resolve wave format of file \"notes.txt\" at line 1\n"},
                    SoundCase{"InfileWithARateOnly",
                              {"--render=out.wav", "--seconds=0.1"},
                              "{ outdevice(1, 22050, 2, 1, infile(\"notes.txt\", 11025)) }\n",
                              "\"notes.txt\" is not a WAV or VOC file\n"
                              "Cannot resolve wave format of file \"notes.txt\" at line 1\n"},
                    SoundCase{"TwentyFourBitInfile",
                              {"--render=out.wav", "--seconds=0.1"},
                              "{ outdevice(1, 22050, 2, 1, infile(\"deep.wav\")) }\n",
                              "\"deep.wav\" holds 3-byte samples in 1 channel; only 1- or 2-byte "
                              "samples in 1 or 2 channels can be played\n"
                              "Cannot resolve wave format of file \"deep.wav\" at line 1\n"},
                    SoundCase{"EmptySampleOfAGivenFormat",
                              {"-msong.mid", "--render=out.wav"},
                              "{ midivoice([0:15], [0:127]) { s = sample(\"empty.raw\", delta(1), "
                              "2, 1); outdevice(1, 22050, 2, 1, s) } }\n",
                              "\"empty.raw\" is empty\n"
                              "Cannot resolve wave format of file \"empty.raw\" at line 1\n"},
                    SoundCase{
                        "MissingSample",
                        {"-msong.mid", "--render=out.wav"},
                        "{ midivoice([0:15], [0:127]) { s = sample(\"absent.wav\", delta(1)); "
                        "outdevice(1, 22050, 2, 1, s) } }\n",
                        "Could not open file \"absent.wav\" at line 1\n"}),
    [](const testing::TestParamInfo<SoundCase>& info) { return info.param.name; });

// The --input line names the device first; what matters is the reason and the message.
TEST(SoundFileWords, TheInputLineEndsWithTheReason) {
  ScratchDir dir;
  dir.Write("notes.txt", "text\n");
  dir.Write("song.qno", "{ outdevice(1, 22050, 2, 1, indevice(1, 22050, 2, 1)) }\n");
  const ProcessResult run =
      RunKolt(dir, {"--render=out.wav", "--input=notes.txt", "--seconds=0.1", "song.qno"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(": \"notes.txt\" is not a WAV or VOC file\n"
                         "Error opening device \"notes.txt\" at line 1\n"),
            std::string::npos)
      << run.err;
}

bool HasControlByte(const std::string& text, bool allowLineBreaks) {
  return std::any_of(text.begin(), text.end(), [allowLineBreaks](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (allowLineBreaks && (c == '\n' || c == '\r')) return false;
    return byte < 0x20 || byte == 0x7F;
  });
}

TEST(EchoedInput, NamesFromTheSourceReachTheTerminalWithoutControlBytes) {
  ScratchDir dir;
  dir.Write("song.qno", "{ outdevice(1, 22050, 2, 1, infile(\"a\x1b[2J\x07.wav\")) }\n");
  const ProcessResult run = RunKolt(dir, {"--render=out.wav", "song.qno"});
  EXPECT_EQ(run.status, 1);
  const std::string expected = "Could not open file \"a\\x1B[2J\\x07.wav\" at line 1\n";
  EXPECT_EQ(Start(run.err, expected), expected);
}

TEST(EchoedInput, FileNamesOfTheCommandLineAreShownWithoutControlBytes) {
  ScratchDir dir;
  const std::string source = "so\x1b]0;title\x07ng.qno";
  dir.Write(source, "{ " + kVoices + " }\n");
  dir.Write("m\x1b[31m.mid", "not a song");
  const ProcessResult run = RunKolt(dir, {"-mm\x1b[31m.mid", "--render=out.wav", source});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(HasControlByte(run.out, true)) << run.out;
  EXPECT_FALSE(HasControlByte(run.err, true)) << run.err;
  EXPECT_NE(run.out.find("Preprocessing file so\\x1B]0;title\\x07ng.qno\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Reading midi file m\\x1B[31m.mid\n"), std::string::npos) << run.out;
  const std::string expected =
      "\"m\\x1B[31m.mid\" is not a MIDI file (no MThd header)\n"
      "Could not open file \"m\\x1B[31m.mid\" at line 1\n";
  EXPECT_EQ(Start(run.err, expected), expected);
}

// Text events of the file are shown as the karaoke mode asks, their own control bytes as \xNN;
// the line breaks of karaoke mode 2 and the line ends of mode 1 are the program's and stay.
TEST(EchoedInput, TextEventsInKaraokeModeCannotDriveTheTerminal) {
  ScratchDir dir;
  dir.Write("song.mid", MidiHeader(1, 96) + Track(Meta(1, "Hel\x1b[2Jlo/wor\rld") +
                                                  Meta(2,
                                                       "(c)\x9b"
                                                       "1m") +
                                                  kNote + kEndOfTrack));
  dir.Write("song.qno", "{ " + kVoices + " }\n");
  const ProcessResult karaoke =
      RunKolt(dir, {"-msong.mid", "-karaoke", "--render=out.wav", "song.qno"});
  EXPECT_EQ(karaoke.status, 0) << karaoke.err;
  EXPECT_NE(karaoke.out.find("Executing ...\nHel\\x1B[2Jlo\r\nwor\\x0Dld(c)\\x9B1m\nDone.\n"),
            std::string::npos)
      << karaoke.out;
  EXPECT_FALSE(HasControlByte(karaoke.out, true));
  EXPECT_EQ(karaoke.out.find('\x9b'), std::string::npos);

  const ProcessResult plain = RunKolt(dir, {"-msong.mid", "--render=out.wav", "song.qno"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("Executing ...\nHel\\x1B[2Jlo/wor\\x0Dld\n(c)\\x9B1m\nDone.\n"),
            std::string::npos)
      << plain.out;
}

// A 16-bit stereo WAV file at 22050 Hz whose data chunk declares `dataSize` bytes; the file is
// as long as that but sparse, with `pattern` written at each of `patternOffsets` (from the
// start of the data).
std::string WriteSparseWave(const ScratchDir& dir, std::uint32_t dataSize,
                            const std::string& pattern,
                            const std::vector<std::uint64_t>& patternOffsets) {
  const std::string path = dir.File("big.wav");
  constexpr std::uint64_t kHeader = 44;
  {
    std::ofstream out(path, std::ios::binary);
    out << "RIFF" << LittleEndian(36 + dataSize, 4) << "WAVE"
        << "fmt " << LittleEndian(16, 4) << LittleEndian(1, 2) << LittleEndian(2, 2)
        << LittleEndian(22050, 4) << LittleEndian(22050 * 4, 4) << LittleEndian(4, 2)
        << LittleEndian(16, 2) << "data" << LittleEndian(dataSize, 4);
    for (const std::uint64_t offset : patternOffsets) {
      out.seekp(static_cast<std::streamoff>(kHeader + offset));
      out << pattern;
    }
  }
  std::filesystem::resize_file(path, kHeader + dataSize);
  return path;
}

// Frames that no stretch of the file repeats: a counter in the left channel, its complement
// scrambled in the right.
std::string Pattern(std::size_t frames) {
  std::string bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    bytes += LittleEndian(static_cast<std::uint32_t>(i * 7 + 1) & 0xFFFF, 2);
    bytes += LittleEndian(static_cast<std::uint32_t>(~(i * 40503)) & 0xFFFF, 2);
  }
  return bytes;
}

// RIFF sizes are unsigned: a WAV file whose data is 2 GiB or more, up to the largest a RIFF
// header can declare, is streamed by infile, from its start and from a start time that puts
// the stream beyond 2 GiB into the data.
TEST(BigWaveFiles, AreStreamedByInfile) {
  ScratchDir dir;
  dir.Write("song.qno",
            "{ x = infile(\"big.wav\"); outfile(\"out.raw\", 22050, 2, 2, x[1], x[2]) }\n");
  // -t24400 starts 24400 s into the file: 538,020,000 frames, 2,152,080,000 bytes.
  const std::uint64_t skipped = 24400ull * 22050 * 4;
  const std::string pattern = Pattern(40000);
  struct Case {
    const char* what;
    std::uint32_t dataSize;
  };
  for (const Case& c : {Case{"2^31 + 8 MiB", 0x80000000u + (8u << 20)},
                        Case{"just under 4 GiB", 0xFFFFFFFFu - 36 - 3}}) {
    WriteSparseWave(dir, c.dataSize, pattern, {0, skipped});
    for (const bool fromStart : {true, false}) {
      std::vector<std::string> arguments = {"--seconds=1", "song.qno"};
      if (!fromStart) arguments.insert(arguments.begin(), "-t24400");
      const ProcessResult run = RunKolt(dir, arguments);
      ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
      EXPECT_EQ(run.err, "") << c.what;
      const std::string out = testing_support::ReadWholeFile(dir.File("out.raw"));
      // Three blocks of 8192 frames; the first frame is the one before the stream starts.
      ASSERT_EQ(out.size(), 3u * 8192 * 4) << c.what;
      EXPECT_EQ(out.substr(0, 4), std::string(4, '\0')) << c.what;
      EXPECT_TRUE(out.substr(4) == pattern.substr(0, out.size() - 4))
          << c.what << (fromStart ? " from the start" : " from 24400 s");
    }
    std::filesystem::remove(dir.File("big.wav"));
  }
}

// The --input file of a rendering is read through the same header reader: a WAV file of more
// than 2 GiB of data is recorded from its start. The input device's ring holds eight blocks, so
// its first frame reaches the output in the ninth block.
TEST(BigWaveFiles, AreRecordedFromAsTheInputOfARendering) {
  ScratchDir dir;
  dir.Write("song.qno",
            "{ x = indevice(1, 22050, 2, 2); outdevice(1, 22050, 2, 2, x[1], x[2]) }\n");
  const std::string pattern = Pattern(40000);
  WriteSparseWave(dir, 0x80000000u + (8u << 20), pattern, {0});
  const ProcessResult run =
      RunKolt(dir, {"--render=out.wav", "--input=big.wav", "--seconds=4", "song.qno"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string out = testing_support::ReadWholeFile(dir.File("out.wav"));
  constexpr std::size_t kRingBytes = 8 * 8192 * 4;
  ASSERT_EQ(out.size(), 44 + 11 * 8192 * 4);
  EXPECT_EQ(out.substr(44, kRingBytes), std::string(kRingBytes, '\0'));
  EXPECT_TRUE(out.substr(44 + kRingBytes) == pattern.substr(0, out.size() - 44 - kRingBytes));
}

}  // namespace
