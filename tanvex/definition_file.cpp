/*
 * Reads instrument definitions from a text file into the instrument table before the converter
 * fills the gaps. The file arrives in blocks, which DefinitionReader joins into lines, and a fresh
 * LineParser applies each line directly to the table. Programs and channels chosen here are marked
 * as used, so that the automatic assignment avoids them. A fault ends the reading with an
 * exception and leaves the changes made so far in the table.
 */
#include "tanvex/definition_file.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/buffered_stream.h"
#include "common/printable_text.h"
#include "tanvex/paths.h"

namespace tanvex {

namespace {

// Longer tokens are cut to this length before they are compared and quoted in errors. The longest
// keyword has 9 characters, so a cut token cannot match one by accident.
constexpr std::size_t kKeywordLength = 10;

// Takes the next token off the front of `rest`. Blanks in front are dropped; the token ends
// at the first space, or at the first tab when no space remains; the ending character goes too.
std::string TakeToken(std::string& rest) {
  const std::size_t start = rest.find_first_not_of(" \t");
  // An empty token tells the caller that the line is used up.
  if (start == std::string::npos) {
    rest.clear();
    return {};
  }
  rest.erase(0, start);
  std::size_t end = rest.find(' ');
  if (end == std::string::npos) end = rest.find('\t');
  std::string token = rest.substr(0, end);
  // Without an ending character the whole text has to go: npos + 1 wraps to 0, which would erase
  // nothing and make Parse see the same token forever.
  rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
  return token;
}

// A decimal integer, or a hexadecimal one after "$", with an optional sign, within 32 bits.
bool ParseInteger(const std::string& text, long long& value) {
  std::size_t i = 0;
  bool negative = false;
  // The sign stands before the "$": "-$10" is -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit = 0;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the product stays far inside 64 bits. 2147483648 is let through
    // here for the sake of its negative; the last line refuses it when positive. In that case
    // `value` has been set although the answer is false.
    if (magnitude > 0x7FFFFFFFLL + 1) return false;
  }
  value = negative ? -magnitude : magnitude;
  return value >= -0x80000000LL && value <= 0x7FFFFFFFLL;
}

// A decimal real number: optional sign, digits with an optional fraction, optional exponent.
bool ParseReal(const std::string& text, double& value) {
  // The form is checked by hand because strtod alone would also accept "inf", "nan", hexadecimal
  // numbers and trailing text.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      ++exponentDigits;
    }
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  // "1e999" has a valid form but overflows to infinity, and is refused here.
  return std::isfinite(value);
}

// Holds the state of a single line: the selected instrument and the track choice do not carry over
// to the next one.
class LineParser {
 public:
  // Everything from "//" on is dropped; without it, find returns npos and the whole line is kept.
  LineParser(const std::string& line, int lineNumber, int instrumentCount, InstrumentTable& table)
      : rest_(line.substr(0, line.find("//"))),
        lineNumber_(lineNumber),
        instrumentCount_(instrumentCount),
        table_(table) {}

  void Parse() {
    for (std::string token = TakeToken(rest_); !token.empty(); token = TakeToken(rest_)) {
      const std::string keyword = token.substr(0, kKeywordLength);
      // "inst 3 prog 40" selects instrument 3 and then sets its program. "inst 0" selects none, so
      // a keyword after it fails.
      if (keyword == "inst") {
        selected_ = static_cast<int>(IntegerValue(0, instrumentCount_));
      } else if (selected_ == 0) {
        Fail("Need instrument number");
      } else {
        ApplyKeyword(keyword, table_.entries[selected_]);
      }
    }
    // The track is settled after the last token, so "sametrk" may stand anywhere in the line.
    // Blank and comment lines select nothing and use up no track.
    if (selected_ > 0) EndLine(table_.entries[selected_]);
  }

 private:
  void ApplyKeyword(const std::string& keyword, InstrumentSetup& entry) {
    if (keyword == "chnl") {
      entry.channel = static_cast<std::uint8_t>(IntegerValue(0, kMidiChannels - 1));
    } else if (keyword == "note") {
      // A note of 0 means no fixed note, since the converter tests for values above 0.
      entry.note = static_cast<std::uint8_t>(IntegerValue(0, 127));
    } else if (keyword == "prog") {
      entry.program = static_cast<std::uint8_t>(IntegerValue(0, 127));
      table_.usedPrograms.set(entry.program);
    } else if (keyword == "transpose") {
      entry.transpose = static_cast<std::int8_t>(IntegerValue(-128, 127));
    } else if (keyword == "voices") {
      entry.voices = static_cast<std::uint8_t>(IntegerValue(0, 255));
    } else if (keyword == "persist") {
      entry.persist = true;
    } else if (keyword == "sametrk") {
      sameTrack_ = true;
    } else if (keyword == "pan") {
      double pan = 0.0;
      if (!ParseReal(TakeToken(rest_), pan)) Fail("Real expected");
      if (std::fabs(pan) > 1.0) Fail("Invalid pan value");
      entry.pan = pan;
    } else {
      Fail("Unrecognized token \"" + keyword + "\"");
    }
  }

