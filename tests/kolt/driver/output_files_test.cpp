#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "kolt/driver/audio_setup.h"
#include "process_runner.h"
#include "running_program.h"
#include "scratch_dir.h"

// Where the files of a run go, through the real program: every output is written as NAME.part
// and moved onto NAME when the run ends, however it ends; an output onto one of the run's inputs,
// or onto another output, is refused before anything is touched; a program whose only outputs
// are files needs an end.

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::ReadWholeFile;
using testing_support::RunningProgram;
using testing_support::RunProcess;
using testing_support::ScratchDir;

ProcessResult RunKolt(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  return RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
}

bool EndsWithDone(const std::string& output) {
  return output.size() >= 6 && output.substr(output.size() - 6) == "Done.\n";
}

std::string LittleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string BigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::uint32_t Dword(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// A 16-bit mono WAV file at 22050 Hz of `frames` frames of a ramp.
std::string WaveFile(std::uint32_t frames) {
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) data += LittleEndian((i * 97) & 0x7FFF, 2);
  const auto size = static_cast<std::uint32_t>(data.size());
  return "RIFF" + LittleEndian(36 + size, 4) + "WAVEfmt " + LittleEndian(16, 4) +
         LittleEndian(1, 2) + LittleEndian(1, 2) + LittleEndian(22050, 4) + LittleEndian(44100, 4) +
         LittleEndian(2, 2) + LittleEndian(16, 2) + "data" + LittleEndian(size, 4) + data;
}

// A song of one quarter note of A4 at 96 ticks per quarter and 120 quarter notes per minute,
// so that its last event comes half a second after it starts (and the run ends two seconds
// later).
std::string MidiSong() {
  const std::string events = std::string("\0\xFF\x51\x03\x07\xA1\x20", 7) +
                             std::string("\0\x90\x45\x64", 4) + std::string("\x60\x80\x45\0", 4) +
                             std::string("\0\xFF\x2F\0", 4);
  return "MThd" + BigEndian(6, 4) + BigEndian(0, 2) + BigEndian(1, 2) + BigEndian(96, 2) + "MTrk" +
         BigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// Every file of the folder with its bytes, but for KOLT.I, which every run writes.
std::map<std::string, std::string> Contents(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name == "KOLT.I") continue;
    files[name] = entry.is_regular_file() ? ReadWholeFile(entry.path().string()) : "(not a file)";
  }
  return files;
}

std::vector<std::string> PartFiles(const ScratchDir& dir) {
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.substr(name.size() - 5) == ".part") parts.push_back(name);
  }
  return parts;
}

