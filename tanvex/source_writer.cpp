/*
 * Turns a module and its instrument table into a text source file and the sample files that it
 * names. WriteSourceFile walks the instruments, lets WriteSampleFile find or create each sample
 * file, and gathers the lines of InstrumentBlock in memory; the source itself is opened after that
 * walk. SampleFileBytes and RepeatedLoopByte decide which bytes CopySample takes from the module,
 * and they share the test in Loops with InstrumentBlock, so the file's length and the loop offset
 * in the source agree. Names enter the source unescaped, so CheckNamesForSource has to run before
 * the writing starts.
 */
#include "tanvex/source_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "common/buffered_stream.h"
#include "common/printable_text.h"
#include "tanvex/paths.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

constexpr double kMiddleCPitch = 130.8128;
constexpr double kSampleRate = 8000.0;

// Twelve semitones double the factor: 12 gives 2, 0 gives 1 and -12 gives 0.5.
double TransposeFactor(int semitones) {
  return std::exp2(semitones / 12.0);
}

std::string SystemReason(const common::BufferedStream& stream) {
  if (stream.SystemError() == 0) return {};
  return std::string(": ") + std::strerror(stream.SystemError());
}

// Copies `count` bytes from `offset` of the module file into `path`, the file written for the
// sample file `name`.
// Copies `count` bytes of sample data from `offset` in the module, then the byte at `offset` +
// `repeated` once more where there is one.
void CopySample(const std::string& modulePath, std::uint32_t offset, std::uint32_t count,
                std::optional<std::uint32_t> repeated, const std::string& path,
                const std::string& name) {
  common::BufferedStream input(modulePath, common::BufferedStream::Mode::Read, 4096);
  if (!input.Ok()) {
    throw TanvexError("Could not open " + common::QuotedName(modulePath) + " to copy sample data" +
                      SystemReason(input));
  }
  common::BufferedStream output(path, common::BufferedStream::Mode::Create, 4096);
  if (!output.Ok()) {
    throw TanvexError("Could not create sample file " + common::QuotedName(name) +
                      SystemReason(output));
  }
  // Neither the seek nor the reads and writes below are checked one by one: a failed stream stays
  // failed, which ends the loop and selects the message at the end.
  input.Seek(offset);
  char buffer[4096];
  while (count > 0 && input.Ok() && output.Ok()) {
    // A count of 10000 is copied as 4096, 4096 and 1808 bytes.
    const std::uint32_t chunk = std::min<std::uint32_t>(count, sizeof buffer);
    input.Read(buffer, chunk);
    output.Write(buffer, chunk);
    count -= chunk;
  }
  if (repeated && input.Ok() && output.Ok()) {
    // `repeated` counts from the start of the sample, not of the module, hence the sum.
    input.Seek(offset + *repeated);
    input.Read(buffer, 1);
    output.Write(buffer, 1);
  }
  // Closing writes out what is still buffered, so it has to come before the status test, or an
  // error in those last bytes would go unreported.
  output.Close();
  if (input.Ok() && output.Ok()) return;
  if (!input.Ok()) {
    throw TanvexError("Sample data for " + common::QuotedName(name) + " is missing from " +
                      common::QuotedName(modulePath) + SystemReason(input));
  }
  throw TanvexError("Error writing sample file " + common::QuotedName(name) + SystemReason(output));
}

void WriteLine(common::BufferedStream& stream, const std::string& line) {
  stream.WriteText(line);
  stream.WriteText("\r\n");
}

// Start, length and loop length count words of two bytes. A loop length of 0 or 1 means no loop,
// and so does a start at or behind the sample's end.
bool Loops(const InstrumentHeader& header) {
  return header.loopLength > 1 && header.loopStart < header.length;
}

}  // namespace

std::uint32_t SampleFileBytes(const InstrumentHeader& header) {
  std::uint32_t words = header.length;
  // With length 1000, loop start 400 and loop length 200 the file gets 600 words, 1200 bytes. A
  // loop that runs past the sample, such as 900 + 200, is cut to the 1000 words there are.
  if (Loops(header)) words = std::min<std::uint32_t>(words, header.loopStart + header.loopLength);
  return words * 2;
}

std::optional<std::uint32_t> RepeatedLoopByte(const InstrumentHeader& header) {
  if (!Loops(header)) return std::nullopt;
  return header.loopStart * 2u;
}

std::string FormatNumber(double x, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << x;
  std::string number = text.str();
  // Zeros are stripped only behind a point; without this test 100 with no digits would shrink to
  // "1".
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  // A small negative number can round to nothing: -0.0001 with 3 digits goes from "-0.000" to
  // "-0".
  if (number == "-0") number = "0";
  return number;
}

