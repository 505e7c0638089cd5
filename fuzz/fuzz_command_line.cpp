#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/command_line.h"
#include "kolt/driver/exit_status.h"
#include "kolt/driver/startup.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 12;
constexpr std::size_t kMostArguments = 16;

using kolt::CommandLineAction;

void Check(bool condition, const char* what) {
  if (condition) return;
  fuzz_support::LeaveScratchFolder();
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

struct Parsed {
  kolt::CommandLineOutcome outcome;
  kolt::RunSettings settings;
};

// The settings a settings file could have given, so that what the command line leaves alone
// shows.
kolt::RunSettings FromSettingsFile() {
  kolt::RunSettings settings;
  settings.IncludePath = "inc";
  settings.SamplePath = "snd";
  settings.DefaultIn = 2;
  settings.DefaultOut = -3;
  return settings;
}

Parsed Parse(const std::vector<std::string>& arguments) {
  Parsed parsed{{}, FromSettingsFile()};
  parsed.outcome = kolt::ParseCommandLine(arguments, parsed.settings);
  return parsed;
}

bool Same(const Parsed& a, const Parsed& b) {
  return a.outcome.action == b.outcome.action && a.outcome.error == b.outcome.error &&
         a.settings == b.settings;
}

bool IsLong(const std::string& argument) {
  return argument.rfind("--", 0) == 0;
}

}  // namespace

// The input is the arguments after the program's name, each ended by a zero byte as in argv.
// The scratch folder is the current directory, so that a run that names a file finds nothing
// there; names that start with "/" may find a file of the machine, which is only looked at.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const fuzz_support::InScratchFolder here;
  std::vector<std::string> arguments;
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < input.size() && arguments.size() < kMostArguments;) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    arguments.push_back(input.substr(at, end - at));
    at = end + 1;
  }

  const Parsed parsed = Parse(arguments);
  const kolt::CommandLineOutcome& outcome = parsed.outcome;
  Check(Same(parsed, Parse(arguments)), "the same arguments give the same settings");

  // Long options count wherever they stand.
  std::vector<std::string> longLast = arguments;
  std::stable_partition(longLast.begin(), longLast.end(),
                        [](const std::string& argument) { return !IsLong(argument); });
  Check(Same(parsed, Parse(longLast)), "long options count wherever they stand");

  const bool help = std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
  const bool version =
      std::find(arguments.begin(), arguments.end(), "--version") != arguments.end();
  std::vector<std::string> withHelp = arguments;
  withHelp.insert(withHelp.begin(), "--help");
  Check(Parse(withHelp).outcome.action == CommandLineAction::ShowHelp, "--help wins");
  std::vector<std::string> withVersion = arguments;
  withVersion.push_back("--version");
  Check(Parse(withVersion).outcome.action ==
            (help ? CommandLineAction::ShowHelp : CommandLineAction::ShowVersion),
        "--version wins over all but --help");
  Check(help == (outcome.action == CommandLineAction::ShowHelp), "only --help shows the help");
  if (outcome.action == CommandLineAction::ShowVersion) Check(version, "only --version");

  if (outcome.action == CommandLineAction::Run) {
    Check(outcome.error.empty(), "a usable command line has no error");
    Check(std::find(arguments.begin(), arguments.end(), parsed.settings.SourceFileName) !=
              arguments.end(),
          "the source file is one of the arguments");
    const std::string& name = parsed.settings.SourceFileName;
    Check(name.empty() || name[0] != '-', "the source file is no option");
    Check(parsed.settings.BlockLength >= 1 && parsed.settings.BlockLength <= kolt::kMaxBlockLength,
          "a usable command line has a block length that a device takes");
  }
  if (!outcome.error.empty()) {
    Check(outcome.action == CommandLineAction::Unusable, "an error makes the line unusable");
  }

  // What the program does with a line that names no run: help, the version, or the usage text
  // with its exit status; never a file is opened.
  const bool audioProblem = outcome.action == CommandLineAction::Run &&
                            !kolt::AudioOptionProblem(parsed.settings).empty();
  if (outcome.action != CommandLineAction::Run &&
      outcome.action != CommandLineAction::ListDevices) {
    const int status = kolt::RunKolt(arguments, fuzz_support::QuietConsole(), std::string());
    Check(status == (outcome.action == CommandLineAction::Unusable ? kolt::kExitUsage
                                                                   : kolt::kExitSuccess),
          "the exit status of a line that names no run");
  } else if (audioProblem) {
    Check(kolt::RunKolt(arguments, fuzz_support::QuietConsole(), std::string()) == kolt::kExitUsage,
          "--input without --render is a usage error");
  }
  return 0;
}