// The number of ALSA's "null" output device on this machine; 0 when there is none.
int NullOutputDevice() {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

const char kSource[] = "song.qno";
const char kDevice[] = "outdevice(1, 22050, 2, 1, 0.5)";

// A program whose output `name` would overwrite one of its inputs or another of its outputs.
struct OverlapCase {
  const char* what;
  std::string program;                      // song.qno
  std::map<std::string, std::string> more;  // other files of the folder
  std::vector<std::string> arguments;       // before the source's name
  std::string output;                       // the output's name, as the refusal gives it
  std::string overwritten;                  // the line before the refusal
};

void PrintTo(const OverlapCase& c, std::ostream* out) {
  *out << c.what;
}

class OutputOverlap : public testing::TestWithParam<OverlapCase> {};

// Refused after compilation with a line that names the file, then error 12 at the statement
// that made the output; exit 1, nothing of the folder touched and no part file left.
TEST_P(OutputOverlap, IsRefusedAndTouchesNothing) {
  const OverlapCase& c = GetParam();
  ScratchDir dir;
  dir.Write(kSource, c.program);
  for (const auto& [name, bytes] : c.more) dir.Write(name, bytes);
  const std::map<std::string, std::string> before = Contents(dir);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(kSource);
  const ProcessResult run = RunKolt(dir, arguments);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string expected =
      c.overwritten + "\nCould not create file \"" + c.output + "\" at line 1\n";
  EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
  EXPECT_EQ(run.out.find("Executing"), std::string::npos) << "refused before the first block";
  EXPECT_EQ(Contents(dir), before) << "every input byte-identical, nothing new";
  EXPECT_TRUE(PartFiles(dir).empty());
}

const std::string kIncludeFile = "#define LEVEL 0.5\n";
const std::string kTableFile(32, '\x10');

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverlap,
    testing::Values(
        OverlapCase{"outfile onto the source",
                    "{ outfile(\"song.qno\", 22050, 2, 1, 0.5) }\n",
                    {},
                    {"--seconds=1"},
                    "song.qno",
                    "It would overwrite the source file \"song.qno\""},
        OverlapCase{
            "recording onto the source",
            "{ x = indevice(1, 22050, 2, 1, \"song.qno\"); outdevice(1, 22050, 2, 1, x[1]) }\n",
            {},
            {"--render=out.wav", "--seconds=1"},
            "song.qno",
            "It would overwrite the source file \"song.qno\""},
        OverlapCase{"render onto the source",
                    std::string("{ ") + kDevice + " }\n",
                    {},
                    {"--render=song.qno", "--seconds=1"},
                    "song.qno",
                    "It would overwrite the source file \"song.qno\""},
        OverlapCase{"outfile onto an include",
                    "#include level.qi\n{ outfile(\"level.qi\", 22050, 2, 1, LEVEL) }\n",
                    {{"level.qi", kIncludeFile}},
                    {"--seconds=1"},
                    "level.qi",
                    "It would overwrite the include file \"level.qi\""},
        OverlapCase{"render onto an include",
                    "#include level.qi\n{ outdevice(1, 22050, 2, 1, LEVEL) }\n",
                    {{"level.qi", kIncludeFile}},
                    {"--render=level.qi", "--seconds=1"},
                    "level.qi",
                    "It would overwrite the include file \"level.qi\""},
        OverlapCase{"outfile onto a sample",
                    "{ outfile(\"s.wav\", 22050, 2, 1, sample(\"s.wav\", 1)[1]) }\n",
                    {{"s.wav", WaveFile(3000)}},
                    {"--seconds=1"},
                    "s.wav",
                    "It would overwrite the sample file \"s.wav\""},
        OverlapCase{"render onto a sample",
                    "{ outdevice(1, 22050, 2, 1, sample(\"s.wav\", 1)[1]) }\n",
                    {{"s.wav", WaveFile(3000)}},
                    {"--render=s.wav", "--seconds=1"},
                    "s.wav",
                    "It would overwrite the sample file \"s.wav\""},
        OverlapCase{"outfile onto a streamed sound file",
                    "{ outfile(\"in.wav\", 22050, 2, 1, infile(\"in.wav\")[1]) }\n",
                    {{"in.wav", WaveFile(3000)}},
                    {"--seconds=1"},
                    "in.wav",
                    "It would overwrite the sound file \"in.wav\""},
        OverlapCase{"outfile onto a table file",
                    "{ outfile(\"t.tab\", 22050, 2, 1, transform(0.5, \"t.tab\", 3)) }\n",
                    {{"t.tab", kTableFile}},
                    {"--seconds=1"},
                    "t.tab",
                    "It would overwrite the table file \"t.tab\""},
        OverlapCase{"outfile onto the MIDI file of a midifile statement",
                    "{ midifile(\"song.mid\"); outfile(\"song.mid\", 22050, 2, 1, 0.5) }\n",
                    {{"song.mid", MidiSong()}},
                    {},
                    "song.mid",
                    "It would overwrite the MIDI file \"song.mid\""},
        OverlapCase{"render onto the MIDI file of -m",
                    std::string("{ ") + kDevice + " }\n",
                    {{"song.mid", MidiSong()}},
                    {"-msong.mid", "--render=song.mid"},
                    "song.mid",
                    "It would overwrite the MIDI file \"song.mid\""},
        OverlapCase{"outfile onto the --input file",
                    "{ outdevice(1, 22050, 2, 1, 0.5); outfile(\"in.wav\", 22050, 2, 1, 0.5) }\n",
                    {{"in.wav", WaveFile(3000)}},
                    {"--render=out.wav", "--input=in.wav", "--seconds=1"},
                    "in.wav",
                    "It would overwrite the input file \"in.wav\""},
        OverlapCase{
            "two outfile statements of one name",
            "{ outfile(\"a.wav\", 22050, 2, 1, 0.5); outfile(\"a.wav\", 22050, 2, 1, 0.25) }\n",
            {{"a.wav", "an older file"}},
            {"--seconds=1"},
            "a.wav",
            "It would overwrite the output file \"a.wav\" of this run"},
        OverlapCase{"outfile onto the render file",
                    std::string("{ ") + kDevice + "; outfile(\"a.wav\", 22050, 2, 1, 0.5) }\n",
                    {},
                    {"--render=a.wav", "--seconds=1"},
                    "a.wav",
                    "It would overwrite the rendered file \"a.wav\" of this run"}),

    testing_support::NameFromWhat());

