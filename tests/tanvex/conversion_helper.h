/*
 * Turns module bytes or a module file into finished event tracks and renders events as text lines
 * that tests can compare. ConvertBytes stores the bytes in the scratch folder and passes the path
 * to ConvertFile, which runs the reader, the optional definition text and the converter in a fixed
 * order. Describe gives the text of one event; its track form and ExpectedDump build on that.
 * MIDO_DUMP obtains the matching text from Python, and is a macro because skipping and fatal
 * assertions must return from the test itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/conversion.h"
#include "tanvex/definition_file.h"
#include "tanvex/instrument_table.h"
#include "tanvex/module.h"
#include "tanvex/module_reader.h"

namespace tanvex_test {

// A module read from a file and converted by the steps of the driver.
struct ConvertedModule {
  // The converter is built from the module and the table, so all three live together. It is
  // declared after them and is therefore destroyed before them.
  tanvex::Module module;
  tanvex::InstrumentTable table;
  std::unique_ptr<tanvex::Converter> converter;
  std::string progress;

  const std::vector<tanvex::EventTrack>& Tracks() const { return converter->Tracks(); }
};

// Reads `path` and converts it, applying `definition` as a definition file text when given.
inline std::unique_ptr<ConvertedModule> ConvertFile(const std::string& path,
                                                    const std::string& definition = "",
                                                    bool voicesFromChannels = true) {
  auto converted = std::make_unique<ConvertedModule>();
  // A failed read is recorded and gives a null pointer, so callers check the result before they
  // use it.
  if (tanvex::ReadModule(converted->module, path, 0) != 0) {
    ADD_FAILURE() << "could not read " << path;
    return nullptr;
  }
  tanvex::PrepareInstruments(converted->table, converted->module);
  // The definition changes the table that PrepareInstruments has set up, and is complete before
  // the converter is built from that table.
  if (!definition.empty()) {
    tanvex::DefinitionReader reader(converted->module.instrumentCount, converted->table);
    reader.Feed(definition.data(), definition.size());
    reader.Finish();
  }
  converted->converter =
      std::make_unique<tanvex::Converter>(converted->module, converted->table, voicesFromChannels);
  std::ostringstream progress;
  // Exceptions from these steps are not caught here, so a test that expects a rejection catches
  // TanvexError itself.
  converted->converter->PrepareNotes();
  converted->converter->AssignResources();
  converted->converter->InitTracks();
  converted->converter->AddTitle();
  converted->converter->ConvertPatterns(&progress);
  converted->progress = progress.str();
  return converted;
}

// The file name is fixed, so a second conversion in one test overwrites the first file, which has
// been read by then.
inline std::unique_ptr<ConvertedModule> ConvertBytes(const testing_support::ScratchDir& scratch,
                                                     const std::string& bytes,
                                                     const std::string& definition = "",
                                                     bool voicesFromChannels = true) {
  return ConvertFile(scratch.Write("test.mod", bytes), definition, voicesFromChannels);
}

inline std::string Hex(const std::string& text) {
  std::ostringstream out;
  // The unsigned type keeps bytes above 0x7F at two digits instead of sign-extending them. The
  // width applies to one output, so it is set again for each byte: "Two" gives 54776f.
  for (unsigned char c : text) out << std::hex << std::setw(2) << std::setfill('0') << int(c);
  return out.str();
}

// One event in the form that midi_dump.py prints.
inline std::string Describe(const tanvex::TrackEvent& event) {
  const std::string time = std::to_string(event.time) + " ";
  const std::string channel = std::to_string(event.channel) + " ";
  // The first data byte is in the low bits and the second starts at bit 8: 0x7F30 is key 48 with
  // velocity 127. A pitch bend instead uses the low 14 bits as one number, with 8192 as its
  // centre.
  const std::string first = std::to_string(event.data & 0x7F);
  const std::string second = std::to_string((event.data >> 8) & 0x7F);
  switch (event.status) {
    case tanvex::kNoteOn:
      return time + "note_on " + channel + first + " " + second;
    case tanvex::kKeyPressure:
      return time + "key_pressure " + channel + first + " " + second;
    case tanvex::kProgramChange:
      return time + "program " + channel + first;
    case tanvex::kPitchBend:
      return time + "pitch_bend " + channel + std::to_string(event.data & 0x3FFF);
    case tanvex::kMetaEvent:
      // In a meta event the channel field holds the kind of event. Texts are printed in hex, so
      // spaces and line breaks in them cannot split a line.
      if (event.channel == tanvex::kMetaTempo) return time + "tempo " + std::to_string(event.data);
      if (event.channel == tanvex::kMetaText) return time + "text " + Hex(event.text);
      if (event.channel == tanvex::kMetaTrackName) return time + "track_name " + Hex(event.text);
      break;
    default:
      break;
  }
  // An event of another kind still yields a line, so it shows up in a comparison instead of
  // vanishing.
  return time + "unknown";
}

inline std::vector<std::string> Describe(const tanvex::EventTrack& track) {
  std::vector<std::string> lines;
  for (const tanvex::TrackEvent& event : track) lines.push_back(Describe(event));
  return lines;
}

// The dump that midi_dump.py should print for a file written from `tracks`.
inline std::string ExpectedDump(const std::vector<tanvex::EventTrack>& tracks) {
  std::string dump = "header 1 " + std::to_string(tracks.size()) + " 48\n";
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    dump += "track " + std::to_string(t) + "\n";
    for (const std::string& line : Describe(tracks[t])) dump += line + "\n";
    // The end is placed at the time of the last event; an empty track has none to ask and ends at
    // 0.
    const std::int32_t end = tracks[t].Count() ? tracks[t].At(tracks[t].Count() - 1).time : 0;
    dump += std::to_string(end) + " end\n";
  }
  return dump;
}

// What mido reads from the MIDI file at `path`; skips the test when no Python with mido exists.
#define MIDO_DUMP(scratch, path, dump)                                                       \
  do {                                                                                       \
    const std::string python = ::testing_support::PythonWithMido((scratch).Path().string()); \
    if (python.empty())                                                                      \
      GTEST_SKIP() << "python3 with mido (Debian python3-mido) is not installed";            \
    const ::testing_support::ProcessResult reading = ::testing_support::RunProcess(          \
        python, {KOLT_SOURCE_DIR "/tests/tanvex/midi_dump.py", (path)},                      \
        (scratch).Path().string());                                                          \
    ASSERT_EQ(reading.status, 0) << "mido could not read " << (path) << ": " << reading.err; \
    (dump) = reading.out;                                                                    \
  } while (0)

}  // namespace tanvex_test
