/*
 * Runs the tanvex executable as a child process in scratch folders and checks its exit status, its
 * messages and the files it leaves behind. A test writes a module, from SmallModule or a fixture,
 * runs the program and compares a Listing with one taken before the run or with a fixed set of
 * names. A Listing holds names only, so contents are read back separately where they matter. Two
 * tests need more control over the child's console than Tanvex gives and fork it themselves:
 * BlockedRun halts a run in mid-output so that a signal can reach it, and the closed-console test
 * hands it a pipe without a reader.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "process_runner.h"
#include "scratch_dir.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

namespace fs = std::filesystem;
using tanvex_test::ModuleBuilder;
using testing_support::ProcessResult;
using testing_support::ReadWholeFile;

// The given directory becomes the current directory of the run, so relative arguments and outputs
// without a folder resolve there.
ProcessResult Tanvex(const fs::path& directory, const std::vector<std::string>& arguments) {
  return testing_support::RunProcess(TANVEX_EXECUTABLE, arguments, directory.string());
}

// A module with two used instruments with samples.
std::string SmallModule() {
  // Sample and loop lengths are in words of two bytes. Instrument 2 has 4000 bytes, and its loop
  // starts at byte 200 and ends at byte 2200; the cut in the part-way failure test relies on these
  // numbers.
  return ModuleBuilder()
      .Title("Small")
      .Instrument(1, "lead", 100, 64)
      .Instrument(2, "bass", 2000, 40, 100, 1000)
      .Cell(0, 0, 0, 428, 1)
      .Cell(0, 4, 1, 381, 2)
      .Bytes();
}

// The names in `directory` and below, relative to it.
std::set<std::string> Listing(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // fs::relative resolves symbolic links first, so a link to a file in the folder enters the set
    // under the name of its target. A dangling link keeps its own name.
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

// Newline is the one control character let through, since the program's own messages use it; a tab
// counts as a control byte. Bytes from 0x80 up pass.
bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    // The cast matters where char is signed: 0x9B would be -101 there and count as below 0x20,
    // while as unsigned char it is 155.
    if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) return true;
  }
  return false;
}

TEST(TanvexFiles, NamesTheSourceCannotHoldAreRefusedBeforeAnythingIsWritten) {
  const struct {
    std::string folder;  // made in the scratch folder, the current directory of the run
    std::string module;  // written into the folder
    std::vector<std::string> arguments;
    std::string holds;
  } cases[] = {
      {"", "a\"b.mod", {"-s", "a\"b.mod"}, "holds the character '\"'"},
      {"we\"ird", "tune.mod", {"-s", "tune"}, "holds the character '\"'"},
      {"new\nline", "tune.mod", {"-s", "tune"}, "holds the control character 0x0A"},
      {"", "tab\there.mod", {"-s", "tab\there.mod", "out.mid"}, "holds the control character 0x09"},
      {"", "bell\x07.mod", {"-s", "bell\x07.mod"}, "holds the control character 0x07"},
      {"", "tune.mod", {"-s", "-n*raw", "tune"}, "holds \"/*\""},
      {"", "tune.mod", {"-s", "-nq\"uote", "tune"}, "holds the character '\"'"},
      {"", "tune.mod", {"-s", "tune", "end*/x.mid"}, "holds \"*/\""},
  };
  for (const auto& c : cases) {
    testing_support::ScratchDir scratch;
    const fs::path folder = scratch.Path() / c.folder;
    fs::create_directories(folder);
    // The odd folders named by the arguments exist, so a run cannot fail merely because a folder
    // is missing.
    fs::create_directory(scratch.Path() / "*raw");
    fs::create_directory(scratch.Path() / "q\"uote");
    fs::create_directory(folder / "end*");
    std::ofstream(folder / c.module, std::ios::binary) << SmallModule();
    // Taken after the module and folders are in place, so the later comparison shows only what the
    // run itself added or removed.
    const std::set<std::string> before = Listing(scratch.Path());

    const ProcessResult result = Tanvex(folder, c.arguments);
    EXPECT_EQ(result.status, 1) << c.holds;
    // rfind with start position 0 can match only at the very beginning, which makes this a test
    // for the prefix.
    EXPECT_EQ(result.err.rfind("Could not create source file \"", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.holds), std::string::npos) << result.err;
    EXPECT_FALSE(HasControlBytes(result.err)) << result.err;
    EXPECT_FALSE(HasControlBytes(result.out)) << result.out;
    EXPECT_EQ(Listing(scratch.Path()), before) << c.holds;

    // Without the source file, the same names only reach the MIDI file and the console.
    std::vector<std::string> midiOnly;
    // Drops the source switch and the sample folder option but keeps the file names: {"-s",
    // "-n*raw", "tune"} becomes {"tune"}.
    for (const std::string& argument : c.arguments) {
      if (argument != "-s" && argument.rfind("-n", 0) != 0) midiOnly.push_back(argument);
    }
    const ProcessResult midi = Tanvex(folder, midiOnly);
    EXPECT_EQ(midi.status, 0) << midi.err;
    EXPECT_FALSE(HasControlBytes(midi.out)) << midi.out;
  }
}