// The settings file beside the executable is an input too: a copy of the program in the folder
// reads the kolt.INI there.
TEST(OutputFiles, AnOutputOntoTheSettingsFileIsRefused) {
  ScratchDir dir;
  fs::copy_file(KOLT_EXECUTABLE, dir.Path() / "kolt");
  const std::string settings = "[Paths]\nInclude=.\n";
  dir.Write("kolt.INI", settings);
  dir.Write(kSource, "{ outfile(\"kolt.INI\", 22050, 2, 1, 0.5) }\n");
  const ProcessResult run =
      RunProcess(dir.File("kolt"), {"--seconds=1", kSource}, dir.Path().string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("It would overwrite the settings file \"" + dir.File("kolt.INI") +
                              "\"\nCould not create file \"kolt.INI\" at line 1\n",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(ReadWholeFile(dir.File("kolt.INI")), settings);
  EXPECT_TRUE(PartFiles(dir).empty());
}

// The MIDI recording of --midi-record is an output too.
TEST(OutputFiles, AMidiRecordingOntoTheSourceIsRefused) {
  const int null = NullOutputDevice();
  if (null == 0) GTEST_SKIP() << "no ALSA \"null\" device here";
  ScratchDir dir;
  const std::string program = "{ outdevice(" + std::to_string(null) + ", 22050, 2, 1, 0) }\n";
  dir.Write(kSource, program);
  dir.Write("keys.raw", "");
  const ProcessResult run =
      RunKolt(dir, {"--midi-in=./keys.raw", "--midi-record=song.qno", "--seconds=1", kSource});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("It would overwrite the source file \"song.qno\"\nCould not create file "
                          "\"song.qno\" at line ",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(ReadWholeFile(dir.File(kSource)), program);
  EXPECT_TRUE(PartFiles(dir).empty());
}

// A link to the source is the source: followed, the output is refused.
TEST(OutputFiles, AnOutputNamedByALinkToAnInputIsRefused) {
  ScratchDir dir;
  const std::string program = "{ outfile(\"link.wav\", 22050, 2, 1, 0.5) }\n";
  dir.Write(kSource, program);
  fs::create_symlink(kSource, dir.Path() / "link.wav");
  const ProcessResult run = RunKolt(dir, {"--seconds=1", kSource});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("It would overwrite the source file \"song.qno\"\n", 0), 0u) << run.err;
  EXPECT_EQ(ReadWholeFile(dir.File(kSource)), program);
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.wav"));
  EXPECT_TRUE(PartFiles(dir).empty());
}

// The run ends at its --seconds: the file is under its name, the older file of that name
// replaced, and the part file gone; through a link, the link's target gets the new file.
TEST(OutputFiles, ARunThatEndsLeavesItsFilesUnderTheirNames) {
  ScratchDir dir;
  fs::create_directory(dir.Path() / "takes");
  dir.Write("takes/old.wav", "an older file");
  fs::create_symlink("takes/old.wav", dir.Path() / "link.wav");
  dir.Write("out.raw", "an older file");
  dir.Write(kSource,
            "{ outfile(\"out.raw\", 22050, 2, 1, 0.5)\n; outfile(\"link.wav\", 22050, 2, 1, "
            "0.25) }\n");
  const ProcessResult run = RunKolt(dir, {"--seconds=1", "-l2205", kSource});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(EndsWithDone(run.out)) << run.out;
  EXPECT_EQ(ReadWholeFile(dir.File("out.raw")).size(), 22050u * 2);
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.wav")) << "the link stays";
  const std::string wav = ReadWholeFile(dir.File("takes/old.wav"));
  EXPECT_EQ(wav.size(), 44u + 22050 * 2);
  EXPECT_EQ(Dword(wav, 40), 22050u * 2);
  EXPECT_TRUE(PartFiles(dir).empty());
  EXPECT_FALSE(fs::exists(dir.Path() / "takes/old.wav.part"));
}

// Under --render the rendered files and a recording go under their names at the end.
TEST(OutputFiles, ARenderingLeavesItsFileAndItsRecordingUnderTheirNames) {
  ScratchDir dir;
  dir.Write("take.wav", "an older file");
  dir.Write(kSource,
            "{ x = indevice(1, 22050, 2, 1, \"take.wav\"); outdevice(1, 22050, 2, 1, x[1]) }\n");
  const ProcessResult run = RunKolt(dir, {"--render=out.wav", "--seconds=1", "-l2205", kSource});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Dword(ReadWholeFile(dir.File("out.wav")), 40), 22050u * 2);
  const std::string take = ReadWholeFile(dir.File("take.wav"));
  EXPECT_EQ(take.substr(0, 4), "RIFF") << "the older file replaced";
  EXPECT_EQ(Dword(take, 40), take.size() - 44);
  EXPECT_TRUE(PartFiles(dir).empty());
}

// A run that fails after it wrote sound keeps what it wrote under the final name; one that
// fails before its first block (a compile error after the outfile statement) leaves nothing,
// and the older file of the name as it was.
TEST(OutputFiles, AFailedRunKeepsItsSoundOnlyOnceItWroteSome) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ScratchDir dir;
  dir.Write(kSource,
            "{ outfile(\"ok.wav\", 22050, 2, 1, 0.5)\n; outfile(\"/dev/full\", 22050, 2, 1, 0.5) "
            "}\n");
  const ProcessResult failed = RunKolt(dir, {"--seconds=10", kSource});
  EXPECT_EQ(failed.status, 1) << failed.err;
  const std::string wav = ReadWholeFile(dir.File("ok.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(Dword(wav, 40), wav.size() - 44);
  EXPECT_TRUE(PartFiles(dir).empty());

  dir.Write("ok.wav", "an older file");
  dir.Write(kSource, "{ outfile(\"ok.wav\", 22050, 2, 1, 0.5)\n; b = }\n");
  const ProcessResult refused = RunKolt(dir, {"--seconds=10", kSource});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(ReadWholeFile(dir.File("ok.wav")), "an older file");
  EXPECT_TRUE(PartFiles(dir).empty());
}

// A name that is there and is no regular file is written directly: /dev/null stays the device
// it is (no part file beside it, no rename onto it); a FIFO is written directly too, so that one
// without a reader is refused (it says why) and stays a FIFO with nothing beside it (the FIFOs
// that are read are in pipe_outputs_test.cpp).
TEST(OutputFiles, ANameThatIsNoRegularFileIsWrittenDirectly) {
  ScratchDir dir;
  dir.Write("render.qno", std::string("{ ") + kDevice + " }\n");
  dir.Write("file.qno", "{ outfile(\"/dev/null\", 22050, 2, 1, 0.5) }\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--render=/dev/null", "--seconds=1", "render.qno"},
        std::vector<std::string>{"--seconds=1", "file.qno"}}) {
    const ProcessResult run = RunKolt(dir, command);
    EXPECT_EQ(run.status, 0) << command.back() << run.err;
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null is still the device";
    EXPECT_FALSE(fs::exists("/dev/null.part"));
  }

  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  dir.Write("fifo.qno", "{ outfile(\"fifo\", 22050, 2, 1, 0.5) }\n");
  const ProcessResult run = RunKolt(dir, {"--seconds=1", "fifo.qno"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\"fifo\" is a FIFO that no program reads"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Could not create file \"fifo\""), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_fifo(dir.Path() / "fifo"));
  EXPECT_TRUE(PartFiles(dir).empty());
}

