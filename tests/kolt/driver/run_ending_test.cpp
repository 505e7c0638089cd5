// How a run of the real program ends, and what it leaves on disk: stop signals, a kill, a
// reader of its output that goes away, a full disk, and runs that share a folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "kolt/driver/audio_setup.h"
#include "process_runner.h"
#include "running_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Launch;
using testing_support::ReadWholeFile;
using testing_support::RunningProgram;
using testing_support::ScratchDir;

constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr std::uint32_t kBytesPerSecond = 22050 * kFrameBytes;

std::uint32_t Dword(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The header of a WAV file as this program writes it: 44 bytes, then the data.
struct WaveFile {
  std::uint64_t fileBytes = 0;
  std::uint32_t riffSize = 0;
  std::uint32_t frameBytes = 0;
  std::uint32_t dataSize = 0;
  bool wellFormed = false;
};

WaveFile ReadWave(const fs::path& path) {
  const std::string bytes = ReadWholeFile(path.string());
  WaveFile wave;
  wave.fileBytes = bytes.size();
  if (bytes.size() < 44) return wave;
  wave.riffSize = Dword(bytes, 4);
  wave.frameBytes = Dword(bytes, 32) & 0xFFFF;
  wave.dataSize = Dword(bytes, 40);
  wave.wellFormed = bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 8, "WAVEfmt ") == 0 &&
                    bytes.compare(36, 4, "data") == 0;
  return wave;
}

// A file that readers take as it says: its sizes agree with each other, the data it claims is
// on disk, and it holds whole frames only.
void ExpectConsistent(const WaveFile& wave, const std::string& what) {
  ASSERT_TRUE(wave.wellFormed) << what;
  EXPECT_EQ(wave.frameBytes, kFrameBytes) << what;
  EXPECT_EQ(wave.riffSize, 36 + wave.dataSize) << what;
  EXPECT_LE(44 + std::uint64_t{wave.dataSize}, wave.fileBytes) << what;
  EXPECT_EQ(wave.dataSize % kFrameBytes, 0u) << what << ": whole frames";
}

// Python's wave module as an independent reader: the frame count it finds, and whether every
// one of those frames could be read. Empty when there is no python3.
std::string PythonReads(const fs::path& path, const ScratchDir& scratch) {
  const testing_support::ProcessResult result = testing_support::RunProcess(
      "python3",
      {"-c",
       "import sys, wave\n"
       "w = wave.open(sys.argv[1])\n"
       "n = w.getnframes()\n"
       "print(n, len(w.readframes(n)) == n * w.getsampwidth() * w.getnchannels())\n",
       path.string()},
      scratch.Path().string());
  if (result.status == 127) return {};
  return result.out;
}

void ExpectPythonReads(const fs::path& path, const WaveFile& wave, const ScratchDir& scratch) {
  const std::string read = PythonReads(path, scratch);
  if (read.empty()) return;
  EXPECT_EQ(read, std::to_string(wave.dataSize / kFrameBytes) + " True\n") << path;
}

// The file a run writes as `path`: its part file beside it while the run is on (and after a
// kill), where outputs are moved into place at the end; else `path` itself.
fs::path BeingWritten(const fs::path& path) {
  fs::path part = path;
  part += ".part";
  return fs::exists(part) ? part : path;
}

std::vector<std::string> PrivateFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".KOLT.I.", 0) == 0) names.push_back(name);
  }
  return names;
}

Launch In(const fs::path& folder, const fs::path& logs, std::vector<std::string> arguments) {
  Launch launch;
  launch.program = KOLT_EXECUTABLE;
  launch.arguments = std::move(arguments);
  launch.folder = folder;
  launch.logs = logs;
  return launch;
}

// The real program, its standard input a pipe the test holds open, so no key arrives.
class Kolt : public RunningProgram {
 public:
  explicit Kolt(const Launch& launch) : RunningProgram(launch) {}