// Each case fails after the MIDI data has gone out, at the first or second sample. A TUNE.MID from
// an earlier run is present to show that a failed run does not replace it.
TEST(TanvexFiles, ARunThatFailsPartWayLeavesNoFileBehind) {
  const std::string module = SmallModule();
  const struct {
    std::string what;
    std::string bytes;
    std::vector<std::string> arguments;
    // A part of the expected message, not the whole of it.
    std::string err;
  } cases[] = {
      // Instrument 2's file ends at its loop end, 1800 bytes before the end of the module.
      {"sample data cut short",
       module.substr(0, module.size() - 1810),
       {"-s", "TUNE"},
       "Sample data for \"TUNE.2\" is missing from"},
      {"sample folder missing", module, {"-s", "-nmissing", "TUNE"}, "missing/TUNE.1"},
      // Not even root may create files in /proc.
      {"sample folder unwritable", module, {"-s", "-n/proc", "TUNE"}, "/proc/TUNE.1"},
  };
  for (const auto& c : cases) {
    testing_support::ScratchDir scratch;
    scratch.Write("TUNE.MOD", c.bytes);
    scratch.Write("TUNE.MID", "the MIDI file of an earlier run");
    const std::set<std::string> before = Listing(scratch.Path());
    const ProcessResult result = Tanvex(scratch.Path(), c.arguments);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
    // The MIDI file was written before the failure; its part is gone and the old file stays.
    EXPECT_NE(result.out.find("Writing .QNO file"), std::string::npos) << c.what;
    // Equal names rule out a leftover .part file, and also a TUNE.1 written before TUNE.2 failed.
    EXPECT_EQ(Listing(scratch.Path()), before) << c.what;
    EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.MID")), "the MIDI file of an earlier run");
    EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.MOD")), c.bytes);
  }
}

TEST(TanvexFiles, ARealModuleCutInItsSampleDataLeavesNoFileBehind) {
  SKIP_WITHOUT_FIXTURES();
  const std::string bytes =
      ReadWholeFile(testing_support::FixturePath("mod/libxmp-testdata--fin-nv1.mod").string());
  // Without this check a shorter fixture would make size() - 20000 wrap around to a huge count,
  // and substr would keep the whole file.
  ASSERT_GT(bytes.size(), 20000u);
  testing_support::ScratchDir scratch;
  scratch.Write("fin.mod", bytes.substr(0, bytes.size() - 20000));
  const ProcessResult result = Tanvex(scratch.Path(), {"-s", "fin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is missing from"), std::string::npos) << result.err;
  EXPECT_EQ(Listing(scratch.Path()), std::set<std::string>{"fin.mod"});

  // The complete module takes the place of the cut one under the same name, so the second half
  // shows that the failed run left nothing that hinders a good one.
  scratch.Write("fin.mod", bytes);
  ASSERT_EQ(Tanvex(scratch.Path(), {"-s", "fin"}).status, 0);
  for (const std::string& name : Listing(scratch.Path())) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
  EXPECT_TRUE(fs::exists(scratch.File("fin.MID")));
  EXPECT_TRUE(fs::exists(scratch.File("fin.QNO")));
}

