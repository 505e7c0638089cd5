#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::ReadWholeFile;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// The program `name` found along PATH, or empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs of blanks and line ends become one space, so that texts compare however a page breaks
// and pads its lines.
std::string OneSpaced(const std::string& text) {
  std::string spaced;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) {
      spaced += c;
    } else if (!spaced.empty() && spaced.back() != ' ') {
      spaced += ' ';
    }
  }
  return spaced;
}

// groff may typeset a hyphen or a minus as a character of its own in UTF-8.
std::string WithPlainHyphens(const std::string& text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = std::string_view(text).substr(at);
    if (rest.substr(0, 3) == "\xE2\x88\x92" || rest.substr(0, 3) == "\xE2\x80\x90") {
      plain += '-';
      at += 3;
    } else {
      plain += text[at++];
    }
  }
  return plain;
}

// One option line of a usage text: how the option is written, and what the line says of it.
struct UsageOption {
  std::string spelling;
  std::string text;
};

// The lines of `usage` that start with "-": the spelling ends at the first two blanks.
std::vector<UsageOption> UsageOptions(const std::string& usage) {
  std::vector<UsageOption> options;
  for (const std::string& line : Lines(usage)) {
    const std::string trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed[0] != '-') continue;
    const std::size_t gap = trimmed.find("  ");
    options.push_back({trimmed.substr(0, gap),
                       gap == std::string::npos ? std::string() : Trimmed(trimmed.substr(gap))});
  }
  return options;
}

// A long option's name without its value: "--seconds=T" is "--seconds".
std::string LongOptionName(const std::string& spelling) {
  return spelling.substr(0, spelling.find_first_of("=[< "));
}

// Whether a line of the rendered page starts with `spelling`, as the tag of an option's entry.
bool HasEntryFor(const std::vector<std::string>& pageLines, const std::string& spelling) {
  for (const std::string& line : pageLines) {
    const std::string trimmed = Trimmed(line);
    if (trimmed.compare(0, spelling.size(), spelling) != 0) continue;
    if (trimmed.size() == spelling.size()) return true;
    const char next = trimmed[spelling.size()];
    if (next == ' ' || next == '=' || next == '<') return true;
  }
  return false;
}

// Installs this build tree into a fresh prefix once for the test program, as a user would.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The programs run here read keys from standard input: they get none, as under a script.
    const int noKeys = ::open("/dev/null", O_RDONLY);
    if (noKeys >= 0) {
      ::dup2(noKeys, STDIN_FILENO);
      ::close(noKeys);
    }
    prefix_ = std::make_unique<ScratchDir>();
    install_ = RunProcess(KOLT_CMAKE_COMMAND,
                          {"--install", KOLT_BINARY_DIR, "--prefix", prefix_->Path().string()},
                          prefix_->Path().string());
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  void SetUp() override {
    ASSERT_EQ(install_.status, 0) << "cmake --install failed:\n" << install_.out << install_.err;
  }

  static fs::path Installed(const std::string& relative) { return prefix_->Path() / relative; }
  static fs::path Program(const std::string& name) { return Installed(KOLT_INSTALL_BINDIR) / name; }
  static fs::path ManualPage(const std::string& name) {
    return Installed(KOLT_INSTALL_MANDIR) / "man1" / name;
  }
  static fs::path Examples() { return Installed(KOLT_INSTALL_DATADIR) / "kolt" / "examples"; }

  static std::unique_ptr<ScratchDir> prefix_;
  static ProcessResult install_;
};

std::unique_ptr<ScratchDir> InstallTest::prefix_;
ProcessResult InstallTest::install_;

TEST_F(InstallTest, BothProgramsRunFromTheBinFolder) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"kolt", {"--version"}, 0, "KOLT version 0.93\n"},
      {"kolt", {"--help"}, 0, "USAGE:  KOLT [options] filename [options]"},
      {"kolt", {}, 2, "USAGE:  KOLT [options] filename [options]"},
      {"tanvex", {"--version"}, 0, "TANVEX 0.93"},
      {"tanvex", {}, 2, "Usage:  TANVEX [options] srcfile[.MOD] <destfile[.MID]> [options]"},
  };
  ScratchDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.arguments.empty() ? "" : c.arguments[0]));
    const ProcessResult result = RunProcess(Program(c.program), c.arguments, work.Path());
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.output), std::string::npos) << result.out;
  }
}

TEST_F(InstallTest, EveryExampleAndTheModuleWrapperAreInShareKolt) {
  const fs::path sources = fs::path(KOLT_SOURCE_DIR) / "examples";
  int found = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(sources)) {
    if (entry.path().extension() != ".qno") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const fs::path installed = Examples() / entry.path().filename();
    ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
    EXPECT_EQ(ReadWholeFile(installed), ReadWholeFile(entry.path()));
    ++found;
  }
  EXPECT_GT(found, 1);
  EXPECT_TRUE(fs::is_regular_file(Examples() / "module_wrapper.qno"));
  EXPECT_TRUE(fs::is_regular_file(Examples() / "chord.qno"));
}

