/*
 * Checks how key presses and stop signals reach a running program, and that a terminal gets its
 * old settings back however the program ends. Pipes supply plain input and pseudo-terminals stand
 * in for a screen and keyboard, with the test typing on the master side while Keyboard works on
 * the slave side. Endings that kill a process run in forked children, whose wait status and
 * terminal settings the parent then compares with what it expected. The stop request is shared by
 * the whole process, so tests clear it before they rely on it.
 */
#include "kolt/driver/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using kolt::Keyboard;

// Owns both ends of a pipe. The reading end stays open until destruction, while the writing end
// can be closed earlier to produce the end of the input.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    ::close(fds_[0]);
  }
  int Reader() const { return fds_[0]; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // The value -1 marks the end as closed, so the destructor's second call does nothing; closing
    // the old number again could hit a descriptor opened since.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A pseudo-terminal in the usual line mode with echo, standing for the user's terminal.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings{};
    ::tcgetattr(slave_, &settings);
    // Set explicitly so that each test starts from a known mode, whatever defaults the system
    // gives a new pseudo-terminal.
    settings.c_lflag |= ICANON | ECHO;
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ~PseudoTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  int Slave() const { return slave_; }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  termios Settings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }
  // Whatever the terminal wrote back to the screen, waiting briefly for it.
  std::string Screen() const {
    std::string text;
    // Each round waits up to 20 ms for more output, so the text is complete once the terminal has
    // been silent that long. An empty result therefore costs one full wait.
    pollfd request{master_, POLLIN, 0};
    while (::poll(&request, 1, 20) > 0) {
      char buffer[64];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Compares the local and input flags and the two control characters that govern reads without line
// mode. Output and control flags take no part in the comparison.
bool SameMode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Waits for a key press the way the execution loop does, polling, for at most a second.
bool KeyArrives(Keyboard& keyboard) {
  for (int i = 0; i < 1000; ++i) {
    if (keyboard.KeyPressed()) return true;
    ::usleep(1000);
  }
  return false;
}

TEST(Keyboard, ABytePipedInIsAKeyAndTheEndIsNone) {
  kolt::ClearStopRequest();
  Pipe input;
  Keyboard keyboard(input.Reader());
  EXPECT_FALSE(keyboard.IsTerminal());
  EXPECT_FALSE(keyboard.KeyPressed());
  EXPECT_EQ(keyboard.ReadKey(), -1) << "never blocks";
  input.Send("q");
  EXPECT_TRUE(keyboard.KeyPressed());
  EXPECT_TRUE(keyboard.KeyPressed()) << "asking does not consume the key";
  EXPECT_EQ(keyboard.ReadKey(), 'q');
  EXPECT_FALSE(keyboard.KeyPressed());
  input.Send("ab");
  // Two bytes sent together are two separate keys, handed out one at a time in the order they were
  // written.
  EXPECT_EQ(keyboard.ReadKey(), 'a');
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  EXPECT_EQ(keyboard.ReadKey(), -1);
  input.CloseWriter();
  EXPECT_FALSE(keyboard.KeyPressed()) << "the end of the input is no key";
  EXPECT_FALSE(keyboard.KeyPressed());
  EXPECT_EQ(keyboard.ReadKey(), -1);
}

TEST(Keyboard, EmptyInputGivesNoKey) {
  kolt::ClearStopRequest();
  const int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  {
    Keyboard keyboard(devNull);
    // /dev/null always polls as readable yet delivers no byte, so readiness alone must not count
    // as a key, however often the question is asked.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(keyboard.KeyPressed());
  }
  ::close(devNull);
}

TEST(Keyboard, OnATerminalAKeyCountsWithoutEnterAndIsNotEchoed) {
  kolt::ClearStopRequest();
  PseudoTerminal terminal;
  const termios before = terminal.Settings();
  {
    Keyboard keyboard(terminal.Slave());
    ASSERT_TRUE(keyboard.IsTerminal());
    const termios during = terminal.Settings();
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still raises SIGINT";
    EXPECT_FALSE(keyboard.KeyPressed());
    terminal.Type("x");
    ASSERT_TRUE(KeyArrives(keyboard)) << "a single key, no Enter";
    EXPECT_EQ(keyboard.ReadKey(), 'x');
    EXPECT_EQ(terminal.Screen(), "") << "no echo";
    terminal.Type("\x1b[A");  // an arrow key: the escape byte is the key
    ASSERT_TRUE(KeyArrives(keyboard));
    EXPECT_EQ(keyboard.ReadKey(), 0x1b);
  }
  EXPECT_TRUE(SameMode(terminal.Settings(), before)) << "restored at the end of its life";
  // The arrow key sent three bytes and ReadKey returned only 0x1b. This count is taken after the
  // Keyboard's scope has closed, so 0 means that "[A" was thrown away by then.
  int unread = -1;
  ASSERT_EQ(::ioctl(terminal.Slave(), FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0) << "the rest of the arrow key does not reach the shell";
}

// Guards against an empty success: had the mode never changed, the later comparison with the
// original settings would pass without proving anything. It ends the child through _exit, so exit
// handlers do not run.
void ExitUnlessRaw(int fd) {
  termios now{};
  ::tcgetattr(fd, &now);
  if (now.c_lflag & (ICANON | ECHO)) ::_exit(9);
}

TEST(Keyboard, TheTerminalIsRestoredOnEveryWayOutOfTheProgram) {
  struct Case {
    const char* name;
    std::function<void(int)> body;  // runs in a child with the terminal's descriptor
    int signal;                     // the signal that ends the child, 0 for a normal exit
  };
  // Each child first makes sure the keyboard did change the terminal (exit status 9 if not).
  const Case cases[] = {
      {"exception",
       [](int fd) {
         try {
           Keyboard keyboard(fd);
           ExitUnlessRaw(fd);
           throw std::runtime_error("failure");
         } catch (const std::runtime_error&) {
         }
         // Unwinding has already destroyed the Keyboard when control gets here, and _exit runs no
         // exit handlers, so a restored line mode is the destructor's doing. The child reports 0
         // for restored and 3 for not.
         termios now{};
         ::tcgetattr(fd, &now);
         ::_exit((now.c_lflag & ICANON) ? 0 : 3);
       },
       0},
      {"exit",
       [](int fd) {
         static Keyboard* kept =
             new Keyboard(fd);  // never destroyed: only the exit handler can restore
         (void)kept;
         ExitUnlessRaw(fd);
         std::exit(0);
       },
       0},
      {"terminate",
       [](int fd) {
         static Keyboard* kept = new Keyboard(fd);
         (void)kept;
         ExitUnlessRaw(fd);
         // Ends in abort, which raises SIGABRT without unwinding the stack or running exit
         // handlers, so restoring the terminal has to happen on yet another path.
         std::terminate();
       },
       SIGABRT},
      {"second signal",
       [](int fd) {
         kolt::StopSignals signals;
         Keyboard keyboard(fd);
         ExitUnlessRaw(fd);
         // The first signal only records a request and execution carries on to the next line; code
         // 4 reports that no request was recorded. The second signal, of a different kind, must
         // then end the child by its own number.
         std::raise(SIGINT);
         if (!kolt::StopRequested()) ::_exit(4);
         std::raise(SIGTERM);
         ::_exit(5);  // not reached: the second signal ends the program
       },
       SIGTERM},
      {"second quit signal",
       [](int fd) {
         kolt::StopSignals signals;
         Keyboard keyboard(fd);
         ExitUnlessRaw(fd);
         // The same signal twice, to show that a repeat counts as the second one just as a
         // different signal does.
         std::raise(SIGQUIT);
         if (!kolt::StopRequested()) ::_exit(6);
         std::raise(SIGQUIT);
         ::_exit(5);
       },
       SIGQUIT},
  };
  for (const Case& c : cases) {
    // A new terminal for each case keeps settings left by one child from influencing the next. The
    // parent holds it open, so its settings can still be read once the child is dead.
    PseudoTerminal terminal;
    const termios before = terminal.Settings();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};  // SIGQUIT and SIGABRT would leave a core file
      ::setrlimit(RLIMIT_CORE, &noCore);
      c.body(terminal.Slave());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal end must have status 0, while a signal end must carry exactly the expected number;
    // an _exit code inside a signal case fails the second check.
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
          << c.name << " status " << status;
    }
    EXPECT_TRUE(SameMode(terminal.Settings(), before)) << c.name;
  }
}

TEST(StopSignals, OneSignalAsksTheRunToStopAsAKeyWould) {
  for (int signal : kolt::kStopSignals) {
    // Cleared on each round, because the request outlives the StopSignals object and would make
    // the first KeyPressed check below true.
    kolt::ClearStopRequest();
    Pipe input;
    Keyboard keyboard(input.Reader());
    {
      kolt::StopSignals signals;
      EXPECT_FALSE(keyboard.KeyPressed());
      EXPECT_EQ(kolt::StopSignalNumber(), 0);
      std::raise(signal);
      EXPECT_TRUE(kolt::StopRequested());
      EXPECT_EQ(kolt::StopSignalNumber(), signal) << "the first signal is kept";
      EXPECT_TRUE(keyboard.KeyPressed()) << "the loop's key test sees the stop";
      EXPECT_EQ(keyboard.ReadKey(), -1) << "but there is no key to read";
    }
    // Passing no new action makes sigaction a pure query. It comes after the inner scope, when the
    // StopSignals object has been destroyed.
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the previous handler is back";
  }
  kolt::ClearStopRequest();
}

TEST(StopSignals, ARequestWithoutASignalDoesNotCountAsTheFirst) {
  kolt::ClearStopRequest();
  kolt::RequestStop();
  EXPECT_TRUE(kolt::StopRequested());
  // The child inherits the pending request through fork. Reaching exit code 7 shows that SIGTERM
  // was still taken as a first signal; taken as a second, it would have killed the child and
  // WIFEXITED would be false.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kolt::StopSignals signals;
    std::raise(SIGTERM);  // the first signal: the program carries on
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  kolt::ClearStopRequest();
  EXPECT_FALSE(kolt::StopRequested());
}

}  // namespace
