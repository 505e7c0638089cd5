#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kolt/audio/sound_file_writer.h"
#include "kolt/audio/wave_device.h"
#include "kolt/driver/audio_setup.h"
#include "process_runner.h"
#include "scratch_dir.h"

// What a user reads about a request that cannot work, or about a run that went wrong: said in
// the words of the program, through the real binary.

namespace {

using testing_support::ProcessResult;
using testing_support::ReadWholeFile;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// The name of device 1 of the audio system, which --render lists as well; empty when there is
// none.
std::string FirstDeviceName(kolt::AudioDirection direction) {
  const auto devices = kolt::SystemDevices(direction);
  return devices.empty() ? std::string() : devices.front().name;
}

// One second of 16-bit mono silence at 22050 Hz.
void WriteSilence(const ScratchDir& dir, const std::string& name) {
  kolt::SoundFormat format;
  format.rate = 22050;
  auto writer = kolt::CreateWaveFileWriter(dir.File(name), format);
  const std::vector<std::uint8_t> bytes(2 * 22050, 0);
  writer->Write(bytes.data(), bytes.size());
  writer->Close();
}

struct DeviceCase {
  const char* name;
  const char* statement;  // with RATE for the rate
  kolt::AudioDirection direction;
  const char* rate;
  const char* reason;  // after the device's name
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceOpenWords : public testing::TestWithParam<DeviceCase> {};

// The line before error 11 says what is wrong with the request, and the design's message follows.
TEST_P(DeviceOpenWords, SayWhatIsWrongWithTheRequest) {
  const DeviceCase& c = GetParam();
  const std::string device = FirstDeviceName(c.direction);
  if (device.empty()) GTEST_SKIP() << "no sound device is listed here";
  ScratchDir dir;
  WriteSilence(dir, "in.wav");
  std::string statement = c.statement;
  statement.replace(statement.find("RATE"), 4, c.rate);
  dir.Write("p.qno", "{\n  " + statement + "\n}\n");
  const ProcessResult run = RunProcess(
      KOLT_EXECUTABLE, {"--render=out.wav", "--seconds=0.1", "p.qno"}, dir.Path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "sound device \"" + device + "\": " + c.reason + "\nError opening device \"" +
                         device + "\" at line 2\n  in p.qno, line 2: " + statement + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceOpenWords,
    testing::Values(DeviceCase{"OutputAtNoRate", "outdevice(1, RATE, 2, 1, 0)",
                               kolt::AudioDirection::Output, "0",
                               "a rate of 0 Hz is not possible (the lowest is 1 Hz)"},
                    DeviceCase{"OutputAtANegativeRate", "outdevice(1, RATE, 2, 1, 0)",
                               kolt::AudioDirection::Output, "-5",
                               "a rate of -5 Hz is not possible (the lowest is 1 Hz)"},
                    DeviceCase{"OutputBelowOneHertz", "outdevice(1, RATE, 1, 2, 0, 0)",
                               kolt::AudioDirection::Output, "0.4",
                               "a rate of 0.4 Hz is not possible (the lowest is 1 Hz)"},
                    DeviceCase{"InputAtNoRate", "x = indevice(1, RATE, 2, 1)",
                               kolt::AudioDirection::Input, "0",
                               "a rate of 0 Hz is not possible (the lowest is 1 Hz)"}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST(DeviceOpenWords, BytesAndChannelsTheDeviceLayerCannotTakeAreNamed) {
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, 22050, 3, 0),
            "3 bytes per sample are not possible (1 for 8-bit, 2 for 16-bit sound)");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, 22050, 2, 2),
            "4 channels are not possible (1 for mono, 2 for stereo)");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(0, 22050, 2, 0),
            "a block length of 0 frames is not possible");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, 2e9, 2, 0),
            "a rate of 2000000000 Hz is not possible (the highest is 1073741823 Hz)");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, HUGE_VAL, 2, 0),
            "a rate of infinite Hz is not possible (the highest is 1073741823 Hz)");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, NAN, 2, 0),
            "a rate of NaN Hz is not possible (the lowest is 1 Hz)");
  EXPECT_EQ(kolt::WaveDevice::FormatProblem(256, 0.5, 1, 1), "");
}

struct ForwardCase {
  const char* name;
  std::string program;
  // The design's message line and the location line under it; empty when the program runs.
  std::string errors;
};

void PrintTo(const ForwardCase& c, std::ostream* os) {
  *os << c.name;
}

class ForwardBinding : public testing::TestWithParam<ForwardCase> {};

