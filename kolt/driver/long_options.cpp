/*
 * Turns arguments that start with "--" into changes of the run settings or into requests, and
 * prints the help for them. One table drives both: ApplyLongOption walks it until an entry matches
 * the argument and then calls that entry's function, while LongOptionHelpLines walks it to lay out
 * the columns. Problems travel back as text, with an empty string for success. Each argument is
 * judged alone here; whether options fit together is not looked at.
 */
#include "kolt/driver/long_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "kolt/driver/command_line.h"
#include "kolt/driver/number_text.h"
#include "kolt/view/graph_file.h"

namespace kolt {

// Built on first use, so that tables of other files may read it while they are initialised.
const std::vector<LongOption>& LongOptions() {
  // The lambdas capture nothing, which lets them convert to the plain function pointer in
  // LongOption. Those that can refuse a value do so before they store anything, so a refused
  // option leaves the settings as they were.
  static const std::vector<LongOption> options = {
      {"--render", "FILE.wav", "Write what the output devices play to FILE.wav",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         if (value.empty()) return "--render needs a file name";
         settings.RenderFileName = value;
         return {};
       }},
      {"--input", "FILE.wav", "Under --render, the input devices read FILE.wav",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         if (value.empty()) return "--input needs a file name";
         settings.InputFileName = value;
         return {};
       }},
      {"--midi-in", "SOURCE", "Live MIDI from auto, a path, hw:C,D,S or CLIENT:PORT",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         if (value.empty())
           return "--midi-in needs a source: auto, a path, hw:C,D,S or CLIENT:PORT";
         // This option may be repeated, and each use adds a source. The other options that take a
         // value overwrite what an earlier use stored, so their last use wins.
         settings.MidiInputs.push_back(value);
         return {};
       }},
      {"--midi-record", "FILE", "Keep the live MIDI input in FILE, a MIDI file",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         if (value.empty()) return "--midi-record needs a file name";
         settings.MidiRecordFileName = value;
         return {};
       }},
      {"--seconds", "T", "Stop after T seconds of sound (T above 0)",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         const std::optional<double> seconds = ParseDecimalReal(value);
         // The parser takes exponents but no trailing text: "1.5e1" is 15 seconds, while "10s",
         // "0" and "-2" are refused.
         if (!seconds || *seconds <= 0.0) return "--seconds needs a number of seconds above 0";
         settings.StopSeconds = *seconds;
         return {};
       }},
      {"--interpret", nullptr, "Run the blocks in the interpreter, not as machine code",
       [](const std::string&, RunSettings& settings, LongOptionRequests&) -> std::string {
         settings.Interpret = true;
         return {};
       }},
      {"--full-rebuild", nullptr, "Build every block's code anew, even where it is unchanged",
       [](const std::string&, RunSettings& settings, LongOptionRequests&) -> std::string {
         settings.FullRebuild = true;
         return {};
       }},
      {"--list-devices", nullptr, "List the wave devices by number, then the MIDI inputs",
       [](const std::string&, RunSettings& settings, LongOptionRequests&) -> std::string {
         settings.ListDevices = true;
         return {};
       }},
      {"--graph", "FILE", "Write the signal graph to FILE (.dot, .svg or .png)",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         // The ending is checked while the command line is read, so a wrong one is refused at
         // once. An empty value has no ending to recognise and needs no test of its own.
         if (!GraphFileFormatOf(value)) {
           return "--graph needs a file name ending in .dot, .svg or .png";
         }
         settings.GraphFileName = value;
         return {};
       }},
      {"--graph-block", "N", "Show graph and listing as block N sees them",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         std::int64_t block = -1;
         const char* end = value.data() + value.size();
         const auto [stop, error] = std::from_chars(value.data(), end, block);
         // from_chars stops at the first character it cannot use, so success alone does not mean
         // that the whole value was a number. "12x" leaves `stop` at the x and is refused, "-1"
         // parses but is below 0, and a number too large for 64 bits sets `error`. A leading "+"
         // or blank is refused as well.
         if (value.empty() || error != std::errc() || stop != end || block < 0) {
           return "--graph-block needs a block number of 0 or more";
         }
         settings.GraphBlock = block;
         return {};
       }},
      {"--listing", "FILE", "Write the code of one block to FILE",
       [](const std::string& value, RunSettings& settings, LongOptionRequests&) -> std::string {
         if (value.empty()) return "--listing needs a file name";
         settings.ListingFileName = value;
         return {};
       }},
      {"--help", nullptr, "Show this text",
       [](const std::string&, RunSettings&, LongOptionRequests& requests) -> std::string {
         // Help and version only raise a flag in `requests`; acting on it is left to the caller,
         // and the settings stay untouched.
         requests.help = true;
         return {};
       }},
      {"--version", nullptr, "Show the version line",
       [](const std::string&, RunSettings&, LongOptionRequests& requests) -> std::string {
         requests.version = true;
         return {};
       }},
  };
  return options;
}

namespace {

// How the option is written in its line of help: "--render=FILE.wav".
std::string Spelling(const LongOption& option) {
  std::string spelling = option.name;
  if (option.valueName) spelling += std::string("=") + option.valueName;
  return spelling;
}

// The text after "--name=" when `argument` is `option` given with a value; whether it is
// `option` at all.
bool Matches(const std::string& argument, const LongOption& option, std::string& value) {
  const std::size_t length = std::strlen(option.name);
  // An argument shorter than the name simply compares unequal, so no length test is needed before
  // this.
  if (argument.compare(0, length, option.name) != 0) return false;
  // An option without a value must match to its last character: "--help=x" is not "--help" and
  // ends up as an unknown option.
  if (!option.valueName) return argument.size() == length;
  // The "=" must follow the name directly, which keeps apart options where one name begins
  // another. For "--graph-block=3" and the entry "--graph", the first 7 characters agree, but the
  // next is "-", so the search goes on to "--graph-block". A bare "--render" fails here too and is
  // reported as unknown.
  if (argument.size() <= length || argument[length] != '=') return false;
  // "--render=" does match, with an empty value; refusing that is up to the option's own function.
  value = argument.substr(length + 1);
  return true;
}

}  // namespace

std::string ApplyLongOption(const std::string& argument, RunSettings& settings,
                            LongOptionRequests& requests) {
  for (const LongOption& option : LongOptions()) {
    std::string value;
    if (Matches(argument, option, value)) return option.apply(value, settings, requests);
  }
  return "Unknown option " + argument;
}

std::vector<std::string> LongOptionHelpLines() {
  std::size_t width = 0;
  // The first pass finds the longest spelling, so that all help texts start in the same column.
  // With "--midi-record=FILE" at 18 characters, each spelling is padded to 20.
  for (const LongOption& option : LongOptions()) width = std::max(width, Spelling(option).size());
  std::vector<std::string> lines;
  for (const LongOption& option : LongOptions()) {
    std::string spelling = Spelling(option);
    spelling.resize(width + 2, ' ');
    lines.push_back(spelling + option.help);
  }
  lines.push_back("");
  lines.push_back("Include and sample folders: -i and -s, or Include= and Samples= in kolt.INI");
  // The default length is read from a fresh RunSettings, so this line follows a change of the
  // default there.
  lines.push_back("Buffer size: -l counts sample frames, 1 to " + std::to_string(kMaxBlockLength) +
                  " (" + std::to_string(RunSettings().BlockLength) + " unless set)");
  return lines;
}

}  // namespace kolt