std::vector<std::string> InstrumentBlock(const InstrumentSetup& entry,
                                         const InstrumentHeader& header,
                                         const std::string& sampleName) {
  std::vector<std::string> lines;
  // The "#repeat" line opened here needs the "#enddef" at the end, so both tests of `voices` must
  // stay the same.
  if (entry.voices > 1) lines.push_back("#repeat " + std::to_string(entry.voices));

  std::string voice =
      "midivoice([" + std::to_string(entry.channel) + "],[" + std::to_string(entry.program) + "]";
  if (entry.note > 0) voice += ",[" + std::to_string(entry.note) + "]";
  lines.push_back(voice + ") {");

  std::string velocity = "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES";
  if (!entry.persist) velocity += ", midi(NOTE_OFF_VEL)";
  lines.push_back(velocity + "));");

  // The transposition scales a different number in each branch. For 12 semitones an entry without
  // a note gets pitch(8000, 261.6256), which follows the played pitch, and an entry with a note
  // gets the fixed pitch(16000).
  const double factor = TransposeFactor(entry.transpose);
  if (entry.note == 0) {
    lines.push_back("\tmod = midi(NOTE_ON_PITCH, pitch(8000, " +
                    FormatNumber(kMiddleCPitch * factor, 4) + "));");
  } else {
    lines.push_back("\tmod = pitch(" + FormatNumber(kSampleRate * factor, 4) + ");");
  }

  std::string sample = "\tsampl = midi(NOTE_ON_RESET, sample(\"" + sampleName + "\", mod, 1, 1";
  if (Loops(header)) {
    // The offset is in bytes and equals RepeatedLoopByte, the byte that CopySample appends to the
    // file.
    sample += ", " + std::to_string(header.loopStart * 2);
  }
  lines.push_back(sample + "))[1];");

  lines.push_back("\tout = sampl*vel;");
  if (entry.pan == 0.0) {
    lines.push_back("\tadd = add + out");
  } else {
    // The weights of the two sides add up to 1: a pan of 0.5 gives 0.25 left and 0.75 right, and
    // -1 puts the whole sound on the left.
    lines.push_back("\tladd = ladd + out*" + FormatNumber((1 - entry.pan) / 2, 3) + ";");
    lines.push_back("\tradd = radd + out*" + FormatNumber((1 + entry.pan) / 2, 3));
  }
  lines.push_back("};");
  if (entry.voices > 1) lines.push_back("#enddef");
  return lines;
}

std::string SourceNameProblem(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass for control
    // characters, so names with UTF-8 letters would be refused.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '"') return "the character '\"', which would end its quoted text";
    if (c < 0x20 || c == 0x7F) {
      std::ostringstream code;
      code << "0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int(c);
      return "the control character " + code.str() + ", which the source file cannot hold";
    }
    // At the last character substr yields a single character, which matches none of the pairs.
    const std::string pair = name.substr(i, 2);
    if (pair == "/*" || pair == "//") {
      return "\"" + pair + "\", which the source file would take for the start of a comment";
    }
    if (pair == "*/") return "\"*/\", which the source file would take for the end of a comment";
  }
  return {};
}

void CheckNamesForSource(const RunSettings& settings) {
  const struct {
    const char* what;
    std::string name;
  } names[] = {
      {"MIDI file name", settings.midiPath},
      {"sample file name",
       settings.sampleDirectory + BaseName(settings.sourcePath) + "." + std::to_string(1)},
  };
  for (const auto& entry : names) {
    const std::string problem = SourceNameProblem(entry.name);
    if (problem.empty()) continue;
    throw TanvexError("Could not create source file " +
                      common::QuotedName(SourceFileName(settings)) + "\nThe " + entry.what + " " +
                      common::QuotedName(entry.name) + " holds " + problem);
  }
}

bool UsableAsSampleName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && SourceNameProblem(name).empty();
}

std::string SourceFileName(const RunSettings& settings) {
  return BaseName(settings.sourcePath) + ".QNO";
}

std::string WriteSampleFile(const RunSettings& settings, const Module& module, int instrument,
                            OutputFiles& outputs) {
  const InstrumentHeader& header = module.instruments[instrument];
  const std::string instrumentName = header.Name();
  if (UsableAsSampleName(instrumentName)) {
    const std::string ownName = settings.sampleDirectory + instrumentName;
    if (SourceNameProblem(ownName).empty() && !outputs.IsOutput(ownName) &&
        IsRegularFile(ownName) && CanOpenForReading(ownName)) {
      return ownName;
    }
  }
  const std::string name =
      settings.sampleDirectory + BaseName(settings.sourcePath) + "." + std::to_string(instrument);
  // An existing file is used without a look at its contents, so a later run takes up the samples
  // of an earlier one.
  if (PathExists(name)) {
    if (CanOpenForReading(name)) return name;
    throw TanvexError("Sample file " + common::QuotedName(name) + " exists but cannot be read");
  }
  // The bytes go to the path that `outputs` hands back, while the source and the messages use
  // `name`.
  const std::string path = outputs.Add(name, "sample file", OutputFiles::Existing::kKeep);
  CopySample(settings.sourcePath, module.sampleOffsets[instrument], SampleFileBytes(header),
             RepeatedLoopByte(header), path, name);
  return name;
}

void WriteSourceFile(const std::string& path, const RunSettings& settings, const Module& module,
                     const InstrumentTable& table, OutputFiles& outputs) {
  std::vector<std::string> lines = {"midifile(\"" + settings.midiPath + "\");"};
  for (int i = 1; i <= module.instrumentCount; ++i) {
    const InstrumentSetup& entry = table.entries[i];
    const InstrumentHeader& header = module.instruments[i];
    // An unused instrument or one with an empty sample gets neither a block nor a sample file.
    if (!entry.used || header.length == 0) continue;
    const std::string sampleName = WriteSampleFile(settings, module, i, outputs);
    for (std::string& line : InstrumentBlock(entry, header, sampleName)) {
      lines.push_back(std::move(line));
    }
  }
  const std::string name = SourceFileName(settings);
  // By now the sample files have been dealt with, so an error in one of them leaves before the
  // source is opened.
  common::BufferedStream source(path, common::BufferedStream::Mode::Create, 4096);
  if (!source.Ok()) {
    throw TanvexError("Could not create source file " + common::QuotedName(name) +
                      SystemReason(source));
  }
  for (const std::string& line : lines) WriteLine(source, line);
  source.Close();
  if (!source.Ok()) {
    throw TanvexError("Error writing source file " + common::QuotedName(name) +
                      SystemReason(source));
  }
}

}  // namespace tanvex
