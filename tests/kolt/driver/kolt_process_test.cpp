/*
 * Runs the built program as a separate process and judges it from outside: exit status, printed
 * text and the sound files it leaves. KoltProcess feeds it through a pipe and collects its output
 * in files, while RunOnTerminal gives it a pseudo-terminal and gathers what appears there. Tests
 * write a song into a scratch folder, start the program, sometimes wait for a growing output file
 * before sending a signal or key, and then wait for the end. Output is examined only after the
 * process has finished.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kolt/driver/audio_setup.h"
#include "scratch_dir.h"

namespace {

using testing_support::ScratchDir;

// Binary mode keeps every byte, as the size checks on WAV files need. A file that cannot be opened
// yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies four bytes in the machine's own order, which matches the little-endian WAV fields on a
// little-endian machine. The caller must make sure that at + 4 lies within the string; memcpy
// avoids any alignment demand.
std::uint32_t Dword(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The result only borrows the strings' memory, so both parameters must outlive the exec call. The
// closing null pointer is what tells execv where the list ends.
std::vector<char*> Arguments(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The real program running in a scratch folder, its standard input a pipe that the test holds
// open (so no key arrives unless the test sends one), its output and errors in files.
class KoltProcess {
 public:
  // The folder is kept by reference and must outlive this object. Paths and arguments are prepared
  // before the fork, which leaves the child little more than system calls to make.
  KoltProcess(const ScratchDir& dir, const std::vector<std::string>& arguments) : dir_(dir) {
    int keys[2];
    EXPECT_EQ(::pipe(keys), 0);
    const std::string program = KOLT_EXECUTABLE;
    const std::string outputPath = dir.File("stdout.txt");
    const std::string errorPath = dir.File("stderr.txt");
    std::vector<char*> argv = Arguments(program, arguments);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output < 0 || errors < 0 || ::chdir(dir.Path().c_str()) != 0) ::_exit(127);
      ::dup2(keys[0], STDIN_FILENO);
      ::dup2(output, STDOUT_FILENO);
      ::dup2(errors, STDERR_FILENO);
      ::close(keys[1]);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(keys[0]);
    // The parent keeps just the writing end. While it stays open the program sees neither a key
    // nor the end of its input.
    keys_ = keys[1];
  }
  ~KoltProcess() {
    // A negative status_ means that the child has not been reaped, either because Wait was never
    // called or because it timed out. Once reaped, the number may belong to another process and
    // must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) ::close(keys_);
  }

  // Waits until `name` in the folder holds more than `bytes` bytes; false after 20 s.
  bool WaitForFile(const std::string& name, std::uintmax_t bytes) const {
    for (int i = 0; i < 2000; ++i) {
      std::error_code ignored;
      // On failure file_size returns the largest possible value, which would pass the comparison,
      // so the error code has to be checked as well. A file that does not exist yet simply means
      // another round.
      if (std::filesystem::file_size(dir_.Path() / name, ignored) > bytes && !ignored) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Signal(int signalNumber) { ::kill(pid_, signalNumber); }
  void Press(char key) { ASSERT_EQ(::write(keys_, &key, 1), 1); }

  // The exit status, or -1 when the program had to be killed after 20 s.
  int Wait() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is folded into the same number as a shell does it: SIGTERM, 15,
        // becomes 143. On a timeout status_ stays -1, and the kill is left to the destructor.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string Output() const { return ReadFile(dir_.Path() / "stdout.txt"); }
  std::string Errors() const { return ReadFile(dir_.Path() / "stderr.txt"); }

 private:
  const ScratchDir& dir_;
  pid_t pid_ = -1;
  int keys_ = -1;
  int status_ = -1;
};

// The number of ALSA's "null" output device on this machine; 0 when there is none.
int NullOutputDevice() {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Device numbers start at 1, which leaves 0 free to mean that none was found.
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

// A run that only a key or a signal ends: it writes a file and plays on the paced "null"
// device (a program whose only outputs are files needs an end).
std::string EndlessProgram() {
  return "{ outfile(\"out.wav\", 22050, 2, 2, 0.25, -0.25)\n  outdevice(" +
         std::to_string(NullOutputDevice()) + ", 22050, 2, 1, 0) }\n";
}

// The run ends cleanly: the block finishes, the WAV header counts every byte written.
void ExpectCleanEnd(KoltProcess& kolt, const ScratchDir& dir) {
  // Waiting comes first, because the output and the header sizes are final only when the process
  // has ended.
  EXPECT_EQ(kolt.Wait(), 0) << kolt.Errors();
  const std::string output = kolt.Output();
  EXPECT_EQ(output.substr(output.size() - 6), "Done.\n") << output;
  EXPECT_EQ(kolt.Errors().find("Error"), std::string::npos) << kolt.Errors();
  const std::string wav = ReadFile(dir.Path() / "out.wav");
  ASSERT_GT(wav.size(), 44u);
  // The size at offset 4 leaves out the first 8 bytes, and the one at offset 40 leaves out the
  // whole 44-byte header. With one block of 8192 * 4 = 32768 bytes the file has 32812, and the
  // fields hold 32804 and 32768.
  EXPECT_EQ(Dword(wav, 4), wav.size() - 8);
  EXPECT_EQ(Dword(wav, 40), wav.size() - 44);
  EXPECT_EQ((wav.size() - 44) % (8192 * 4), 0u) << "whole blocks";
}

// The parameter is the number of the signal to send.
class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheRunAsAKeyWould) {
  if (NullOutputDevice() == 0) GTEST_SKIP() << "no ALSA \"null\" device here";
  ScratchDir dir;
  dir.Write("song.qno", EndlessProgram());
  KoltProcess kolt(dir, {"song.qno"});
  // More than 44 + 32768 = 32812 bytes means that the header and a full block are out and the run
  // is well under way. The data is awaited under the .part name but checked as out.wav, so a clean
  // end includes the change of name.
  ASSERT_TRUE(kolt.WaitForFile("out.wav.part", 44 + 8192 * 4));
  kolt.Signal(GetParam());
  ExpectCleanEnd(kolt, dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM));

TEST(KoltProcess, AByteOnStandardInputIsAKey) {
  if (NullOutputDevice() == 0) GTEST_SKIP() << "no ALSA \"null\" device here";
  ScratchDir dir;
  dir.Write("song.qno", EndlessProgram());
  KoltProcess kolt(dir, {"song.qno", "--interpret"});
  ASSERT_TRUE(kolt.WaitForFile("out.wav.part", 44 + 8192 * 4));
  kolt.Press('x');
  ExpectCleanEnd(kolt, dir);
}

TEST(KoltProcess, AFullDiskIsReportedAndEndsTheRunWithStatus1) {
  // Writes to /dev/full fail with ENOSPC, which gives a full disk without filling one.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ScratchDir dir;
  dir.Write("song.qno",
            "{ outfile(\"/dev/full\", 22050, 2, 1, 0.5) outfile(\"ok.wav\", 22050, 2, 1, 0.5) }\n");
  KoltProcess kolt(dir, {"song.qno", "--seconds=10"});
  EXPECT_EQ(kolt.Wait(), 1);
  EXPECT_EQ(kolt.Errors(), "Could not write file \"/dev/full\": No space left on device\n");
  const std::string output = kolt.Output();
  EXPECT_NE(output.substr(output.size() - 6), "Done.\n") << "a failed run is not done";
  const std::string wav = ReadFile(dir.Path() / "ok.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(Dword(wav, 40), wav.size() - 44) << "the other file is closed properly";
}

// The program on a terminal: its output is what the terminal shows.
std::string RunOnTerminal(const ScratchDir& dir, const std::vector<std::string>& arguments,
                          int& status) {
  const std::string program = KOLT_EXECUTABLE;
  std::vector<char*> argv = Arguments(program, arguments);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, and the parent reads
  // the other side of it.
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reading goes on until the child's side is closed, which Linux reports as an error and not as
  // end of file; both stop the loop. Draining must come before waitpid, or a child blocked on a
  // full terminal buffer would never exit.
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int wait = 0;
  ::waitpid(child, &wait, 0);
  status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  ::close(terminal);
  return shown;
}

TEST(KoltProcess, OnATerminalShowsTheLineProgressAndTheStatusLine) {
  ScratchDir dir;
  dir.Write("song.qno", "{ a = 1\n  outfile(\"o.raw\", 22050, 2, 1, a) }\n");
  int status = -1;
  const std::string shown = RunOnTerminal(dir, {"song.qno", "--seconds=1"}, status);
  EXPECT_EQ(status, 0) << shown;
  // The terminal turns each "\n" into "\r\n", so a carriage return that the program writes itself
  // before a newline shows up as "\r\r\n".
  EXPECT_NE(shown.find("Compiling...\r\n    1\r    2\r\r\nExecuting ...\r\n"), std::string::npos)
      << shown;
  // Three blocks, three status lines, each overwriting the one before.
  std::size_t lines = 0;
  for (std::size_t at = shown.find("Load: "); at != std::string::npos;
       at = shown.find("Load: ", at + 1)) {
    ++lines;
    EXPECT_NE(shown.find("  Q:  -8\r", at), std::string::npos);
  }
  // One second at 22050 samples in blocks of 8192 is about 2.7 blocks, so a third one is needed to
  // cover it.
  EXPECT_EQ(lines, 3u);
  EXPECT_NE(shown.find("Done.\r\n"), std::string::npos);

  const std::string karaoke = RunOnTerminal(dir, {"song.qno", "--seconds=1", "-karaoke"}, status);
  EXPECT_EQ(status, 0);
  // With -karaoke the same song must run to a normal end without showing a status line.
  EXPECT_EQ(karaoke.find("Load: "), std::string::npos) << karaoke;
}

}  // namespace
