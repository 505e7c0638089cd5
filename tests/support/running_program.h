#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace testing_support {

// How a test starts a program that it holds while it runs.
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;         // its current folder
  std::filesystem::path logs;           // where its output and errors are kept; none: discarded
  std::string temporaryFolder;          // TMPDIR, when not empty
  bool outputIsPipe = false;            // standard output a pipe that the test reads
  uid_t user = static_cast<uid_t>(-1);  // runs as this user (and group) when set
};

// A program run without a shell, its standard input a pipe the test holds open, so that no key
// arrives. A program still running at the end is killed.
class RunningProgram {
 public:
  explicit RunningProgram(const Launch& launch) : logs_(launch.logs) {
    int keys[2];
    int output[2] = {-1, -1};
    EXPECT_EQ(::pipe(keys), 0);
    if (launch.outputIsPipe) {
      EXPECT_EQ(::pipe(output), 0);
    }
    const std::string outputPath = LogPath("stdout.txt");
    const std::string errorPath = LogPath("stderr.txt");
    std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
    for (const std::string& argument : launch.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = launch.outputIsPipe
                          ? output[1]
                          : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || errors < 0) ::_exit(126);
      if (launch.user != static_cast<uid_t>(-1)) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(launch.user) != 0 ||
            ::setuid(launch.user) != 0) {
          ::_exit(125);
        }
      }
      if (::chdir(launch.folder.c_str()) != 0) ::_exit(124);
      if (!launch.temporaryFolder.empty()) ::setenv("TMPDIR", launch.temporaryFolder.c_str(), 1);
      ::dup2(keys[0], STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(errors, STDERR_FILENO);
      ::close(keys[1]);
      if (launch.outputIsPipe) ::close(output[0]);
      ::execv(launch.program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
    if (launch.outputIsPipe) {
      ::close(output[1]);
      output_ = output[0];
    }
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(keys_);
    CloseOutput();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void Signal(int signalNumber) { ::kill(pid_, signalNumber); }

  // Reads one byte of the output pipe, then closes it, as `| head -c1` does.
  std::string ReadOneByteAndClose() {
    char byte = 0;
    const bool got = ::read(output_, &byte, 1) == 1;
    CloseOutput();
    return got ? std::string(1, byte) : std::string();
  }

  // The exit status; 128 + the signal when a signal ended the process; -1 after `seconds`.
  int Wait(int seconds = 20) {
    for (int i = 0; i < seconds * 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // What the program wrote on its standard output and error, when they were kept.
  std::string Output() const { return ReadWholeFile(LogPath("stdout.txt")); }
  std::string Errors() const { return ReadWholeFile(LogPath("stderr.txt")); }

 private:
  std::string LogPath(const char* name) const {
    return logs_.empty() ? std::string("/dev/null") : (logs_ / name).string();
  }
  void CloseOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  std::filesystem::path logs_;
  pid_t pid_ = -1;
  int keys_ = -1;
  int output_ = -1;
  bool ended_ = false;
};

}  // namespace testing_support
