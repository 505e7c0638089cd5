#include "tanvex/source_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "common/buffered_stream.h"
#include "tanvex/paths.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

constexpr double kMiddleCPitch = 130.8128;
constexpr double kSampleRate = 8000.0;

double TransposeFactor(int semitones) {
  return std::exp2(semitones / 12.0);
}

std::string SystemReason(const common::BufferedStream& stream) {
  if (stream.SystemError() == 0) return {};
  return std::string(": ") + std::strerror(stream.SystemError());
}

// Copies `count` bytes from `offset` of the module file into a new file `name`; a file only
// partly written is removed again, so that a later run does not take it for a finished one.
void CopySample(const std::string& modulePath, std::uint32_t offset, std::uint32_t count,
                const std::string& name) {
  common::BufferedStream input(modulePath, common::BufferedStream::Mode::Read, 4096);
  if (!input.Ok()) {
    throw TanvexError("Could not open \"" + modulePath + "\" to copy sample data" +
                      SystemReason(input));
  }
  common::BufferedStream output(name, common::BufferedStream::Mode::Create, 4096);
  if (!output.Ok()) {
    throw TanvexError("Could not create sample file \"" + name + "\"" + SystemReason(output));
  }
  input.Seek(offset);
  char buffer[4096];
  while (count > 0 && input.Ok() && output.Ok()) {
    const std::uint32_t chunk = std::min<std::uint32_t>(count, sizeof buffer);
    input.Read(buffer, chunk);
    output.Write(buffer, chunk);
    count -= chunk;
  }
  output.Close();
  if (input.Ok() && output.Ok()) return;
  std::remove(name.c_str());
  if (!input.Ok()) {
    throw TanvexError("Sample data for \"" + name + "\" is missing from \"" + modulePath + "\"" +
                      SystemReason(input));
  }
  throw TanvexError("Error writing sample file \"" + name + "\"" + SystemReason(output));
}

void WriteLine(common::BufferedStream& stream, const std::string& line) {
  stream.WriteText(line);
  stream.WriteText("\r\n");
}

}  // namespace

std::string FormatNumber(double x, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << x;
  std::string number = text.str();
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  if (number == "-0") number = "0";
  return number;
}

std::vector<std::string> InstrumentBlock(const InstrumentSetup& entry,
                                         const InstrumentHeader& header,
                                         const std::string& sampleName) {
  std::vector<std::string> lines;
  if (entry.voices > 1) lines.push_back("#repeat " + std::to_string(entry.voices));

  std::string voice =
      "midivoice([" + std::to_string(entry.channel) + "],[" + std::to_string(entry.program) + "]";
  if (entry.note > 0) voice += ",[" + std::to_string(entry.note) + "]";
  lines.push_back(voice + ") {");

  std::string velocity = "\tvel = midi(NOTE_ON_VEL, midi(CHNL_PRES";
  if (!entry.persist) velocity += ", midi(NOTE_OFF_VEL)";
  lines.push_back(velocity + "));");

  const double factor = TransposeFactor(entry.transpose);
  if (entry.note == 0) {
    lines.push_back("\tmod = midi(NOTE_ON_PITCH, pitch(8000, " +
                    FormatNumber(kMiddleCPitch * factor, 4) + "));");
  } else {
    lines.push_back("\tmod = pitch(" + FormatNumber(kSampleRate * factor, 4) + ");");
  }

  std::string sample = "\tsampl = midi(NOTE_ON_RESET, sample(\"" + sampleName + "\", mod, 1, 1";
  if (header.loopLength > 1 && header.loopStart < header.length) {
    sample += ", " + std::to_string(header.loopStart * 2);
  }
  lines.push_back(sample + "))[1];");

  lines.push_back("\tout = sampl*vel;");
  if (entry.pan == 0.0) {
    lines.push_back("\tadd = add + out");
  } else {
    lines.push_back("\tladd = ladd + out*" + FormatNumber((1 - entry.pan) / 2, 3) + ";");
    lines.push_back("\tradd = radd + out*" + FormatNumber((1 + entry.pan) / 2, 3));
  }
  lines.push_back("};");
  if (entry.voices > 1) lines.push_back("#enddef");
  return lines;
}

bool UsableAsSampleName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c == '/' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string WriteSampleFile(const RunSettings& settings, const Module& module, int instrument) {
  const InstrumentHeader& header = module.instruments[instrument];
  const std::string instrumentName = header.Name();
  if (UsableAsSampleName(instrumentName)) {
    const std::string ownName = settings.sampleDirectory + instrumentName;
    if (IsRegularFile(ownName) && CanOpenForReading(ownName)) return ownName;
  }
  const std::string name =
      settings.sampleDirectory + BaseName(settings.sourcePath) + "." + std::to_string(instrument);
  if (PathExists(name)) {
    if (CanOpenForReading(name)) return name;
    throw TanvexError("Sample file \"" + name + "\" exists but cannot be read");
  }
  CopySample(settings.sourcePath, module.sampleOffsets[instrument],
             static_cast<std::uint32_t>(header.length) * 2, name);
  return name;
}

void WriteSourceFile(const RunSettings& settings, const Module& module,
                     const InstrumentTable& table) {
  const std::string path = BaseName(settings.sourcePath) + ".QNO";
  if (SameFile(path, settings.sourcePath)) {
    throw TanvexError("The source file \"" + path + "\" would replace the module");
  }
  common::BufferedStream source(path, common::BufferedStream::Mode::Create, 4096);
  if (!source.Ok()) {
    throw TanvexError("Could not create source file \"" + path + "\"" + SystemReason(source));
  }
  WriteLine(source, "midifile(\"" + settings.midiPath + "\");");
  for (int i = 1; i <= module.instrumentCount; ++i) {
    const InstrumentSetup& entry = table.entries[i];
    const InstrumentHeader& header = module.instruments[i];
    if (!entry.used || header.length == 0) continue;
    const std::string sampleName = WriteSampleFile(settings, module, i);
    for (const std::string& line : InstrumentBlock(entry, header, sampleName)) {
      WriteLine(source, line);
    }
  }
  source.Close();
  if (!source.Ok()) {
    throw TanvexError("Error writing source file \"" + path + "\"" + SystemReason(source));
  }
}

}  // namespace tanvex
