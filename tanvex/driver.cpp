/*
 * Runs one conversion from the arguments to the exit status. RunTanvex reads the settings, and Run
 * loads the module and either lists it or prepares the instruments and hands them to
 * ConvertModule. Output names are registered with one OutputFiles object, whose Commit is the last
 * step, so an exception on the way skips it. Exceptions from Run end in RunTanvex, which prints
 * them and picks the status.
 */
#include "tanvex/driver.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/fatal_error.h"
#include "common/printable_text.h"
#include "tanvex/command_line.h"
#include "tanvex/conversion.h"
#include "tanvex/definition_file.h"
#include "tanvex/instrument_table.h"
#include "tanvex/midi_writer.h"
#include "tanvex/module.h"
#include "tanvex/module_listing.h"
#include "tanvex/module_reader.h"
#include "tanvex/output_files.h"
#include "tanvex/paths.h"
#include "tanvex/source_writer.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

// "Could not open file." stands for every module that cannot be read; when the file is there, a
// line before it says why, so that nobody goes looking for a missing file.
TanvexError ModuleReadError(const std::string& path) {
  const std::string cannotOpen = "Could not open file.";
  // With an error_code the query answers false on failure and does not throw, so the checks below
  // still get their turn.
  std::error_code error;
  // Asked first, so that a folder gets its own message and not the one about a file that ends too
  // early.
  if (std::filesystem::is_directory(path, error)) {
    return TanvexError(common::QuotedName(path) + " is a folder, not a module\n" + cannotOpen);
  }
  if (CanOpenForReading(path)) {
    return TanvexError(common::QuotedName(path) +
                       " is not a module: the file ends before its headers and " + "patterns\n" +
                       cannotOpen);
  }
  return TanvexError(cannotOpen);
}

void ConvertModule(Module& module, InstrumentTable& table, const RunSettings& settings,
                   OutputFiles& outputs, std::ostream& out) {
  // No line end here: the progress dots of ConvertPatterns continue this line.
  out << "Converting " << std::flush;
  Converter converter(module, table, settings.voicesFromChannels);
  try {
    converter.PrepareNotes();
    converter.AssignResources();
    converter.InitTracks();
    converter.AddTitle();
    converter.ConvertPatterns(&out);
  } catch (...) {
    // Ends the line of dots, so that the error message starts on a new one; the same exception
    // then goes on to RunTanvex.
    out << "\n" << std::flush;
    throw;
  }
  out << "\n";
  // Both names are taken before anything is written, so that a refused one leaves no file.
  const std::string midiPath =
      outputs.Add(settings.midiPath, "MIDI file", OutputFiles::Existing::kReplace);
  const std::string sourcePath =
      settings.writeSource
          ? outputs.Add(SourceFileName(settings), "source file", OutputFiles::Existing::kReplace)
          : std::string();
  // The message shows the name from the settings, while the file is written to the path that Add
  // returned.
  out << "Writing .MID file " << common::QuotedName(settings.midiPath) << "\n" << std::flush;
  WriteMidiFile(midiPath, converter.Tracks());
  if (settings.writeSource) {
    out << "Writing .QNO file\n" << std::flush;
    // By now the module's cells are in their converted form and the table is complete, so this
    // step has to follow the conversion.
    WriteSourceFile(sourcePath, settings, module, table, outputs);
  }
}

void Run(const RunSettings& settings, std::ostream& out) {
  // Listing wins over writing a source file when both options are given.
  const bool writesSource = settings.writeSource && !settings.listOnly;
  // Checked before the module is read, so that an unusable name stops the run early.
  if (writesSource) CheckNamesForSource(settings);
  out << "Reading .MOD file " << common::QuotedName(settings.sourcePath) << "\n" << std::flush;
  Module module;
  if (ReadModule(module, settings.sourcePath, settings.forcedInstruments) != 0) {
    throw ModuleReadError(settings.sourcePath);
  }
  if (settings.listOnly) {
    ListModuleInfo(module, out);
    return;
  }
  OutputFiles outputs;
  // The inputs are made known before any output name is added.
  outputs.AddInput(settings.sourcePath, "module");
  InstrumentTable table;
  // The order matters: defaults first, then the definition file over them, and the converter fills
  // in what is still automatic.
  PrepareInstruments(table, module);
  if (settings.useDefinitionFile) {
    outputs.AddInput(ReadDefinitionFile(settings, module.instrumentCount, table, out),
                     "module definition file");
  }
  ConvertModule(module, table, settings, outputs, out);
  outputs.Commit();
}

}  // namespace

int RunTanvex(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
  // Printed for every outcome, which is why kVersion has nothing to add.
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
      // Status 2 marks unusable arguments, apart from the 1 of a general error below.
      return 2;
    case CommandLineResult::kRun:
      break;
  }
  try {
    Run(settings, out);
  } catch (const common::FatalError& error) {
    // Flushed first, so that the normal output stands before the error text when both go to the
    // same terminal.
    out << std::flush;
    errors << error.what() << "\n";
    // A FatalError brings its own exit status and is printed without the "Error: " prefix; other
    // exceptions get the prefix and status 1.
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
