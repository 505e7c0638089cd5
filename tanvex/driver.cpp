#include "tanvex/driver.h"

#include <exception>

#include "common/fatal_error.h"
#include "tanvex/command_line.h"
#include "tanvex/conversion.h"
#include "tanvex/definition_file.h"
#include "tanvex/instrument_table.h"
#include "tanvex/midi_writer.h"
#include "tanvex/module.h"
#include "tanvex/module_listing.h"
#include "tanvex/module_reader.h"
#include "tanvex/paths.h"
#include "tanvex/source_writer.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

void ConvertModule(Module& module, InstrumentTable& table, const RunSettings& settings,
                   std::ostream& out) {
  out << "Converting " << std::flush;
  Converter converter(module, table, settings.voicesFromChannels);
  try {
    converter.PrepareNotes();
    converter.AssignResources();
    converter.InitTracks();
    converter.AddTitle();
    converter.ConvertPatterns(&out);
  } catch (...) {
    out << "\n" << std::flush;
    throw;
  }
  out << "\n";
  out << "Writing .MID file \"" << settings.midiPath << "\"\n" << std::flush;
  if (SameFile(settings.midiPath, settings.sourcePath)) {
    throw TanvexError("The MIDI file \"" + settings.midiPath + "\" would replace the module");
  }
  WriteMidiFile(settings.midiPath, converter.Tracks());
}

void Run(const RunSettings& settings, std::ostream& out) {
  out << "Reading .MOD file \"" << settings.sourcePath << "\"\n" << std::flush;
  Module module;
  if (ReadModule(module, settings.sourcePath, settings.forcedInstruments) != 0) {
    throw TanvexError("Could not open file.");
  }
  if (settings.listOnly) {
    ListModuleInfo(module, out);
    return;
  }
  InstrumentTable table;
  PrepareInstruments(table, module);
  if (settings.useDefinitionFile) {
    ReadDefinitionFile(settings, module.instrumentCount, table, out);
  }
  ConvertModule(module, table, settings, out);
  if (settings.writeSource) {
    out << "Writing .QNO file\n" << std::flush;
    WriteSourceFile(settings, module, table);
  }
}

}  // namespace

int RunTanvex(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
  out << kBanner << "\n";
  RunSettings settings;
  switch (ParseCommandLine(arguments, settings, errors)) {
    case CommandLineResult::kHelp:
      PrintUsage(out);
      return 0;
    case CommandLineResult::kVersion:
      return 0;
    case CommandLineResult::kUnusable:
      PrintUsage(out);
      return 2;
    case CommandLineResult::kRun:
      break;
  }
  try {
    Run(settings, out);
  } catch (const common::FatalError& error) {
    out << std::flush;
    errors << error.what() << "\n";
    return error.ExitStatus();
  } catch (const std::exception& error) {
    out << std::flush;
    errors << "Error: " << error.what() << "\n";
    return 1;
  }
  out << std::flush;
  return 0;
}

}  // namespace tanvex
