#include "kolt/driver/command_line.h"

#include <sys/stat.h>

#include "kolt/audio/sample_memory.h"
#include "kolt/driver/long_options.h"
#include "kolt/driver/number_text.h"

namespace kolt {

namespace {

// An output file's buffer of a longest block of the largest frames leaves half the sample
// memory to the rest of the program.
static_assert(std::uint64_t{kMaxBlockLength} * WaveDevice::kLargestFrameBytes <=
              SampleMemory::kDefaultSizeLimit / 2);

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLongOption(const std::string& argument) {
  return argument.rfind("--", 0) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// An option starts with "-" or "/"; an absolute path that names an existing file is the source
// file all the same, since on this host such paths start with "/".
bool IsSourceFileName(const std::string& argument) {
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) return true;
  return argument[0] == '/' && IsRegularFile(argument);
}

// The single-letter options, taken as they stand from the first to the last argument.
CommandLineOutcome ParseShortOptions(const std::vector<std::string>& arguments,
                                     RunSettings& settings) {
  const CommandLineOutcome unusable{CommandLineAction::Unusable, {}};
  bool usable = false;
  for (const std::string& argument : arguments) {
    if (IsSourceFileName(argument)) {
      settings.SourceFileName = argument;
      usable = true;
      continue;
    }
    // The selector's index; the words "karaoke" and "noclip" that are not whole move it on by
    // one, so their remaining characters are dispatched as further selectors.
    std::size_t selector = 1;
    bool nextArgument = false;
    while (!nextArgument && selector < argument.size()) {
      const std::string rest = argument.substr(selector + 1);
      nextArgument = true;
      switch (AsciiUpper(argument[selector])) {
        case 'D': {
          const std::size_t equals = argument.find('=', selector + 1);
          const std::string name =
              argument.substr(selector + 1, equals == std::string::npos ? std::string::npos
                                                                        : equals - selector - 1);
          if (name.empty()) {
            return {usable ? CommandLineAction::Run : CommandLineAction::Unusable, {}};
          }
          settings.Definitions.push_back(
              {name, equals == std::string::npos ? std::string() : argument.substr(equals + 1)});
          break;
        }
        case 'I':
          settings.IncludePath = rest;
          break;
        case 'L': {
          // Unlike the other numbers, a block length that does not read as one is refused: a
          // run of blocks of no frames would never end.
          const std::int32_t length = IntegerOrZero(rest);
          if (length < 1 || length > kMaxBlockLength) {
            return {CommandLineAction::Unusable, BlockLengthProblem()};
          }
          settings.BlockLength = length;
          break;
        }
        case 'M':
          settings.MidiFileName = rest;
          break;
        case 'S':
          settings.SamplePath = rest;
          break;
        case 'T':
          settings.StartTime = FloatOrZero(rest);
          break;
        case 'K':
          if (argument.compare(selector, std::string::npos, "karaoke") == 0) {
            settings.KaraokeMode = 2;
          } else {
            ++selector;
            nextArgument = false;
          }
          break;
        case 'N':
          if (argument.compare(selector, std::string::npos, "noclip") == 0) {
            settings.CodeOptions &= static_cast<std::uint16_t>(~ClipEnabled);
          } else {
            ++selector;
            nextArgument = false;
          }
          break;
        case 'Q': {
          const std::int32_t quality = IntegerOrZero(rest);
          if (quality < 0 || quality > 1) {
            return {CommandLineAction::Unusable, "Quality level invalid"};
          }
          if (quality == 0) settings.CodeOptions &= static_cast<std::uint16_t>(~HighQuality);
          settings.AdaptiveQuality = false;
          break;
        }
        default:
          return unusable;
      }
    }
  }
  return {usable ? CommandLineAction::Run : CommandLineAction::Unusable, {}};
}

}  // namespace

std::string BlockLengthProblem() {
  return "Block length invalid: -l takes 1 to " + std::to_string(kMaxBlockLength) +
         " sample frames";
}

CommandLineOutcome ParseCommandLine(const std::vector<std::string>& arguments,
                                    RunSettings& settings) {
  LongOptionRequests requests;
  std::string firstProblem;
  std::vector<std::string> shortArguments;
  for (const std::string& argument : arguments) {
    if (!IsLongOption(argument)) {
      shortArguments.push_back(argument);
      continue;
    }
    const std::string problem = ApplyLongOption(argument, settings, requests);
    if (firstProblem.empty()) firstProblem = problem;
  }
  if (requests.help) return {CommandLineAction::ShowHelp, {}};
  if (requests.version) return {CommandLineAction::ShowVersion, {}};
  if (!firstProblem.empty()) return {CommandLineAction::Unusable, firstProblem};
  if (settings.ListDevices) return {CommandLineAction::ListDevices, {}};
  return ParseShortOptions(shortArguments, settings);
}

}  // namespace kolt