// The real program in a folder, its standard input a pipe that the test holds open (no key
// arrives), its output and errors thrown away.
testing_support::Launch KoltIn(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  testing_support::Launch launch;
  launch.program = KOLT_EXECUTABLE;
  launch.arguments = arguments;
  launch.folder = dir.Path();
  return launch;
}

// Waits until `path` holds more than `bytes` bytes; false after 20 s.
bool WaitForFile(const fs::path& path, std::uintmax_t bytes) {
  for (int i = 0; i < 4000; ++i) {
    std::error_code ignored;
    if (fs::file_size(path, ignored) > bytes && !ignored) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct EndingCase {
  const char* what;
  int signal;
  int signals;  // how many are sent: the second ends the program at once
  bool render;  // a rendering with --seconds, else a run on the paced "null" device
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.what;
}

class RunEndingBySignal : public testing::TestWithParam<EndingCase> {};

// A thousand oscillators summed into x, which the interpreter takes about a quarter of a second
// to compute for a second of sound: long enough a block for a second signal to come within it.
std::string ThousandOscillators() {
  std::string program;
  for (int group = 0; group < 20; ++group) {
    program += 's';
    program += std::to_string(group);
    program += " =";
    for (int i = 0; i < 50; ++i) {
      program += i == 0 ? " " : " +\n";
      program += "wavegen(4, delta(" + std::to_string(200 + 50 * group + i) + ")) * 0.001";
    }
    program += ";\n";
  }
  program += "x = s0";
  for (int group = 1; group < 20; ++group) program += " + s" + std::to_string(group);
  return program + ";\n";
}

// While the run goes, the sound is in out.wav.part and the older out.wav is as it was; once a
// signal has ended it, out.wav holds the new sound and no part file is left.
TEST_P(RunEndingBySignal, LeavesTheFileUnderItsNameAndNoPartFile) {
  const EndingCase& c = GetParam();
  const int null = NullOutputDevice();
  if (!c.render && null == 0) GTEST_SKIP() << "no ALSA \"null\" device here";
  ScratchDir dir;
  dir.Write("out.wav", "an older file");
  // Two signals come within one block; one is there before the run ends with its block.
  const bool heavy = c.signals == 2;
  const std::string definitions = heavy ? ThousandOscillators() : "";
  const std::string value = heavy ? "x" : "0.5";
  std::vector<std::string> arguments;
  if (c.render) {
    dir.Write(kSource, "{ " + definitions + "outdevice(1, 22050, 2, 1, " + value + ") }\n");
    arguments = {"--render=out.wav", "--seconds=100000", heavy ? "-l22050" : "-l100", kSource};
  } else {
    dir.Write(kSource, "{ " + definitions + "outfile(\"out.wav\", 22050, 2, 1, " + value +
                           ")\n; outdevice(" + std::to_string(null) + ", 22050, 2, 1, 0) }\n");
    arguments = {heavy ? "-l22050" : "-l1000", kSource};
  }
  if (heavy) arguments.insert(arguments.begin(), "--interpret");
  RunningProgram kolt(KoltIn(dir, arguments));
  ASSERT_TRUE(WaitForFile(dir.Path() / "out.wav.part", 44 + 2000));
  EXPECT_EQ(ReadWholeFile(dir.File("out.wav")), "an older file") << "replaced only at the end";
  if (c.signals == 2) {
    // Two signals that arrive together, whatever the machine's load: sent while the program is
    // stopped, they are both pending when it goes on. Two of one kind would merge into one.
    kolt.Signal(SIGSTOP);
    kolt.Signal(SIGINT);
    kolt.Signal(c.signal);
    kolt.Signal(SIGCONT);
  } else {
    kolt.Signal(c.signal);
  }
  const int status = kolt.Wait();
  if (c.signals == 2) {
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + c.signal)
        << "the second signal ends the program with it: " << status;
  } else {
    EXPECT_EQ(status, c.render ? 128 + c.signal : 0);
  }
  const std::string wav = ReadWholeFile(dir.File("out.wav"));
  ASSERT_GT(wav.size(), 44u + 2000);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_TRUE(PartFiles(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RunEndingBySignal,
    testing::Values(EndingCase{"interrupt, render", SIGINT, 1, true},
                    EndingCase{"termination, render", SIGTERM, 1, true},
                    EndingCase{"hang-up, render", SIGHUP, 1, true},
                    EndingCase{"quit, render", SIGQUIT, 1, true},
                    EndingCase{"interrupt, device", SIGINT, 1, false},
                    EndingCase{"termination, device", SIGTERM, 1, false},
                    EndingCase{"hang-up, device", SIGHUP, 1, false},
                    EndingCase{"quit, device", SIGQUIT, 1, false},
                    EndingCase{"interrupt and termination, render", SIGTERM, 2, true},
                    EndingCase{"interrupt and quit, device", SIGQUIT, 2, false}),
    testing_support::NameFromWhat());

// A kill that no handler sees leaves the part file, and the older file as it was.
TEST(OutputFiles, AKillLeavesThePartFileAndTheOlderFile) {
  ScratchDir dir;
  dir.Write("out.wav", "an older file");
  dir.Write(kSource, std::string("{ ") + kDevice + " }\n");
  RunningProgram kolt(KoltIn(dir, {"--render=out.wav", "--seconds=100000", "-l100", kSource}));
  ASSERT_TRUE(WaitForFile(dir.Path() / "out.wav.part", 44 + 2000));
  kolt.Signal(SIGKILL);
  EXPECT_EQ(kolt.Wait(), 128 + SIGKILL);
  EXPECT_EQ(ReadWholeFile(dir.File("out.wav")), "an older file");
  EXPECT_EQ(ReadWholeFile(dir.File("out.wav.part")).substr(0, 4), "RIFF");
}

const std::string kNeedsAnEnd =
    "Error: a program whose only outputs are files needs --seconds=T or a MIDI file, so that the "
    "run has an end\n";

// A program that writes only files and has no end would write at the processor's speed until
// a key: it stops after compilation with one line, exit 2, and leaves nothing.
TEST(OutputFiles, AProgramOfFilesOnlyWithoutAnEndStopsBeforeItsFirstBlock) {
  ScratchDir dir;
  dir.Write("out.wav", "an older file");
  dir.Write(kSource,
            "{ outfile(\"out.wav\", 22050, 2, 1, 0.5)\n; outfile(\"out.raw\", 22050, 2, 1, 0.5) "
            "}\n");
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult run = RunKolt(dir, {kSource});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, kNeedsAnEnd);
  EXPECT_EQ(run.out.find("Usage"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Executing"), std::string::npos) << run.out;
  EXPECT_EQ(ReadWholeFile(dir.File("out.wav")), "an older file");
  EXPECT_FALSE(fs::exists(dir.Path() / "out.raw"));
  EXPECT_TRUE(PartFiles(dir).empty());
}

struct EndCase {
  const char* what;
  std::string program;
  std::vector<std::string> arguments;
  double seconds;  // the sound the run writes, at least
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.what;
}

class FileOnlyRunWithAnEnd : public testing::TestWithParam<EndCase> {};

// --seconds, or a MIDI song (named by -m or by a midifile statement), ends it.
TEST_P(FileOnlyRunWithAnEnd, RunsToItsEnd) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  dir.Write("song.mid", MidiSong());
  dir.Write(kSource, c.program);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(kSource);
  const ProcessResult run = RunKolt(dir, arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(EndsWithDone(run.out)) << run.out;
  const std::string wav = ReadWholeFile(dir.File("out.wav"));
  ASSERT_GT(wav.size(), 44u);
  const double seconds = static_cast<double>(Dword(wav, 40)) / (2 * 22050);
  EXPECT_GE(seconds, c.seconds);
  EXPECT_LT(seconds, c.seconds + 0.5) << "the block after the end is the last";
  EXPECT_TRUE(PartFiles(dir).empty());
}

const std::string kFileProgram = "{ outfile(\"out.wav\", 22050, 2, 1, 0.5) }\n";
const std::string kVoice =
    "midivoice([0:15], [0:127]) { s = wavegen(4, midi(144, delta(440))) }\n; "
    "outfile(\"out.wav\", 22050, 2, 1, 0.5)";

INSTANTIATE_TEST_SUITE_P(
    Ends, FileOnlyRunWithAnEnd,
    testing::Values(
        EndCase{"seconds", kFileProgram, {"--seconds=1.5"}, 1.5},
        EndCase{"midi file of -m", "{ " + kVoice + " }\n", {"-msong.mid"}, 2.5},
        EndCase{"midifile statement", "{ midifile(\"song.mid\"); " + kVoice + " }\n", {}, 2.5}),
    testing_support::NameFromWhat());

// A rendering needs an end as before and says so the way it did; now it leaves no file.
TEST(OutputFiles, ARenderingWithoutAnEndIsRefusedAndLeavesNoFile) {
  ScratchDir dir;
  dir.Write(kSource, std::string("{ ") + kDevice + " }\n");
  const ProcessResult run = RunKolt(dir, {"--render=out.wav", kSource});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Error: --render needs --seconds=T or a MIDI file, so that the run has an end\n");
  EXPECT_FALSE(fs::exists(dir.Path() / "out.wav"));
  EXPECT_TRUE(PartFiles(dir).empty());
}

}  // namespace