TEST(TanvexFiles, NoOutputOverwritesAnInput) {
  const std::string module = SmallModule();
  const struct {
    std::string moduleName;
    std::vector<std::string> arguments;
    std::string created;  // the first line names the output
    std::string reason;   // the second line the input, relative to the scratch folder
  } cases[] = {
      {"TUNE.MOD", {"TUNE.MOD", "TUNE.MOD"}, "MIDI file \"@TUNE.MOD\"", "module \"@TUNE.MOD\""},
      {"TUNE.MOD",
       {"TUNE", "sub/../TUNE.MOD"},
       "MIDI file \"@sub/../TUNE.MOD\"",
       "module \"@TUNE.MOD\""},
      {"TUNE.MOD", {"TUNE", "link.mid"}, "MIDI file \"@link.mid\"", "module \"@TUNE.MOD\""},
      {"TUNE.MOD",
       {"-d", "TUNE", "TUNE.MDF"},
       "MIDI file \"@TUNE.MDF\"",
       "module definition file \"TUNE.MDF\""},
      {"X.MID.part", {"X.MID.part", "X.MID"}, "MIDI file \"@X.MID\"", "module \"@X.MID.part\""},
      {"TUNE.QNO", {"-s", "TUNE.QNO"}, "source file \"TUNE.QNO\"", "module \"@TUNE.QNO\""},
      {"TUNE.MOD",
       {"-s", "TUNE", "TUNE.QNO"},
       "source file \"TUNE.QNO\"",
       "MIDI file \"@TUNE.QNO\" of this run"},
  };
  for (const auto& c : cases) {
    testing_support::ScratchDir scratch;
    const std::string dir = scratch.Path().string() + "/";
    // Replaces the first '@' by the scratch folder, known only at run time: "@TUNE.MOD" becomes
    // the full path of TUNE.MOD. Texts without '@' are names the program prints as relative, and
    // they stay as they are.
    auto expand = [&](std::string text) {
      const std::size_t at = text.find('@');
      return at == std::string::npos ? text : text.replace(at, 1, dir);
    };
    scratch.Write(c.moduleName, module);
    scratch.Write("TUNE.MDF", "inst 1 chnl 3\n");
    // The path "sub/../TUNE.MOD" resolves only if sub exists.
    fs::create_directory(scratch.Path() / "sub");
    // The link's target is relative to the link's own folder. Comparing path texts would not
    // reveal that link.mid is the module.
    fs::create_symlink("TUNE.MOD", scratch.File("link.mid"));
    const std::set<std::string> before = Listing(scratch.Path());
    const ProcessResult result = Tanvex(scratch.Path(), c.arguments);
    EXPECT_EQ(result.status, 1) << c.created;
    EXPECT_EQ(result.err, "Could not create " + expand(c.created) + "\nIt would overwrite the " +
                              expand(c.reason) + "\n");
    EXPECT_EQ(Listing(scratch.Path()), before) << c.created;
    EXPECT_EQ(ReadWholeFile(scratch.File(c.moduleName)), module) << c.created;
    EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.MDF")), "inst 1 chnl 3\n");
  }
}

