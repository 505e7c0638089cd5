#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

// Outputs onto pipes, through the real program: an outfile or --render onto a FIFO or a pipe is
// written as a stream, in order and never gone back over, with the bytes a regular file of the
// same run gets (a WAV header's sizes aside, which say "up to the end of the stream"); a FIFO
// that nobody reads is refused at once, and a reader that goes away fails that output alone.

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::ReadWholeFile;
using testing_support::RunProcess;
using testing_support::ScratchDir;

ProcessResult RunKolt(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  return RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
}

std::uint32_t Dword(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The real program in `dir`, started at once; its standard output goes to `out` (a file
// descriptor) or to a file, its errors to a file that Finish reads.
class StartedKolt {
 public:
  StartedKolt(const ScratchDir& dir, const std::vector<std::string>& arguments, int out = -1)
      : errPath_(dir.File(".stderr")) {
    const std::string program = KOLT_EXECUTABLE;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string folder = dir.Path().string();
    const std::string outPath = dir.File(".stdout");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int file = out >= 0 ? out : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nothing = ::open("/dev/null", O_RDONLY);
      if (err < 0 || file < 0 || nothing < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::dup2(nothing, 0);
      ::dup2(file, 1);
      ::dup2(err, 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }

  // Waits for the end; the exit status, -1 for a signal.
  int Finish() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    err_ = ReadWholeFile(errPath_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Errors() const { return err_; }

  ~StartedKolt() { Finish(); }

 private:
  std::string errPath_;
  std::string err_;
  pid_t pid_ = -1;
};

// Reads the read end `fd` of a pipe or FIFO (opened without blocking) until its writer closes
// it, or until `limit` bytes came when `limit` is not 0; closes it.
std::string ReadPipe(int fd, std::size_t limit = 0) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    // A FIFO that no writer has opened yet does not poll as hung up.
    if (::poll(&wait, 1, 30000) <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (limit != 0 && bytes.size() >= limit) break;
  }
  ::close(fd);
  return bytes;
}

// A FIFO in `dir` with a reader already there (so that the program finds it), opened without
// blocking.
int FifoWithReader(const ScratchDir& dir, const std::string& name) {
  if (::mkfifo(dir.File(name).c_str(), 0600) != 0) return -1;
  return ::open(dir.File(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

const char kWave[] = "wavegen(4, delta(440)) * 0.3";

// outfile onto a FIFO writes what it writes to a regular file: raw data byte for byte, a WAV
// file with the same format and data, its sizes 0xFFFFFFFF since a stream cannot be patched.
TEST(PipeOutputs, AnOutfileOntoAFifoStreamsTheBytesOfARegularFile) {
  const struct {
    const char* name;
    int bytes;
    int channels;
    bool wave;
  } cases[] = {
      {"raw16", 2, 1, false},
      {"raw8", 1, 1, false},
      {"mono.wav", 2, 1, true},
      {"stereo8.wav", 1, 2, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string second = c.channels == 2 ? std::string(", ") + kWave + " * 0.5" : "";
    const auto program = [&](const std::string& file) {
      return "{ outfile(\"" + file + "\", 22050, " + std::to_string(c.bytes) + ", " +
             std::to_string(c.channels) + ", " + kWave + second + ") }\n";
    };
    const std::string regularName = std::string("regular-") + c.name;
    dir.Write("regular.qno", program(regularName));
    const ProcessResult regularRun = RunKolt(dir, {"--seconds=3", "regular.qno"});
    ASSERT_EQ(regularRun.status, 0) << c.name << regularRun.err;
    const std::string regular = ReadWholeFile(dir.File(regularName));
    ASSERT_GT(regular.size(), 22050u * 3) << c.name;

    const int reader = FifoWithReader(dir, c.name);
    ASSERT_GE(reader, 0) << c.name;
    dir.Write("pipe.qno", program(c.name));
    StartedKolt run(dir, {"--seconds=3", "pipe.qno"});
    const std::string streamed = ReadPipe(reader);
    EXPECT_EQ(run.Finish(), 0) << c.name << run.Errors();
    EXPECT_TRUE(fs::is_fifo(dir.File(c.name))) << c.name;
    EXPECT_FALSE(fs::exists(dir.File(std::string(c.name) + ".part"))) << c.name;
    if (!c.wave) {
      EXPECT_EQ(streamed, regular) << c.name;
      continue;
    }
    ASSERT_GE(streamed.size(), 44u) << c.name;
    EXPECT_EQ(Dword(streamed, 4), 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(Dword(streamed, 40), 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(streamed.substr(8, 32), regular.substr(8, 32)) << c.name << ": the format";
    EXPECT_EQ(streamed.substr(0, 4) + streamed.substr(36, 4), "RIFFdata") << c.name;
    EXPECT_EQ(streamed.substr(44), regular.substr(44, Dword(regular, 40))) << c.name;
  }
}

// --render=/dev/stdout into a pipe or a socket gives a WAV stream that Python's wave module
// reads: the format of the device and the frames of the same render to a file, the program's
// own lines kept out of it.
TEST(PipeOutputs, RenderOntoStandardOutputThatIsAPipeOrASocket) {
  ScratchDir dir;
  if (RunProcess("python3", {"-c", "import wave"}, dir.Path().string()).status != 0) {
    GTEST_SKIP() << "no python3 with its wave module here";
  }
  dir.Write("song.qno", std::string("{ outdevice(1, 22050, 2, 1, ") + kWave + ") }\n");
  const ProcessResult toFile = RunKolt(dir, {"--render=file.wav", "--seconds=2", "song.qno"});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const std::string dump =
      "import sys, wave\n"
      "w = wave.open(sys.argv[1], 'rb')\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate())\n"
      "sys.stdout.write(w.readframes(1 << 30).hex() + '\\n')\n";
  const ProcessResult fromFile = RunProcess("python3", {"-c", dump, "file.wav"}, dir.Path());
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_GT(fromFile.out.size(), 2u * 2 * 22050 * 2);

  for (const bool socket : {false, true}) {
    int fds[2];  // [0] is read here, [1] is the program's standard output
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                     : ::pipe2(fds, O_CLOEXEC),
              0);
    StartedKolt run(dir, {"--render=/dev/stdout", "--seconds=2", "song.qno"}, fds[1]);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string streamed = ReadPipe(fds[0]);
    ASSERT_EQ(run.Finish(), 0) << socket << run.Errors();
    EXPECT_NE(run.Errors().find("Done."), std::string::npos) << run.Errors();
    dir.Write("streamed.wav", streamed);
    const ProcessResult fromStream =
        RunProcess("python3", {"-c", dump, "streamed.wav"}, dir.Path());
    ASSERT_EQ(fromStream.status, 0) << socket << fromStream.err;
    EXPECT_EQ(fromStream.out.substr(0, fromStream.out.find('\n')), "1 2 22050");
    EXPECT_EQ(fromStream.out, fromFile.out) << socket << ": the same frames";
  }
}

// A FIFO that no process reads is refused at once, with a line that says so before the error
// that names the file: outfile, a recording of indevice and --render alike; nothing is left.
TEST(PipeOutputs, AFifoWithoutAReaderIsRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.wav").c_str(), 0600), 0);
  dir.Write("file.qno", "{ outfile(\"fifo\", 22050, 2, 1, 0.5) }\n");
  dir.Write("take.qno",
            "{ r = indevice(1, 22050, 2, 1, \"fifo.wav\"); outdevice(1, 22050, 2, 1, r) }\n");
  dir.Write("play.qno", "{ outdevice(1, 22050, 2, 1, 0.5) }\n");
  const struct {
    std::vector<std::string> arguments;
    const char* fifo;
    const char* error;
  } cases[] = {
      {{"--seconds=1", "file.qno"}, "fifo", "Could not create file \"fifo\""},
      {{"--render=render.wav", "--seconds=1", "take.qno"},
       "fifo.wav",
       "Could not create file \"fifo.wav\""},
      {{"--render=fifo.wav", "--seconds=1", "play.qno"}, "fifo.wav", "Error opening device"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunKolt(dir, c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments[0] << run.err;
    const std::string reason = std::string("\"") + c.fifo + "\" is a FIFO that no program reads";
    const std::size_t said = run.err.find(reason);
    EXPECT_NE(said, std::string::npos) << c.arguments[0] << run.err;
    const std::size_t error = run.err.find(c.error, said + reason.size());
    EXPECT_NE(error, std::string::npos) << c.arguments[0] << ": " << run.err;
    EXPECT_TRUE(fs::is_fifo(dir.File(c.fifo)));
    EXPECT_FALSE(fs::exists(dir.File(std::string(c.fifo) + ".part")));
    EXPECT_FALSE(fs::exists(dir.File("render.wav")));
  }
}

// A reader that closes its end early fails that output like a write error (exit 1, a line
// that names it, no "Done."), without a hang: an outfile, raw or WAV, and the render; the run's
// other output is closed as always, a whole WAV file under its name.
TEST(PipeOutputs, AReaderThatGoesAwayFailsThatOutputOnly) {
  const std::string kept = std::string("outfile(\"kept.wav\", 22050, 2, 1, ") + kWave + ")";
  const std::string stereo = std::string("44100, 2, 2, ") + kWave + ", " + kWave;
  const struct {
    const char* fifo;
    std::string program;
    std::vector<std::string> options;
    std::string failure;
  } cases[] = {
      {"early",
       "{ outfile(\"early\", " + stereo + ")\n; " + kept + " }\n",
       {},
       "Could not write file \"early\""},
      {"early.wav",
       "{ outfile(\"early.wav\", " + stereo + ")\n; " + kept + " }\n",
       {},
       "Could not write file \"early.wav\""},
      {"render.wav",
       "{ outdevice(1, " + stereo + ")\n; " + kept + " }\n",
       {"--render=render.wav"},
       "cannot write \"render.wav\""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const int reader = FifoWithReader(dir, c.fifo);
    ASSERT_GE(reader, 0);
    dir.Write("song.qno", c.program);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("--seconds=600");
    arguments.push_back("song.qno");
    StartedKolt run(dir, arguments);
    EXPECT_GE(ReadPipe(reader, 10000).size(), 10000u);  // and closes it
    EXPECT_EQ(run.Finish(), 1) << c.fifo;
    EXPECT_NE(run.Errors().find(c.failure), std::string::npos) << c.fifo << run.Errors();
    EXPECT_EQ(run.Errors().find("Done."), std::string::npos) << run.Errors();
    EXPECT_EQ(ReadWholeFile(dir.File(".stdout")).find("Done."), std::string::npos);
    const std::string wave = ReadWholeFile(dir.File("kept.wav"));
    ASSERT_GT(wave.size(), 44u) << c.fifo;
    EXPECT_EQ(Dword(wave, 40), wave.size() - 44) << c.fifo;
    EXPECT_EQ(Dword(wave, 4), wave.size() - 8) << c.fifo;
    EXPECT_FALSE(fs::exists(dir.File("kept.wav.part")));
  }
}

}  // namespace
