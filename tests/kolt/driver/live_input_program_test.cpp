#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "kolt/audio/alsa_midi_input.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/midi/midi_file_reader.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::ScratchDir;

int NullOutputNumber() {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

std::string PlayingProgram() {
  return "{ level = 0;\nmidivoice([0:15], [0:127]) { level = midi(145) };\noutdevice(" +
         std::to_string(NullOutputNumber()) + ", 22050, 2, 1, level) }\n";
}

// Starts the real program in `dir` with standard input from /dev/null and its output in files
// there; answers its process id.
pid_t StartKolt(const std::vector<std::string>& arguments, const ScratchDir& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(dir.File(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = ::open(dir.File(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || errors < 0 || ::chdir(dir.Path().c_str()) != 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(errors, 2);
    std::vector<char*> argv{const_cast<char*>(KOLT_EXECUTABLE)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(KOLT_EXECUTABLE, argv.data());
    ::_exit(127);
  }
  return child;
}

// The exit status, or 128 + the signal that killed it.
int WaitFor(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<kolt::MidiEvent> ChannelEventsOf(const std::string& path) {
  testing_support::CapturedConsole console(false);
  const kolt::MidiFile file = kolt::LoadMidiFile(path, console.Console());
  std::vector<kolt::MidiEvent> events;
  for (const kolt::MidiEvent& event : *file.Events) {
    if (event.StatusByte < 0xF0) events.push_back(event);
  }
  return events;
}

TEST(LiveInputProgramTest, LiveInputThatCannotWorkIsRefusedWithOneLine) {
  ScratchDir dir;
  dir.Write("play.qno", PlayingProgram());
  dir.Write("files.qno", "{ outfile(\"out.wav\", 22050, 2, 1, 0) }\n");
  ASSERT_EQ(::mkfifo(dir.File("keys.fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a rendering",
       {"--midi-in=./keys.fifo", "--render=out.wav", "--seconds=1", "play.qno"},
       2,
       "Error: --midi-in cannot be used with --render: a rendering is not played in real time"},
      {"no output device",
       {"--midi-in=./keys.fifo", "--seconds=1", "files.qno"},
       2,
       "Error: --midi-in needs a program that plays on an output device (outdevice)"},
      {"a take without live input",
       {"--midi-record=take.mid", "--seconds=1", "play.qno"},
       2,
       "Error: --midi-record=take.mid needs --midi-in"},
      {"no source", {"--midi-in=", "play.qno"}, 2, "Error: --midi-in needs a source"},
      {"no take name",
       {"--midi-in=./keys.fifo", "--midi-record=", "play.qno"},
       2,
       "Error: --midi-record needs a file name"},
      {"a path that is not there",
       {"--midi-in=./none.fifo", "--seconds=1", "play.qno"},
       1,
       "Error: MIDI input \"./none.fifo\" cannot be opened: No such file or directory"},
      {"a raw device that is not there",
       {"--midi-in=hw:97,0,0", "--seconds=1", "play.qno"},
       1,
       "Error: MIDI input \"hw:97,0,0\": cannot open: "},
  };
  if (!kolt::AlsaSequencerPresent()) {
    for (const char* source : {"auto", "20:0"}) {
      cases.push_back({source,
                       {std::string("--midi-in=") + source, "--seconds=1", "play.qno"},
                       1,
                       std::string("Error: --midi-in=") + source +
                           " needs the ALSA sequencer, which this machine lacks (/dev/snd/seq "
                           "is missing)\n"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run =
        testing_support::RunProcess(KOLT_EXECUTABLE, c.arguments, dir.Path().string());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Error", run.err.find("Error") + 1), std::string::npos)
        << "one error line: " << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("take.mid")));
  }
}

TEST(LiveInputProgramTest, ListsTheMidiInputsAfterTheWaveDevices) {
  ScratchDir dir;
  const ProcessResult run =
      testing_support::RunProcess(KOLT_EXECUTABLE, {"--list-devices"}, dir.Path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t inputs = run.out.find("Input devices:\n");
  const std::size_t midi = run.out.find("MIDI inputs (--midi-in=NAME):\n");
  ASSERT_NE(inputs, std::string::npos) << run.out;
  ASSERT_NE(midi, std::string::npos) << run.out;
  EXPECT_LT(inputs, midi);
}

struct TakeEnding {
  int signal;
  int second;  // a second stop signal, which ends the program at once; 0 for none
};

// Sends `first` and `second` so that the program takes both before it runs on: stopped, a
// second signal of the same kind would be merged with the first.
void SendTwoSignals(pid_t process, int first, int second) {
  ::kill(process, SIGSTOP);
  ::kill(process, first);
  ::kill(process, second);
  ::kill(process, SIGCONT);
}

// A take is kept when a signal ends the run, also when a second signal ends the program at
// once, and after kill -9 its part file holds the notes of its last update.
TEST(LiveInputProgramTest, TheTakeSurvivesTheSignalsThatEndARun) {
  const TakeEnding endings[] = {{SIGINT, 0},  {SIGTERM, 0},      {SIGHUP, 0},      {SIGQUIT, 0},
                                {SIGKILL, 0}, {SIGINT, SIGTERM}, {SIGHUP, SIGQUIT}};
  for (const TakeEnding& ending : endings) {
    const int signal = ending.signal;
    SCOPED_TRACE(std::string(strsignal(signal)) +
                 (ending.second != 0 ? std::string(", then ") + strsignal(ending.second) : ""));
    ScratchDir dir;
    dir.Write("play.qno", PlayingProgram());
    ASSERT_EQ(::mkfifo(dir.File("keys.fifo").c_str(), 0600), 0);
    const pid_t kolt =
        StartKolt({"--midi-in=./keys.fifo", "--midi-record=take.mid", "-l256", "play.qno"}, dir);
    const int fd = ::open(dir.File("keys.fifo").c_str(), O_WRONLY);  // once the run opens it
    ASSERT_GE(fd, 0);
    // The first ring of blocks is built at once; notes keep their spacing from then on.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::uint8_t notes[] = {0x90, 60, 100, 0x80, 60, 0};
    ASSERT_EQ(::write(fd, notes, 3), 3);
    const auto noteOn = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto noteOff = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, notes + 3, 3), 3);
    // The part file is brought up to date about once a second: a run ended at once keeps what
    // the last update wrote.
    const bool atOnce = signal == SIGKILL || ending.second != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(atOnce ? 1800 : 300));
    if (ending.second != 0) {
      SendTwoSignals(kolt, signal, ending.second);
    } else {
      ::kill(kolt, signal);
    }
    const int status = WaitFor(kolt);
    ::close(fd);
    const std::string kept = dir.File(signal == SIGKILL ? "take.mid.part" : "take.mid");
    if (signal == SIGKILL) {
      EXPECT_EQ(status, 128 + SIGKILL);
    } else if (ending.second != 0) {
      // The signal taken second ends the program with it.
      EXPECT_TRUE(status == 128 + signal || status == 128 + ending.second) << status;
    } else {
      // A run without an end of its own ends on a signal as on a key.
      EXPECT_EQ(status, 0) << testing_support::ReadWholeFile(dir.File(".stderr"));
    }
    if (signal != SIGKILL) {
      EXPECT_FALSE(std::filesystem::exists(dir.File("take.mid.part")));
    }
    const std::vector<kolt::MidiEvent> events = ChannelEventsOf(kept);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].StatusByte, 0x90);
    EXPECT_EQ(events[1].StatusByte, 0x80);
    // As far apart as they were written, at one tick a sample, within the device ring of eight
    // blocks that a busy machine may make the loop fall behind by.
    const std::chrono::duration<double> apart = noteOff - noteOn;
    EXPECT_NEAR(events[1].Time - events[0].Time, apart.count() * 22050, 8 * 256);
  }
}

// The take is placed as every output of a run: a name that is no regular file is written
// directly, and through a symbolic link the link's target gets the take while the link stays.
TEST(LiveInputProgramTest, TheTakeGoesWhereEveryOutputGoes) {
  ScratchDir dir;
  dir.Write("play.qno", PlayingProgram());
  dir.Write("keys.raw", std::string("\x90\x3C\x64\x80\x3C\x00", 6));
  const auto run = [&dir](const std::string& take) {
    return testing_support::RunProcess(
        KOLT_EXECUTABLE,
        {"--midi-in=./keys.raw", "--midi-record=" + take, "--seconds=0.5", "-l256", "play.qno"},
        dir.Path().string());
  };

  const ProcessResult toNull = run("/dev/null");
  EXPECT_EQ(toNull.status, 0) << toNull.err;
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null is still the device";
  EXPECT_FALSE(std::filesystem::exists("/dev/null.part"));

  std::filesystem::create_directory(dir.Path() / "takes");
  dir.Write("takes/old.mid", "an older take");
  std::filesystem::create_symlink("takes/old.mid", dir.Path() / "take.mid");
  const ProcessResult throughLink = run("take.mid");
  EXPECT_EQ(throughLink.status, 0) << throughLink.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "take.mid")) << "the link stays";
  const std::vector<kolt::MidiEvent> events = ChannelEventsOf(dir.File("takes/old.mid"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].StatusByte, 0x90);
  EXPECT_EQ(events[1].StatusByte, 0x80);
  EXPECT_FALSE(std::filesystem::exists(dir.File("take.mid.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("takes/old.mid.part")));
}

}  // namespace