  // Takes the next token as the keyword's value. The range is checked before the callers narrow
  // the result to 8 bits; a missing value is an empty token and fails as "Integer expected".
  long long IntegerValue(long long lowest, long long highest) {
    long long value = 0;
    if (!ParseInteger(TakeToken(rest_), value)) Fail("Integer expected");
    if (value < lowest || value > highest) Fail("Range error");
    return value;
  }

  // With 2 as the highest track, a plain line gets track 3, and a following line with "sametrk"
  // gets 3 as well.
  void EndLine(InstrumentSetup& entry) {
    if (!sameTrack_) {
      if (table_.highestTrack >= kHighestAllowedTrack) Fail("Too many tracks");
      ++table_.highestTrack;
    }
    entry.track = static_cast<std::uint8_t>(table_.highestTrack);
    // An automatic channel is not a choice yet and must not be marked.
    if (entry.channel < kAutomatic) table_.usedChannels.set(entry.channel);
  }

  // The faulty token has already been taken off `rest_`, so the error shows only the text behind
  // it.
  [[noreturn]] void Fail(const std::string& message) {
    throw DefinitionFileError(message, lineNumber_, rest_);
  }

  std::string rest_;
  int lineNumber_;
  int instrumentCount_;
  InstrumentTable& table_;
  int selected_ = 0;
  bool sameTrack_ = false;
};

}  // namespace

// Only the what() text is made printable; Message() and Rest() return the strings as they were
// read.
DefinitionFileError::DefinitionFileError(const std::string& message, int line,
                                         const std::string& rest)
    : TanvexError("Definition file error: " + common::PrintableText(message) + " at line " +
                  std::to_string(line) + "\n" + common::PrintableText(rest)),
      message_(message),
      line_(line),
      rest_(rest) {}

void ApplyDefinitionLine(const std::string& line, int lineNumber, int instrumentCount,
                         InstrumentTable& table) {
  LineParser(line, lineNumber, instrumentCount, table).Parse();
}

DefinitionReader::DefinitionReader(int instrumentCount, InstrumentTable& table)
    : instrumentCount_(instrumentCount), table_(table) {}

// The unfinished line is kept between calls, so a block may end anywhere, even inside a keyword or
// between CR and LF.
void DefinitionReader::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      EndLine();
      continue;
    }
    lineStarted_ = true;
    // One character more than a line holds, so that a CR at the limit can still be dropped.
    if (line_.size() <= kDefinitionLineLength) line_.push_back(c);
  }
}

void DefinitionReader::Finish() {
  // After a final line feed no line is started, so no extra empty one is applied.
  if (lineStarted_) EndLine();
}

void DefinitionReader::EndLine() {
  // The CR goes before the cut: 255 characters and a CR keep all 255, while 256 other characters
  // lose the last.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.size() > kDefinitionLineLength) line_.resize(kDefinitionLineLength);
  ApplyDefinitionLine(line_, lineNumber_, instrumentCount_, table_);
  line_.clear();
  lineStarted_ = false;
  // Counted up only after the line is applied, so that an error names the line it is in.
  ++lineNumber_;
}

std::string ReadDefinitionFile(const RunSettings& settings, int instrumentCount,
                               InstrumentTable& table, std::ostream& out) {
  const std::string base = BaseName(settings.sourcePath);
  const std::string moduleDirectory = DirectoryOf(settings.sourcePath);
  const std::vector<std::string> candidates = {base + ".MDF", base + ".mdf",
                                               moduleDirectory + base + ".MDF",
                                               moduleDirectory + base + ".mdf"};
  for (const std::string& candidate : candidates) {
    common::BufferedStream stream(candidate, common::BufferedStream::Mode::Read, 2048);
    // A candidate that does not open is passed over; the first one that opens is the only one
    // read.
    if (!stream.Ok()) continue;
    out << "Reading module definition file\n";
    DefinitionReader reader(instrumentCount, table);
    char buffer[2048];
    for (;;) {
      const std::size_t got = stream.ReadSome(buffer, sizeof buffer);
      if (got == 0) break;
      reader.Feed(buffer, got);
    }
    // A read of 0 bytes can mean the end or a failure. This is settled before Finish, so that a
    // line cut off by a read error is not applied.
    if (!stream.Ok()) {
      throw TanvexError("Error reading module definition file " + common::QuotedName(candidate));
    }
    reader.Finish();
    return candidate;
  }
  throw TanvexError("Could not find module definition file " + common::QuotedName(base + ".MDF") +
                    ".");
}

}  // namespace tanvex