  // Waits until `path`, or the part file it is written as, holds more than `bytes` bytes;
  // false after 20 s.
  bool WaitForFile(const fs::path& path, std::uintmax_t bytes) const {
    for (int i = 0; i < 2000; ++i) {
      std::error_code ignored;
      if (fs::file_size(BeingWritten(path), ignored) > bytes && !ignored) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

bool EndsWithDone(const std::string& output) {
  return output.size() >= 6 && output.compare(output.size() - 6, 6, "Done.\n") == 0;
}

// The seconds that a "Stopped by signal" line gives, or -1 when the line is not as expected.
double StoppedSeconds(const std::string& errors, int signalNumber) {
  const std::string start = "Stopped by signal " + std::to_string(signalNumber) + " after ";
  const std::string end = " seconds of sound.\n";
  if (errors.rfind(start, 0) != 0 || errors.size() < start.size() + end.size() ||
      errors.compare(errors.size() - end.size(), end.size(), end) != 0) {
    return -1.0;
  }
  return std::stod(errors.substr(start.size(), errors.size() - start.size() - end.size()));
}

const char kDeviceProgram[] = "{ outdevice(1, 22050, 2, 2, 0.25, -0.25) }\n";

// The number of ALSA's "null" output device on this machine; 0 when there is none.
int NullOutputDevice() {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

// A run without an end of its own: it writes out.wav and plays on the paced "null" device
// (a program whose only outputs are files needs an end).
std::string FileProgramWithoutAnEnd() {
  return "{ outfile(\"out.wav\", 22050, 2, 2, 0.25, -0.25)\n  outdevice(" +
         std::to_string(NullOutputDevice()) + ", 22050, 2, 1, 0) }\n";
}

struct SignalCase {
  const char* what;
  int signal;
  bool hasAnEnd;  // a rendering with --seconds, else a run that only a key or a signal ends
};

class RunEndingSignal : public testing::TestWithParam<SignalCase> {};

// Every stop signal finishes the block, closes and patches the file; the status tells whether
// it cut short a run that had an end.
TEST_P(RunEndingSignal, FinishesTheBlockAndClosesTheFile) {
  const SignalCase& c = GetParam();
  ScratchDir dir;
  ScratchDir logs;
  Launch launch = In(dir.Path(), logs.Path(), {});
  if (c.hasAnEnd) {
    dir.Write("song.qno", kDeviceProgram);
    launch.arguments = {"song.qno", "--render=out.wav", "--seconds=100000", "-l100"};
  } else {
    if (NullOutputDevice() == 0) GTEST_SKIP() << "no ALSA \"null\" device here";
    dir.Write("song.qno", FileProgramWithoutAnEnd());
    launch.arguments = {"song.qno", "-l100"};
  }
  Kolt kolt(launch);
  ASSERT_TRUE(kolt.WaitForFile(dir.Path() / "out.wav", 44 + kBytesPerSecond / 2));
  kolt.Signal(c.signal);
  const int status = kolt.Wait();
  const WaveFile wave = ReadWave(dir.Path() / "out.wav");
  ExpectConsistent(wave, c.what);
  EXPECT_EQ(44 + std::uint64_t{wave.dataSize}, wave.fileBytes) << "patched to the last byte";
  EXPECT_EQ(wave.dataSize % (100 * kFrameBytes), 0u) << "whole blocks";
  ExpectPythonReads(dir.Path() / "out.wav", wave, logs);
  if (c.hasAnEnd) {
    EXPECT_EQ(status, 128 + c.signal) << kolt.Errors();
    EXPECT_FALSE(EndsWithDone(kolt.Output())) << kolt.Output();
    const double seconds = StoppedSeconds(kolt.Errors(), c.signal);
    EXPECT_NEAR(seconds, static_cast<double>(wave.dataSize) / kBytesPerSecond, 0.051)
        << kolt.Errors();
  } else {
    EXPECT_EQ(status, 0) << kolt.Errors();
    EXPECT_TRUE(EndsWithDone(kolt.Output())) << kolt.Output();
    // A warning about the null device may come; no error, no word of a signal.
    EXPECT_EQ(kolt.Errors().find("Error"), std::string::npos) << kolt.Errors();
    EXPECT_EQ(kolt.Errors().find("signal"), std::string::npos) << kolt.Errors();
  }
  EXPECT_TRUE(PrivateFilesIn(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEndingSignal,
                         testing::Values(SignalCase{"interrupt, render", SIGINT, true},
                                         SignalCase{"termination, render", SIGTERM, true},
                                         SignalCase{"hang-up, render", SIGHUP, true},
                                         SignalCase{"quit, render", SIGQUIT, true},
                                         SignalCase{"interrupt, no end", SIGINT, false},
                                         SignalCase{"termination, no end", SIGTERM, false},
                                         SignalCase{"hang-up, no end", SIGHUP, false},
                                         SignalCase{"quit, no end", SIGQUIT, false}),
                         testing_support::NameFromWhat());

// A kill gives no chance to close the file: what it holds is what the last header update
// counted, and that was at most about a second of sound ago.
TEST(RunEnding, AKilledRenderLeavesAReadableFile) {
  ScratchDir dir;
  ScratchDir logs;
  dir.Write("song.qno", kDeviceProgram);
  Kolt kolt(
      In(dir.Path(), logs.Path(), {"song.qno", "--render=out.wav", "--seconds=100000", "-l100"}));
  ASSERT_TRUE(kolt.WaitForFile(dir.Path() / "out.wav", 44 + 2 * kBytesPerSecond));
  kolt.Signal(SIGKILL);
  EXPECT_EQ(kolt.Wait(), 128 + SIGKILL);
  const fs::path left = BeingWritten(dir.Path() / "out.wav");
  const WaveFile wave = ReadWave(left);
  ExpectConsistent(wave, "killed");
  EXPECT_GE(wave.dataSize, kBytesPerSecond) << "the header was brought up to date";
  // Behind the end of the file by at most a second, a block and the stream's buffer.
  EXPECT_GE(std::uint64_t{wave.dataSize} + kBytesPerSecond + 100 * kFrameBytes + 4096,
            wave.fileBytes - 44);
  ExpectPythonReads(left, wave, logs);
}

// Bare sample data is gathered into large writes while the run goes: a stop signal still leaves
// every block in the file, the same frames as the WAV rendering beside it, in whole blocks.
TEST(RunEnding, AStopSignalLeavesEveryGatheredBlockOfABareFile) {
  ScratchDir dir;
  ScratchDir logs;
  dir.Write("song.qno",
            "{ outdevice(1, 22050, 2, 2, 0.25, -0.25)\n"
            "  outfile(\"out.raw\", 22050, 2, 2, 0.25 + 0.5 * wavegen(4, delta(440)), -0.25) }\n");
  Kolt kolt(
      In(dir.Path(), logs.Path(), {"song.qno", "--render=out.wav", "--seconds=100000", "-l100"}));
  // More than one gathered write is on disk.
  ASSERT_TRUE(kolt.WaitForFile(dir.Path() / "out.raw", 2 * 65536));
  kolt.Signal(SIGINT);
  EXPECT_EQ(kolt.Wait(), 128 + SIGINT) << kolt.Errors();
  const std::string raw = ReadWholeFile((dir.Path() / "out.raw").string());
  const std::string wav = ReadWholeFile((dir.Path() / "out.wav").string());
  ASSERT_GT(raw.size(), 2u * 65536);
  EXPECT_EQ(raw.size() % (100 * kFrameBytes), 0u) << "whole blocks";
  ASSERT_EQ(wav.size(), 44 + raw.size()) << "the blocks of the rendering";
  // The right channels agree, the left ones differ by the sine the file adds.
  bool sameRight = true;
  for (std::size_t at = 0; at + kFrameBytes <= raw.size(); at += kFrameBytes) {
    sameRight = sameRight && raw.compare(at + 2, 2, wav, 44 + at + 2, 2) == 0;
  }
  EXPECT_TRUE(sameRight);
  EXPECT_NE(raw, wav.substr(44));
}

// Standard output a pipe whose reader goes away after one byte, as with `kolt ... | head -c1`.
TEST(RunEnding, AnOutputReaderThatGoesAwayDoesNotEndTheRun) {
  ScratchDir dir;
  ScratchDir logs;
  dir.Write("song.qno", kDeviceProgram);
  Launch launch =
      In(dir.Path(), logs.Path(), {"song.qno", "--render=out.wav", "--seconds=20", "-l100"});
  launch.outputIsPipe = true;
  Kolt kolt(launch);
  EXPECT_EQ(kolt.ReadOneByteAndClose(), "K");
  EXPECT_EQ(kolt.Wait(), 0) << kolt.Errors();
  EXPECT_EQ(kolt.Errors(), "");
  const WaveFile wave = ReadWave(dir.Path() / "out.wav");
  ExpectConsistent(wave, "pipe");
  EXPECT_EQ(wave.dataSize, 20u * kBytesPerSecond) << "the whole render";
  EXPECT_EQ(44 + std::uint64_t{wave.dataSize}, wave.fileBytes);
}

// Runs in one folder at once, of two programs: each compiles its own.
TEST(RunEnding, RunsSharingAFolderEachCompileTheirOwnProgram) {
  constexpr int kRunsOfEach = 50;
  ScratchDir dir;
  ScratchDir logs;
  struct Program {
    const char* file;
    const char* text;
    std::int16_t sample;  // the first sample of the left channel
  };
  const Program programs[] = {
      {"a.qno", "{ outdevice(1, 22050, 2, 2, 0.25, 0.25) }\n", 8192},
      {"b.qno",
       "#define LEVEL -0.5\n{ x = LEVEL\n  y = x * 1\n  outdevice(1, 22050, 2, 2, y, y) }\n",
       -16384},
  };
  for (const Program& program : programs) dir.Write(program.file, program.text);
  std::vector<std::unique_ptr<Kolt>> runs;
  for (int i = 0; i < kRunsOfEach; ++i) {
    for (int p = 0; p < 2; ++p) {
      const fs::path runLogs = logs.Path() / (std::to_string(p) + "-" + std::to_string(i));
      fs::create_directory(runLogs);
      const std::string wav = "--render=" + std::to_string(p) + "-" + std::to_string(i) + ".wav";
      runs.push_back(std::make_unique<Kolt>(
          In(dir.Path(), runLogs, {programs[p].file, wav, "--seconds=0.05", "-l256"})));
    }
  }
  for (int i = 0; i < kRunsOfEach; ++i) {
    for (int p = 0; p < 2; ++p) {
      Kolt& run = *runs[static_cast<std::size_t>(2 * i + p)];
      const std::string name = std::to_string(p) + "-" + std::to_string(i) + ".wav";
      // A hundred programs share the machine: a slow one is waited for longer.
      ASSERT_EQ(run.Wait(120), 0) << name << ": " << run.Errors();
      const std::string bytes = ReadWholeFile((dir.Path() / name).string());
      ASSERT_GE(bytes.size(), 48u) << name;
      std::int16_t left = 0;
      std::memcpy(&left, bytes.data() + 44, 2);
      EXPECT_EQ(left, programs[p].sample) << name;
    }
  }
  const std::string published = ReadWholeFile((dir.Path() / "KOLT.I").string());
  EXPECT_TRUE(published == "{ outdevice(1, 22050, 2, 2, 0.25, 0.25) }\r\n" ||
              published == "{ x = -0.5\r\ny = x * 1\r\noutdevice(1, 22050, 2, 2, y, y) }\r\n")
      << "one run's program, whole: " << published;
  EXPECT_TRUE(PrivateFilesIn(dir.Path()).empty());
}

TEST(RunEnding, AKoltIThatIsASymbolicLinkIsReplacedNotFollowed) {
  ScratchDir dir;
  ScratchDir logs;
  dir.Write("song.qno", kDeviceProgram);
  dir.Write("precious.txt", "not a program");
  fs::create_symlink("precious.txt", dir.Path() / "KOLT.I");
  Kolt kolt(In(dir.Path(), logs.Path(), {"song.qno", "--render=out.wav", "--seconds=0.1"}));
  EXPECT_EQ(kolt.Wait(), 0) << kolt.Errors();
  EXPECT_EQ(ReadWholeFile(dir.File("precious.txt")), "not a program");
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "KOLT.I"));
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "KOLT.I"));
  EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), "{ outdevice(1, 22050, 2, 2, 0.25, -0.25) }\r\n");
}

