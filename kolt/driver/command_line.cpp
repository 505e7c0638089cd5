#include "kolt/driver/command_line.h"

#include <sys/stat.h>

#include <string_view>

#include "kolt/driver/number_text.h"

namespace kolt {

namespace {

struct LongOptions {
  bool help = false;
  bool version = false;
  std::string error;  // the first problem found
};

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

// The text after "name=" when `argument` is that option with a value.
bool OptionValue(const std::string& argument, std::string_view name, std::string& value) {
  if (argument.size() <= name.size() || argument.compare(0, name.size(), name) != 0 ||
      argument[name.size()] != '=') {
    return false;
  }
  value = argument.substr(name.size() + 1);
  return true;
}

// Applies one long option; returns the problem with it, empty when it is usable.
std::string ApplyLongOption(const std::string& argument, RunSettings& settings,
                            LongOptions& options) {
  std::string value;
  if (argument == "--help") {
    options.help = true;
  } else if (argument == "--version") {
    options.version = true;
  } else if (argument == "--interpret") {
    settings.Interpret = true;
  } else if (argument == "--list-devices") {
    settings.ListDevices = true;
  } else if (OptionValue(argument, "--seconds", value)) {
    const std::optional<double> seconds = ParseDecimalReal(value);
    if (!seconds || *seconds <= 0.0) return "--seconds needs a number of seconds above 0";
    settings.StopSeconds = *seconds;
  } else if (OptionValue(argument, "--render", value)) {
    if (value.empty()) return "--render needs a file name";
    settings.RenderFileName = value;
  } else if (OptionValue(argument, "--input", value)) {
    if (value.empty()) return "--input needs a file name";
    settings.InputFileName = value;
  } else {
    return "Unknown option " + argument;
  }
  return {};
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
        case 'L':
          settings.BlockLength = IntegerOrZero(rest);
          break;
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

CommandLineOutcome ParseCommandLine(const std::vector<std::string>& arguments,
                                    RunSettings& settings) {
  LongOptions longOptions;
  std::vector<std::string> shortArguments;
  for (const std::string& argument : arguments) {
    if (!IsLongOption(argument)) {
      shortArguments.push_back(argument);
      continue;
    }
    const std::string problem = ApplyLongOption(argument, settings, longOptions);
    if (longOptions.error.empty()) longOptions.error = problem;
  }
  if (longOptions.help) return {CommandLineAction::ShowHelp, {}};
  if (longOptions.version) return {CommandLineAction::ShowVersion, {}};
  if (!longOptions.error.empty()) return {CommandLineAction::Unusable, longOptions.error};
  if (settings.ListDevices) return {CommandLineAction::ListDevices, {}};
  return ParseShortOptions(shortArguments, settings);
}

}  // namespace kolt