// A device or fifo must not be replaced by a regular file through a .part file and a rename, so
// its file type is checked again after the run.
TEST(TanvexFiles, DevicesAreWrittenDirectly) {
  testing_support::ScratchDir scratch;
  scratch.Write("TUNE.MOD", SmallModule());
  const ProcessResult null = Tanvex(scratch.Path(), {"-s", "TUNE", "/dev/null"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The prefix midifile("/dev/null"); is 22 characters long.
  EXPECT_EQ(ReadWholeFile(scratch.File("TUNE.QNO")).substr(0, 22), "midifile(\"/dev/null\");");

  // No process opens the fifo for reading. A plain blocking open for writing would wait for a
  // reader without end, so the run has to report an error instead.
  ASSERT_EQ(::mkfifo(scratch.File("fifo").c_str(), 0600), 0);
  const struct {
    // Writes to /dev/full fail with "no space left", which gives a write error after a successful
    // open.
    std::string name;
    bool fifo;
  } refused[] = {{"/dev/full", false}, {scratch.File("fifo"), true}};
  for (const auto& c : refused) {
    const std::set<std::string> before = Listing(scratch.Path());
    const ProcessResult result = Tanvex(scratch.Path(), {"TUNE", c.name});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "Error writing MIDI file.\n") << c.name;
    EXPECT_EQ(Listing(scratch.Path()), before) << c.name;
    EXPECT_EQ(fs::is_fifo(c.name), c.fifo);
    EXPECT_EQ(fs::is_character_file(c.name), !c.fifo);
  }
}

// A run of tanvex whose standard output is a pipe of one page that holds `free` bytes less
// than a page: each write that fits goes through, the first that does not blocks the program.
class BlockedRun {
 public:
  // `free` must not exceed the page size, or the filler length wraps around. If a step before the
  // fork fails, pid_ stays -1 and Started() tells the caller.
  BlockedRun(const fs::path& directory, const std::vector<std::string>& arguments,
             std::size_t free) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The read end stays open but is not read during the run: closing it would turn the blocked
    // write into a broken pipe.
    readEnd_ = fds[0];
    const long page = ::sysconf(_SC_PAGESIZE);
    // The kernel may round the capacity up, and the call returns the size it really set. With a
    // larger pipe the program would not block where the test expects it.
    if (::fcntl(fds[1], F_SETPIPE_SZ, page) != page) return;
    // With a page of 4096 bytes and `free` at 900, the filler takes 3196 bytes and the program can
    // print 900 before it blocks.
    const std::string filler(page - free, 'x');
    if (::write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opened before the chdir, so that a relative directory still names the right place. The
      // .stderr file lands in the run's folder, and the caller must remove it before comparing a
      // Listing.
      const int err = ::open((directory / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::dup2(fds[1], 1);
      ::dup2(err, 2);
      ::close(fds[0]);
      // execv takes pointers to non-const char but leaves the strings unchanged, hence the casts.
      // The strings belong to `arguments`, which lives on in the child until the exec.
      std::vector<char*> argv{const_cast<char*>(TANVEX_EXECUTABLE)};
      for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(TANVEX_EXECUTABLE, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
  }
  ~BlockedRun() {
    // Wait sets pid_ to -1, so a run already collected is not killed again under a process number
    // that may by then belong to another process.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (readEnd_ >= 0) ::close(readEnd_);
  }

  bool Started() const { return pid_ > 0; }

  // True once the program sleeps, within 20 seconds (sanitizer builds on a busy machine).
  bool Sleeps() const {
    for (int i = 0; i < 4000; ++i) {
      const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid_) + "/stat");
      // The program name stands in parentheses and may itself contain ')', so the last one is
      // searched for. In "4711 (tanvex) S 1" the state letter is two characters after it; 'S' is a
      // sleep that a signal can interrupt.
      const std::size_t end = stat.rfind(')');
      if (end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'S') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The raw wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A second waitpid on a collected process would fail, and Pid() no longer names a process
    // after this.
    pid_ = -1;
    return status;
  }

  // Holds -1 before a successful start and after Wait. kill with -1 addresses all processes the
  // user may signal, so check Started() first.
  pid_t Pid() const { return pid_; }

 private:
  int readEnd_ = -1;
  pid_t pid_ = -1;
};

// Polls for up to 20 seconds. That the file exists does not mean that it is complete.
bool AppearsSoon(const std::string& path) {
  for (int i = 0; i < 4000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The order in the loop matters: the .part file must exist and the program must be asleep in its
// write before the signal goes out, or the signal could arrive while there is nothing to clean up.
TEST(TanvexFiles, ASignalDuringARunLeavesNoPartFile) {
  SKIP_WITHOUT_FIXTURES();
  testing_support::ScratchDir scratch;
  const std::string module =
      ReadWholeFile(testing_support::FixturePath("mod/bugsquish--corpses.mod").string());
  scratch.Write("corpses.mod", module);
  // What the program prints up to the line before the source file is written.
  const ProcessResult plain = Tanvex(scratch.Path(), {"corpses"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The plain run leaves its MIDI file behind, which would spoil the exact Listing at the end of
  // the loop.
  fs::remove(scratch.File("corpses.MID"));

  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    // The -s run prints the same text as the plain run up to here, as folder and name are the
    // same. Leaving exactly that many bytes free makes the next line the one that blocks.
    BlockedRun run(scratch.Path(), {"-s", "corpses"}, plain.out.size());
    ASSERT_TRUE(run.Started()) << "no pipe of one page, or no process";
    // The MIDI file is written; the line "Writing .QNO file" does not fit into the pipe.
    ASSERT_TRUE(AppearsSoon(scratch.File("corpses.MID.part")));
    ASSERT_TRUE(run.Sleeps());
    ::kill(run.Pid(), signal);
    const int status = run.Wait();
    // The program must catch the signal and exit by itself; death by the signal's default action
    // would fail here. SIGINT, number 2, gives status 130.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    fs::remove(scratch.File(".stderr"));
    EXPECT_EQ(Listing(scratch.Path()), std::set<std::string>{"corpses.mod"});
  }
  EXPECT_EQ(ReadWholeFile(scratch.File("corpses.mod")), module);
}

// The read end is closed before the fork, so no process can read the pipe and output to it raises
// SIGPIPE or fails with EPIPE. The run must still finish with status 0 and write its files.
TEST(TanvexFiles, AClosedConsoleEndsNoRun) {
  testing_support::ScratchDir scratch;
  scratch.Write("TUNE.MOD", SmallModule());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(scratch.Path().c_str()) != 0) ::_exit(126);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execl(TANVEX_EXECUTABLE, TANVEX_EXECUTABLE, "-s", "TUNE", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An unhandled SIGPIPE would show up here as the ending signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Listing(scratch.Path()),
            (std::set<std::string>{"TUNE.MOD", "TUNE.MID", "TUNE.QNO", "TUNE.1", "TUNE.2"}));
}

// Titles, instrument names, definition files and options come from outside and could steer a
// terminal through escape sequences. The program prints such bytes as \x and two hex digits, so
// ESC appears as \x1B.
TEST(TanvexFiles, EchoedInputSendsNoControlBytes) {
  testing_support::ScratchDir scratch;
  scratch.Write("TUNE.MOD", ModuleBuilder()
                                .Title("\x1b[2Jcleared")
                                .Instrument(1, "bell\x07", 100, 64)
                                .Instrument(2, "\x1b]0;title\x07", 100, 64)
                                .Cell(0, 0, 0, 428, 1)
                                .Bytes());
  const ProcessResult listing = Tanvex(scratch.Path(), {"-i", "TUNE"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_FALSE(HasControlBytes(listing.out)) << listing.out;
  EXPECT_NE(listing.out.find("Title: \\x1B[2Jcleared\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("   1  bell\\x07                   "), std::string::npos);
  EXPECT_NE(listing.out.find("   2  \\x1B]0;title\\x07"), std::string::npos);

  // The second line of an error echoes what follows the bad token: after "bogus" comes the rest of
  // the line, with its bytes escaped and the final carriage return dropped. The literals with \x9b
  // are split because a hex escape would otherwise take in the digit after it.
  const struct {
    std::string line;
    std::string err;
  } definitions[] = {
      {"inst 1 \x1b[31mred\x07",
       "Definition file error: Unrecognized token \"\\x1B[31mred\\x07\" at line 1\n\n"},
      {"inst 1 bogus \x1b[2J\x07 more\r",
       "Definition file error: Unrecognized token \"bogus\" at line 1\n\\x1B[2J\\x07 more\n"},
      {"inst 1 chnl\t\x9b"
       "1m",
       "Definition file error: Integer expected at line 1\n\n"},
      {"inst 1 chnl 2 \xc2\x9b"
       "2J x",
       "Definition file error: Unrecognized token \"\\xC2\\x9B2J\" at line 1\nx\n"},
  };
  for (const auto& c : definitions) {
    scratch.Write("TUNE.MDF", c.line + "\n");
    const ProcessResult result = Tanvex(scratch.Path(), {"-d", "TUNE"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }

  const ProcessResult option = Tanvex(scratch.Path(), {"-\x1b[2J"});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err, "Error: Invalid command line option \"-\\x1B[2J\"\n");
}

// Builds the two lines of the message: the quoted path with the reason, then the general line that
// also stands alone for an absent file.
std::string NotAModule(const std::string& path, const std::string& why) {
  std::string line(1, '"');
  line += path;
  line += "\" ";
  line += why;
  line += "\nCould not open file.\n";
  return line;
}

TEST(TanvexFiles, AFileThatIsNoModuleSaysSo) {
  testing_support::ScratchDir scratch;
  scratch.Write("notes.mod", "hello, I am text\n");
  scratch.Write("empty.mod", "");
  // The 1184 bytes kept end before the pattern data does.
  scratch.Write("cut.mod", SmallModule().substr(0, 1084 + 100));
  fs::create_directory(scratch.Path() / "folder.mod");
  const std::string tooShort = "is not a module: the file ends before its headers and patterns";
  const struct {
    std::string argument;
    std::string err;
  } cases[] = {
      {"notes", NotAModule(scratch.File("notes.mod"), tooShort)},
      {"empty.mod", NotAModule(scratch.File("empty.mod"), tooShort)},
      {"cut", NotAModule(scratch.File("cut.mod"), tooShort)},
      {"folder.mod", NotAModule(scratch.File("folder.mod"), "is a folder, not a module")},
      {"absent", "Could not open file.\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = Tanvex(scratch.Path(), {"-s", c.argument});
    EXPECT_EQ(result.status, 1) << c.argument;
    EXPECT_EQ(result.err, c.err);
  }
  // The runs ask for a source file with -s, yet neither MIDI, source nor .part files may appear.
  EXPECT_EQ(Listing(scratch.Path()),
            (std::set<std::string>{"notes.mod", "empty.mod", "cut.mod", "folder.mod"}));
}

}  // namespace
}  // namespace tanvex