// A source named KOLT.I is compiled, and kept as it is.
TEST(RunEnding, ASourceNamedKoltIIsNotReplacedByItsPreprocessedText) {
  ScratchDir dir;
  ScratchDir logs;
  const std::string source = "// the user's own comment\n" + std::string(kDeviceProgram);
  dir.Write("KOLT.I", source);
  Kolt kolt(In(dir.Path(), logs.Path(), {"KOLT.I", "--render=out.wav", "--seconds=0.1"}));
  EXPECT_EQ(kolt.Wait(), 0) << kolt.Errors();
  EXPECT_EQ(kolt.Errors(), "Warning: KOLT.I was not kept: it is the source file\n");
  EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), source);
  EXPECT_GT(ReadWave(dir.Path() / "out.wav").dataSize, 0u) << "the program ran";
  EXPECT_TRUE(PrivateFilesIn(dir.Path()).empty());
}

// KOLT.I is what the user reads after an error: it is published as soon as preprocessing ends,
// with what the preprocessor wrote, and no private file stays behind.
TEST(RunEnding, AnErrorLeavesKoltIAsWrittenAndNoPrivateFile) {
  struct Case {
    const char* what;
    const char* source;
    const char* published;  // KOLT.I afterwards
    const char* error;      // the start of standard error
  };
  const Case cases[] = {
      {"compile error", "{ x = nosuch(1) }\n", "{ x = nosuch(1) }\r\n",
       "Unknown identifier \"nosuch\" at line 1"},
      {"preprocessor error", "{ x = 1\n#bogus\n}\n", "{ x = 1\r\n",
       "Preprocessor error: Unknown preprocessor directive \"#bogus\" in line 2"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ScratchDir logs;
    dir.Write("song.qno", c.source);
    Kolt kolt(In(dir.Path(), logs.Path(), {"song.qno"}));
    EXPECT_EQ(kolt.Wait(), 1) << c.what;
    EXPECT_EQ(kolt.Errors().rfind(c.error, 0), 0u) << c.what << ": " << kolt.Errors();
    EXPECT_FALSE(EndsWithDone(kolt.Output())) << c.what;
    EXPECT_EQ(ReadWholeFile(dir.File("KOLT.I")), c.published) << c.what;
    EXPECT_TRUE(PrivateFilesIn(dir.Path()).empty()) << c.what;
  }
}

// A folder the run cannot write: the program runs from a private file elsewhere and says that
// KOLT.I was not kept. Root writes everywhere, so as root the program runs as "nobody".
TEST(RunEnding, AFolderThatCannotBeWrittenKeepsNoKoltIAndTheRunGoesOn) {
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  ScratchDir dir;
  ScratchDir logs;
  ScratchDir output;
  ScratchDir temporary;
  dir.Write("song.qno", kDeviceProgram);
  for (const ScratchDir* writable : {&logs, &output, &temporary}) {
    fs::permissions(writable->Path(), fs::perms::all);
  }
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  Launch launch = In(dir.Path(), logs.Path(),
                     {"song.qno", "--render=" + output.File("out.wav"), "--seconds=0.5"});
  launch.temporaryFolder = temporary.Path().string();
  if (root) launch.user = nobody;
  Kolt kolt(launch);
  const int status = kolt.Wait();
  fs::permissions(dir.Path(), fs::perms::owner_all);
  if (root && status == 125) GTEST_SKIP() << "cannot run as user " << nobody << " here";
  EXPECT_EQ(status, 0) << kolt.Errors();
  EXPECT_EQ(kolt.Errors(), "Warning: KOLT.I was not kept: the current folder cannot be written (" +
                               std::string(std::strerror(EACCES)) + ")\n");
  EXPECT_TRUE(EndsWithDone(kolt.Output()));
  EXPECT_FALSE(fs::exists(dir.Path() / "KOLT.I"));
  EXPECT_TRUE(fs::is_empty(temporary.Path())) << "nothing left in the temporary folder";
  const WaveFile wave = ReadWave(output.Path() / "out.wav");
  ExpectConsistent(wave, "render");
  EXPECT_GT(wave.dataSize, 0u);
}

// A disk that fills up: the run reports it and fails, and the file holds the whole frames that
// reached the disk. Needs root to mount a small file system.
TEST(RunEnding, AFullDiskLeavesAReadableFileAndFailsTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a 1 MB tmpfs needs root";
  ScratchDir dir;
  ScratchDir logs;
  const fs::path disk = dir.Path() / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  dir.Write("song.qno", kDeviceProgram);
  Kolt kolt(
      In(dir.Path(), logs.Path(), {"song.qno", "--render=disk/out.wav", "--seconds=100", "-l100"}));
  const int status = kolt.Wait();
  const WaveFile wave = ReadWave(disk / "out.wav");
  const std::string read = PythonReads(disk / "out.wav", logs);
  ::umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(status, 1);
  EXPECT_NE(kolt.Errors().find(std::strerror(ENOSPC)), std::string::npos) << kolt.Errors();
  EXPECT_FALSE(EndsWithDone(kolt.Output())) << kolt.Output();
  ExpectConsistent(wave, "full disk");
  EXPECT_EQ(44 + std::uint64_t{wave.dataSize}, wave.fileBytes) << "no part of a frame is kept";
  EXPECT_GT(wave.dataSize, 512u * 1024) << "what fitted is kept";
  if (!read.empty()) {
    EXPECT_EQ(read, std::to_string(wave.dataSize / kFrameBytes) + " True\n");
  }
}

}  // namespace