// The chord example plays on an output device; rendered, it becomes a file of the seconds asked.
TEST_F(InstallTest, TheInstalledProgramRendersTheInstalledChordExample) {
  ScratchDir work;
  const ProcessResult result = RunProcess(
      Program("kolt"), {"--render=chord.wav", "--seconds=0.2", (Examples() / "chord.qno").string()},
      work.Path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_TRUE(fs::is_regular_file(work.File("chord.wav")));
  // 0.2 seconds of 44100 Hz, 16-bit stereo frames after the 44-byte header.
  EXPECT_GE(fs::file_size(work.File("chord.wav")), 44u + 8820u * 4u);
}

// After an install the settings file is bin/kolt.INI, beside the installed program; -i on the
// command line does without it.
TEST_F(InstallTest, TheSettingsFileBesideTheInstalledProgramSetsTheIncludePath) {
  ScratchDir work;
  ScratchDir includes;
  includes.Write("tone.qno", "{ outdevice(1, 22050, 2, 1, wavegen(4, delta(440)) * 0.5) }\n");
  work.Write("main.qno", "#include tone.qno\n");
  const fs::path settings = Program("kolt.INI");
  struct Case {
    const char* what;
    bool settingsFile;
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {"neither", false, {}, 1},
      {"bin/kolt.INI", true, {}, 0},
      {"-i alone", false, {"-i" + includes.Path().string()}, 0},
      {"-i over an empty folder of the file", true, {"-i" + work.Path().string()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(settings);
    if (c.settingsFile) {
      std::ofstream(settings) << "[Paths]\nInclude=" << includes.Path().string() << "\n";
    }
    std::vector<std::string> arguments = {"--render=tone.wav", "--seconds=0.1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("main.qno");
    const ProcessResult result = RunProcess(Program("kolt"), arguments, work.Path());
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(fs::exists(work.File("tone.wav")), c.status == 0);
    fs::remove(work.File("tone.wav"));
  }
  fs::remove(settings);
}

class ManualPageTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    groff_ = FindOnPath("groff");
    if (groff_.empty()) GTEST_SKIP() << "groff is not installed (Debian groff-base)";
  }

  // The page as plain text on lines wide enough that no entry's tag is broken.
  std::string Rendered(const fs::path& page) const {
    ScratchDir work;
    const ProcessResult result =
        RunProcess(groff_, {"-man", "-Tutf8", "-P-cbou", "-rLL=200n", page.string()}, work.Path());
    EXPECT_EQ(result.status, 0) << result.err;
    return WithPlainHyphens(result.out);
  }

  std::string groff_;
};

TEST_F(ManualPageTest, BothPagesRenderWithoutWarnings) {
  for (const char* name : {"kolt.1", "tanvex.1"}) {
    SCOPED_TRACE(name);
    const fs::path page = ManualPage(name);
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    ScratchDir work;
    const ProcessResult result =
        RunProcess(groff_, {"-man", "-Tutf8", "-ww", "-z", page.string()}, work.Path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
}

// Every option that a program's usage text (and for KOLT --help) shows has an entry in its page,
// and a single-letter option's entry repeats the usage text's words for it.
TEST_F(ManualPageTest, EachPageHasAnEntryForEveryOptionOfItsProgram) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    const char* page;
    std::vector<std::string> longOptions;  // those the program has whether or not it lists them
  };
  const Case cases[] = {
      {"kolt",
       {"--help"},
       "kolt.1",
       {"--render", "--input", "--seconds", "--interpret", "--list-devices", "--help",
        "--version"}},
      {"tanvex", {}, "tanvex.1", {"--help", "--version"}},
  };
  ScratchDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const ProcessResult usage = RunProcess(Program(c.program), c.arguments, work.Path());
    const std::vector<UsageOption> options = UsageOptions(usage.out);
    ASSERT_GE(options.size(), 6u) << usage.out;
    const std::string page = Rendered(ManualPage(c.page));
    const std::vector<std::string> pageLines = Lines(page);
    const std::string pageText = OneSpaced(page);
    std::vector<std::string> longOptions = c.longOptions;
    for (const UsageOption& option : options) {
      if (option.spelling.rfind("--", 0) == 0) {
        longOptions.push_back(LongOptionName(option.spelling));
        continue;
      }
      SCOPED_TRACE(option.spelling);
      EXPECT_TRUE(HasEntryFor(pageLines, option.spelling));
      EXPECT_NE(pageText.find(OneSpaced(option.text)), std::string::npos) << option.text;
    }
    for (const std::string& name : longOptions) {
      EXPECT_TRUE(HasEntryFor(pageLines, name)) << name;
    }
  }
}

}  // namespace
