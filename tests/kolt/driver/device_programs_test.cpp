/*
 * Runs the built kolt program as a child process on small source files and checks its exit status,
 * its messages and the sound files it leaves behind. Each test writes its program into a scratch
 * folder, starts it through RunKolt and reads the results back with ReadText or ReadWave. Rendered
 * runs are compared byte for byte, since their clock does not depend on the machine; the runs on
 * ALSA's "null" devices go in real time, so their checks leave room for delays. Several tests
 * repeat the run with both backends and expect the same result.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kolt/audio/sound_file.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/driver/audio_setup.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::ScratchDir;

struct ProgramRun {
  // Stays -1 when the child could not be started or waited for, or when a signal ended it, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string output;
  std::string errors;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the real program in `folder`, with no keys to read (standard input is /dev/null) and
// its output and errors kept in files there.
ProgramRun RunKolt(const std::vector<std::string>& arguments, const ScratchDir& folder) {
  const std::string outputPath = folder.File(".stdout");
  const std::string errorPath = folder.File(".stderr");
  const pid_t child = ::fork();
  if (child == 0) {
    // The files are opened before the change of folder, so that a relative path means the same
    // here as it does to the parent, which reads them later.
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, which skips the exit handlers and buffered output copied
    // from the test process. Status 126 stands for a failed setup and 127 for a program that could
    // not be executed.
    if (input < 0 || output < 0 || errors < 0 || ::chdir(folder.Path().c_str()) != 0) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    // The program is executed after the chdir, so a relative KOLT_EXECUTABLE would be looked up in
    // the scratch folder.
    std::vector<char*> argv{const_cast<char*>(KOLT_EXECUTABLE)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(KOLT_EXECUTABLE, argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  // The outputs are read after the child has ended, when they are complete.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadText(outputPath);
  run.errors = ReadText(errorPath);
  return run;
}

// The sample data of a WAV file, with its format; empty when it is none.
struct WaveData {
  kolt::SoundFileInfo info;
  Bytes data;
};

WaveData ReadWave(const std::string& path) {
  WaveData wave;
  if (!kolt::ReadSoundFileHeader(path, wave.info)) return wave;
  const std::string bytes = ReadText(path);
  const auto start = static_cast<std::size_t>(wave.info.dataOffset);
  const auto length = static_cast<std::size_t>(wave.info.dataLength);
  // A header that promises more data than the file holds leaves the data empty, so a cut-off file
  // fails the comparison instead of being read past its end.
  if (start + length <= bytes.size())
    wave.data.assign(bytes.begin() + start, bytes.begin() + start + length);
  return wave;
}

// The number the language gives ALSA's "null" output or input device on this machine.
int NullDeviceNumber(kolt::AudioDirection direction) {
  const auto devices = kolt::SystemDevices(direction);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The list counts from 0 and the language from 1, which leaves 0 free to say that there is no
    // such device.
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

// Both backends: machine code, then the interpreter.
const std::vector<std::vector<std::string>> kBackends = {{}, {"--interpret"}};

// The first list is taken by value, so a case's own arguments stay unchanged for the next backend.
std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

struct RenderCase {
  const char* name;
  const char* program;
  int rate;
  int channels;
  int bytesPerSample;
  Bytes frame;  // every frame of the file
};

TEST(DeviceProgramTest, RenderingWritesEveryBlockAtTheFirstDevicesRate) {
  // The value 4000 is 0x0FA0, stored low byte first as A0 0F. In 8 bits the middle is 128, so 0.25
  // becomes 128 + 32 = 0xA0 and -0.25 becomes 128 - 32 = 0x60.
  const RenderCase cases[] = {
      // sec(0.5) is half a second in samples at the run's rate, the device's 8000 Hz: 4000.
      {"16-bit mono", "{ outdevice(1, 8000, 2, 1, sec(0.5)) }", 8000, 1, 2, {0xA0, 0x0F}},
      // 8-bit data stays unsigned, as the device stores it.
      {"8-bit stereo", "{ outdevice(1, 8000, 1, 2, 0.25, -0.25) }", 8000, 2, 1, {0xA0, 0x60}},
  };
  for (const RenderCase& c : cases) {
    for (const auto& backend : kBackends) {
      SCOPED_TRACE(std::string(c.name) + (backend.empty() ? ", machine code" : ", interpreter"));
      ScratchDir dir;
      dir.Write("tone.qno", std::string(c.program) + "\n");
      const ProgramRun run =
          RunKolt(With({"--render=out.wav", "--seconds=0.25", "-l512", "tone.qno"}, backend), dir);
      ASSERT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(run.errors, "");
      EXPECT_NE(run.output.find("Executing ...\n"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Done.\n"), std::string::npos) << run.output;
      const WaveData wave = ReadWave(dir.File("out.wav"));
      EXPECT_EQ(wave.info.rate, c.rate);
      EXPECT_EQ(wave.info.channels, c.channels);
      EXPECT_EQ(wave.info.bytesPerSample, c.bytesPerSample);
      // 0.25 s at 8000 Hz is 2000 frames: four blocks of 512.
      Bytes expected;
      // The last block is written whole, so the file has 2048 frames and not 2000. Both formats
      // take two bytes a frame, 4096 bytes in all.
      for (int frame = 0; frame < 4 * 512; ++frame)
        expected.insert(expected.end(), c.frame.begin(), c.frame.end());
      EXPECT_EQ(wave.data, expected);
    }
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* program;
  // 2 for options that do not fit together, 1 for a program that cannot be run as written.
  int status;
  const char* message;
};

TEST(DeviceProgramTest, RunsThatCannotBeMadeEndWithAClearMessage) {
  const RefusedCase cases[] = {
      {"--render without an end",
       {"--render=out.wav"},
       "{ outdevice(1, 22050, 2, 1, 0) }",
       2,
       "--seconds"},
      {"--input without --render",
       {"--input=in.wav", "--seconds=1"},
       "{ outdevice(1, 22050, 2, 1, 0) }",
       2,
       "--render"},
      {"a device number past the list",
       {"--render=out.wav", "--seconds=1"},
       "{ outdevice(999, 22050, 2, 1, 0) }",
       1,
       "Invalid device number at line 1"},
      {"dev 0 without DefaultOut",
       {"--render=out.wav", "--seconds=1"},
       "{\noutdevice(0, 22050, 2, 1, 0) }",
       1,
       "Invalid device number at line 2"},
      {"one device twice",
       {"--render=out.wav", "--seconds=1"},
       "{ outdevice(1, 22050, 2, 1, 0); outdevice(1, 22050, 2, 1, 0) }",
       1,
       "Error opening device \""},
      {"a recording file that cannot be created",
       {"--render=out.wav", "--seconds=1"},
       "{ x = indevice(1, 22050, 2, 1, \"no/such/folder/take.wav\") }",
       1,
       "Could not create file \"no/such/folder/take.wav\" at line 1"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("p.qno", std::string(c.program) + "\n");
    const ProgramRun run = RunKolt(With(c.arguments, {"p.qno"}), dir);
    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
  }
}

TEST(DeviceProgramTest, ListsTheDevicesAndEndsWithoutARun) {
  ScratchDir dir;
  const ProgramRun run = RunKolt({"--list-devices"}, dir);
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::size_t outputs = run.output.find("Output devices:\n");
  const std::size_t inputs = run.output.find("Input devices:\n");
  ASSERT_NE(outputs, std::string::npos) << run.output;
  ASSERT_NE(inputs, std::string::npos) << run.output;
  EXPECT_LT(outputs, inputs);
  // Were there no "null" device, this would be 0 and the search below would fail.
  const int null = NullDeviceNumber(kolt::AudioDirection::Output);
  EXPECT_NE(run.output.find(std::to_string(null) + "  null"), std::string::npos) << run.output;
  // No program was named, so none may be compiled either.
  EXPECT_EQ(run.output.find("Compiling"), std::string::npos);
}

// Real time on ALSA's paced "null" device: a short run with small buffers plays out and ends.
TEST(DeviceProgramTest, PlaysOnThePacedNullDeviceAndSaysTheSoundGoesNowhere) {
  const int null = NullDeviceNumber(kolt::AudioDirection::Output);
  ASSERT_GT(null, 0);
  for (const auto& backend : kBackends) {
    SCOPED_TRACE(backend.empty() ? "machine code" : "interpreter");
    ScratchDir dir;
    dir.Write("p.qno", "{ outdevice(" + std::to_string(null) + ", 22050, 2, 2, 0.5, -0.5) }\n");
    // At 256 frames a buffer, the ring of eight holds 2048 frames, about 93 ms at 22050 Hz; a
    // longer hold-up makes buffers late.
    const ProgramRun run = RunKolt(With({"-l256", "--seconds=0.2", "p.qno"}, backend), dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    // One line about the null device; a loaded machine may hold the run up past its short ring,
    // and then a second line rightly counts the late buffers.
    const std::string first = run.errors.substr(0, run.errors.find('\n') + 1);
    EXPECT_NE(first.find("\"null\""), std::string::npos) << run.errors;
    EXPECT_NE(first.find("--render=FILE.wav"), std::string::npos) << run.errors;
    const std::string rest = run.errors.substr(first.size());
    // The first line break in the rest has to be its last character, which limits the rest to a
    // single line.
    EXPECT_TRUE(rest.empty() ||
                (rest.find("came late") != std::string::npos && rest.find('\n') == rest.size() - 1))
        << "one line, and perhaps the late buffers: " << run.errors;
    EXPECT_NE(run.output.find("Done.\n"), std::string::npos) << run.output;
  }
}

TEST(DeviceProgramTest, TheNullNoteIsLeftOutWhenRendering) {
  // A missing device needs no check of its own: number 0 is refused with status 1, which the
  // status check reports.
  const int null = NullDeviceNumber(kolt::AudioDirection::Output);
  ScratchDir dir;
  dir.Write("p.qno", "{ outdevice(" + std::to_string(null) + ", 22050, 2, 1, 0.5) }\n");
  const ProgramRun run = RunKolt({"--render=out.wav", "--seconds=0.1", "-l256", "p.qno"}, dir);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
}

// On the paced "null" devices, an input records (silence) into its file while an output paces
// the run.
TEST(DeviceProgramTest, RecordsFromTheNullInputIntoAFile) {
  const int nullOut = NullDeviceNumber(kolt::AudioDirection::Output);
  const int nullIn = NullDeviceNumber(kolt::AudioDirection::Input);
  ASSERT_GT(nullIn, 0);
  ScratchDir dir;
  dir.Write("p.qno", "{ x = indevice(" + std::to_string(nullIn) +
                         ", 22050, 2, 2, \"take.wav\");\n  outdevice(" + std::to_string(nullOut) +
                         ", 22050, 2, 1, 0) }\n");
  const ProgramRun run = RunKolt({"-l256", "--seconds=0.3", "p.qno"}, dir);
  ASSERT_EQ(run.status, 0) << run.errors;
  const WaveData take = ReadWave(dir.File("take.wav"));
  EXPECT_EQ(take.info.channels, 2);
  EXPECT_EQ(take.info.rate, 22050);
  // Needed because the comparison with silence below would also hold for an empty recording.
  EXPECT_GT(take.data.size(), 0u);
  // Two channels of two bytes make a frame of 4 bytes, and the file has to end on a whole one.
  EXPECT_EQ(take.data.size() % 4, 0u);
  EXPECT_EQ(take.data, Bytes(take.data.size(), 0)) << "the null device records silence";
}

// Under --render an input device reads the --input file buffer after buffer from its start;
// its recording file receives what it read.
TEST(DeviceProgramTest, UnderRenderTheInputFileIsRecordedAsItIsRead) {
  ScratchDir dir;
  Bytes input;
  // The two bytes together repeat after 2048 samples, more than two buffers of 1000, so a buffer
  // that is skipped or recorded twice in a row shows up in the comparison.
  for (int i = 0; i < 22050; ++i) {
    input.push_back(static_cast<std::uint8_t>(i * 3));
    input.push_back(static_cast<std::uint8_t>(i >> 3));
  }
  kolt::SoundFormat format;
  // Just the rate is set: the format's defaults have to describe the 16-bit mono samples written
  // here.
  format.rate = 22050;
  auto writer = kolt::CreateWaveFileWriter(dir.File("in.wav"), format);
  writer->Write(input.data(), input.size());
  // Closed before the program starts, so that the child finds a finished file.
  writer->Close();
  dir.Write("p.qno",
            "{ x = indevice(1, 22050, 2, 1, \"take.raw\"); outdevice(1, 22050, 2, 1, 0) }\n");
  for (const auto& backend : kBackends) {
    const ProgramRun run = RunKolt(
        With({"--render=out.wav", "--input=in.wav", "--seconds=0.5", "-l1000", "p.qno"}, backend),
        dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The .raw file is compared from its first byte, so it has to hold samples without a header.
    const std::string take = ReadText(dir.File("take.raw"));
    // Half a second is 11025 frames, so twelve blocks are run. The test asks for at least four
    // recorded buffers, 8000 bytes, and leaves the exact number open.
    ASSERT_GE(take.size(), 4u * 1000 * 2) << "several buffers were recorded";
    // Also guards the next line, which takes as many bytes from the input as were recorded.
    ASSERT_LE(take.size(), input.size());
    EXPECT_EQ(Bytes(take.begin(), take.end()), Bytes(input.begin(), input.begin() + take.size()));
  }
}

// The input device's ring is read as it is filled: under --render every buffer is filled right
// after the block that read its previous contents, so the input reaches the output a whole ring
// (eight blocks) later, unchanged, and the clocks never need correcting.
TEST(DeviceProgramTest, UnderRenderTheInputPlaysThroughTheGraphARingLater) {
  constexpr int kBlock = 500;
  ScratchDir dir;
  Bytes input;
  for (int i = 0; i < 22050; ++i) {
    // The factor 37 is odd, so the 16-bit values repeat after 65536 samples and all 22050 here
    // differ; a shift by a single sample would be noticed. The first is -9000, or 0xDCD8, written
    // as D8 DC.
    const auto sample = static_cast<std::uint16_t>(i * 37 - 9000);
    input.push_back(static_cast<std::uint8_t>(sample));
    input.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  kolt::SoundFormat format;
  format.rate = 22050;
  auto writer = kolt::CreateWaveFileWriter(dir.File("in.wav"), format);
  writer->Write(input.data(), input.size());
  writer->Close();
  dir.Write("through.qno", "{ x = indevice(1, 22050, 2, 1); outdevice(1, 22050, 2, 1, x[1]) }\n");
  for (const auto& backend : kBackends) {
    SCOPED_TRACE(backend.empty() ? "machine code" : "interpreter");
    const ProgramRun run = RunKolt(With({"--render=out.wav", "--input=in.wav", "--seconds=0.9",
                                         "-l" + std::to_string(kBlock), "through.qno"},
                                        backend),
                                   dir);
    ASSERT_EQ(run.status, 0) << run.errors;
    const WaveData out = ReadWave(dir.File("out.wav"));
    // Eight blocks of 500 two-byte samples are 8000 bytes, which come out as silence before the
    // first input arrives.
    const std::size_t delay = 8 * kBlock * 2;
    // 0.9 s is 19845 frames, rounded up to 40 blocks or 40000 bytes. After the delay 32000 bytes
    // remain, less than the 44100 of the input, so the input does not run out.
    ASSERT_EQ(out.data.size(), 40u * kBlock * 2);
    EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + delay), Bytes(delay, 0));
    EXPECT_EQ(Bytes(out.data.begin() + delay, out.data.end()),
              Bytes(input.begin(), input.begin() + (out.data.size() - delay)));
  }
}

}  // namespace