// A forward name stands for one value: bound to a source of several channels without an index,
// or to a built-in that gives no value, it is error 21 at the binding, before the run starts.
TEST_P(ForwardBinding, NeedsOneValue) {
  const ForwardCase& c = GetParam();
  ScratchDir dir;
  WriteSilence(dir, "in.wav");
  dir.Write("p.qno", c.program);
  for (const char* backend : {"", "--interpret"}) {
    SCOPED_TRACE(*backend ? "interpreter" : "machine code");
    std::vector<std::string> arguments = {"--seconds=0.1", "p.qno"};
    if (*backend) arguments.insert(arguments.begin(), backend);
    const ProcessResult run = RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
    EXPECT_EQ(run.err, c.errors);
    EXPECT_EQ(run.status, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(run.out.find("Executing") != std::string::npos, c.errors.empty()) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ForwardBinding,
    testing::Values(
        ForwardCase{"ASoundFileOfSeveralChannels",
                    "{\n  forward a;\n  x = a * 0.5;\n  // the file\n\n  a = infile(\"in.wav\");\n"
                    "  outfile(\"o.wav\", 22050, 2, 1, x)\n}\n",
                    "Invalid reference at line 4\n  in p.qno, line 6: a = infile(\"in.wav\");\n"},
        ForwardCase{"UnusedBeforeItsBinding",
                    "{\n  forward a;\n  a = infile(\"in.wav\");\n"
                    "  outfile(\"o.wav\", 22050, 2, 1, a[1])\n}\n",
                    "Invalid reference at line 3\n  in p.qno, line 3: a = infile(\"in.wav\");\n"},
        ForwardCase{"ABuiltInWithoutAValue",
                    "{\n  forward a;\n  x = a;\n  a = outfile(\"q.wav\", 22050, 2, 1, 0);\n"
                    "  outfile(\"o.wav\", 22050, 2, 1, x)\n}\n",
                    "Invalid reference at line 4\n"
                    "  in p.qno, line 4: a = outfile(\"q.wav\", 22050, 2, 1, 0);\n"},
        ForwardCase{"AnIndexedChannel",
                    "{\n  forward a;\n  x = a * 0.5;\n  a = infile(\"in.wav\")[1];\n"
                    "  outfile(\"o.wav\", 22050, 2, 1, x)\n}\n",
                    ""}),
    [](const testing::TestParamInfo<ForwardCase>& info) { return std::string(info.param.name); });

// The paced "null" device plays in real time; a program that stops for longer than its ring of
// buffers lasts leaves the device without sound, and the end of the run says so. Stopping the
// process (SIGSTOP, then SIGCONT) is what a machine too busy to run the program does to it.
TEST(LateBuffers, ARunWhoseOutputRanDryEndsWithALineThatSaysSo) {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  int null = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == "null") null = static_cast<int>(i + 1);
  }
  if (null == 0) GTEST_SKIP() << "no ALSA \"null\" output here";
  ScratchDir dir;
  dir.Write("p.qno", "{ outdevice(" + std::to_string(null) + ", 22050, 2, 1, 0.25) }\n");
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped for a second" : "left alone");
    // Blocks of 4096 frames: a ring of 1.5 s, which a healthy run never lets run dry.
    std::vector<std::string> arguments = {KOLT_EXECUTABLE, "-l4096", "--seconds=3", "p.qno"};
    const std::string outputPath = dir.File("out.txt");
    const std::string errorPath = dir.File("err.txt");
    const pid_t child = ::fork();
    if (child == 0) {
      const int input = ::open("/dev/null", O_RDONLY);
      const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (input < 0 || output < 0 || errors < 0 || ::chdir(dir.Path().c_str()) != 0) ::_exit(126);
      ::dup2(input, STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(errors, STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(KOLT_EXECUTABLE, argv.data());
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    if (stopped) {
      // The warning about the null device comes once the device is open, which loading the
      // sound library first can put well after "Executing" (slow under the sanitizers).
      const std::string opened = "the only output device opened is \"null\"";
      for (int i = 0; i < 1000 && ReadWholeFile(errorPath).find(opened) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(child, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      ::kill(child, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string errors = ReadWholeFile(errorPath);
    const std::string late =
        " came late: the sound had gaps (a larger block length, -l, gives "
        "each block more time)\n";
    EXPECT_EQ(errors.find(late) != std::string::npos, stopped) << errors;
    EXPECT_NE(ReadWholeFile(outputPath).find("Done.\n"), std::string::npos);
  }
}

}  // namespace
