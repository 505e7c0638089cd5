/*
 * Turns the argument words into run settings in one pass from left to right. Words that start with
 * a dash go to ParseOptions, and the first two others become the module path and the MIDI path.
 * Once all words are read, CompleteFileNames fills in the extension and the MIDI name that were
 * left out. The result tells the caller whether to run, print a text or stop.
 */
#include "tanvex/command_line.h"

#include <cctype>

#include "common/printable_text.h"
#include "tanvex/paths.h"

namespace tanvex {

namespace {

constexpr int kLowestForcedCount = 1;
constexpr int kHighestForcedCount = 31;

// A decimal number with optional leading blanks and sign and nothing after its digits.
bool ParseDecimal(const std::string& text, long& value) {
  // On failure `value` is left as it was; an empty text, a lone sign or "4x" fails.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 1000000) magnitude = 1000000;  // far outside every range, and no overflow
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

// An absolute path that already ends in a slash does not get a second one.
std::string DirectoryWithSeparator(const std::string& name) {
  const std::string directory = AbsolutePath(name);
  if (!directory.empty() && directory.back() == '/') return directory;
  return directory + "/";
}

// Reads one argument of option letters; false after reporting an error.
bool ParseOptions(const std::string& argument, RunSettings& settings, std::ostream& errors) {
  // Letters can be combined, as in "-is". A lone "-" has no letters and passes without changing a
  // setting.
  for (std::size_t i = 1; i < argument.size(); ++i) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[i])));
    switch (letter) {
      case 'I':
        settings.listOnly = true;
        break;
      case 'S':
        settings.writeSource = true;
        break;
      case 'D':
        settings.useDefinitionFile = true;
        break;
      case 'O':
        settings.voicesFromChannels = false;
        break;
      case 'F': {
        // The count takes the whole rest of the argument, so F has to be the last letter: "-if4"
        // lists with 4 instruments, but "-f4i" is refused because of the "i".
        long count = 0;
        if (!ParseDecimal(argument.substr(i + 1), count) || count < kLowestForcedCount ||
            count > kHighestForcedCount) {
          errors << "Error: Invalid instrument range " << common::QuotedName(argument) << "\n";
          return false;
        }
        settings.forcedInstruments = static_cast<int>(count);
        return true;
      }
      case 'N':
        // The directory also takes the rest: "-ns" names the directory "s" and does not switch on
        // the S option.
        settings.sampleDirectory = DirectoryWithSeparator(argument.substr(i + 1));
        return true;
      default:
        errors << "Error: Invalid command line option " << common::QuotedName(argument) << "\n";
        return false;
    }
  }
  return true;
}

// Adds the module extension, trying the lower-case one when the upper-case file does not
// exist, and derives the MIDI file name in the current directory when none was given.
void CompleteFileNames(RunSettings& settings, bool midiGiven) {
  if (!HasExtension(settings.sourcePath)) {
    const std::string upper = settings.sourcePath + ".MOD";
    const std::string lower = settings.sourcePath + ".mod";
    // When neither file exists the upper-case name stays, so a later error message shows that one.
    settings.sourcePath = !PathExists(upper) && PathExists(lower) ? lower : upper;
  }
  if (!midiGiven) settings.midiPath = AbsolutePath(BaseName(settings.sourcePath) + ".MID");
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, RunSettings& settings,
                                   std::ostream& errors) {
  int fileNames = 0;
  for (const std::string& argument : arguments) {
    // These two words end the pass at once, but a bad option in front of them has already returned
    // kUnusable.
    if (argument == "--help") return CommandLineResult::kHelp;
    if (argument == "--version") return CommandLineResult::kVersion;
    if (!argument.empty() && argument[0] == '-') {
      if (!ParseOptions(argument, settings, errors)) return CommandLineResult::kUnusable;
      continue;
    }
    if (fileNames == 0) settings.sourcePath = AbsolutePath(argument);
    if (fileNames == 1) settings.midiPath = AbsolutePath(argument);
    // Names after the second are counted and otherwise ignored.
    ++fileNames;
  }
  // Nothing is written to `errors` here, unlike for a bad option.
  if (fileNames == 0) return CommandLineResult::kUnusable;
  CompleteFileNames(settings, fileNames > 1);
  return CommandLineResult::kRun;
}

void PrintUsage(std::ostream& out) {
  out << "\n"
      << "Usage:  TANVEX [options] srcfile[.MOD] <destfile[.MID]> [options]\n"
      << "\n"
      << "-i            show module information only\n"
      << "-d            use module .MDF file\n"
      << "-f<n>         force n instruments in .MOD file\n"
      << "-s            create Quenoro language file\n"
      << "-n<dirname>   set directory for sample files to <dirname>\n"
      << "-o            one voice for each instrument\n";
}

}  // namespace tanvex
