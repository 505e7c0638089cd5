#include "kolt/driver/startup.h"

#include <exception>
#include <memory>
#include <new>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/command_line.h"
#include "kolt/driver/component_code_macros.h"
#include "kolt/driver/exit_status.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/keyboard.h"
#include "kolt/driver/program_run.h"
#include "kolt/driver/program_texts.h"
#include "kolt/driver/settings_file.h"
#include "kolt/midi/midi_tables.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"

namespace kolt {

namespace {

constexpr std::size_t kSourceBufferSize = 2048;
constexpr std::size_t kIntermediateBufferSize = 2048;
constexpr const char* kIntermediateFileName = "KOLT.I";

// Creates KOLT.I in the current directory and preprocesses the source into it, with the
// command-line definitions in the define table. The stream is left at position 0 for the
// scanner; a failure to create, write or rewind it is compile error 12.
std::unique_ptr<common::BufferedStream> PreprocessIntoIntermediate(common::BufferedStream& source,
                                                                   const RunSettings& settings,
                                                                   DefineTable& defines,
                                                                   Console& console) {
  auto intermediate = std::make_unique<common::BufferedStream>(
      kIntermediateFileName, common::BufferedStream::Mode::Create, kIntermediateBufferSize);
  const auto failIfBroken = [&] {
    if (!intermediate->Ok()) {
      CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(kIntermediateFileName));
    }
  };
  failIfBroken();
  for (const Definition& definition : settings.Definitions) {
    defines.DefineFromCommandLine(definition.name, definition.value);
  }
  DefineComponentCodeMacros(defines);
  Preprocess(source, *intermediate, defines, settings.IncludePath, console);
  intermediate->Flush();
  failIfBroken();
  intermediate->Seek(0);
  failIfBroken();
  return intermediate;
}

void WriteUsageText(Console& console) {
  for (const std::string& line : UsageLines()) console.WriteLine(line);
}

// What a command line that names no run asks for: help, the version, or the usage text of an
// unusable command line.
int EndWithoutRun(const CommandLineOutcome& commandLine, Console& console) {
  switch (commandLine.action) {
    case CommandLineAction::ShowHelp:
      WriteUsageText(console);
      return kExitSuccess;
    case CommandLineAction::ShowVersion:
      return kExitSuccess;
    default:
      if (!commandLine.error.empty()) console.ReportError("Error: " + commandLine.error);
      WriteUsageText(console);
      return kExitUsage;
  }
}

// The phases of a run, strictly one after the other. A failure in any of them throws, and
// nothing of the later phases runs.
int RunPhases(const std::vector<std::string>& arguments, Console& console,
              const std::string& settingsFile, int keyInputFd) {
  InitMidiTables();
  console.WriteLine(BannerLine());

  RunSettings settings;
  ReadSettingsFile(settingsFile, settings);
  const CommandLineOutcome commandLine = ParseCommandLine(arguments, settings);
  if (commandLine.action == CommandLineAction::ListDevices) {
    ListAudioDevices(CreateAudioSetup(settings), console);
    return kExitSuccess;
  }
  if (commandLine.action != CommandLineAction::Run) return EndWithoutRun(commandLine, console);
  const std::string audioProblem = AudioOptionProblem(settings);
  if (!audioProblem.empty()) {
    return EndWithoutRun({CommandLineAction::Unusable, audioProblem}, console);
  }

  common::BufferedStream source(settings.SourceFileName, common::BufferedStream::Mode::Read,
                                kSourceBufferSize);
  if (!source.Ok()) {
    CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(settings.SourceFileName));
  }
  console.WriteLine("Preprocessing file " + settings.SourceFileName);

  DefineTable defines;
  std::unique_ptr<common::BufferedStream> intermediate =
      PreprocessIntoIntermediate(source, settings, defines, console);
  source.Close();
  console.WriteLine("Compiling...");

  // From here on a first SIGINT or SIGTERM ends the run as a key press does.
  StopSignals stopSignals;
  ClearStopRequest();
  Keyboard keyboard(keyInputFd);
  KeyboardKeys keys(keyboard);
  RunEnvironment environment{console, keys};
  return CompileAndRun(*intermediate, settings, environment);
}

}  // namespace

int RunKolt(const std::vector<std::string>& arguments, Console& console,
            const std::string& settingsFile) {
  return RunKolt(arguments, console, settingsFile, STDIN_FILENO);
}

int RunKolt(const std::vector<std::string>& arguments, Console& console,
            const std::string& settingsFile, int keyInputFd) {
  try {
    const int status = RunPhases(arguments, console, settingsFile, keyInputFd);
    console.Flush();
    return status;
  } catch (const common::FatalError& error) {
    console.ReportError(error.what());
    return error.ExitStatus();
  } catch (const std::bad_alloc&) {
    console.ReportError("Out of memory");
    return kExitError;
  } catch (const std::exception& error) {
    console.ReportError(std::string("Error: ") + error.what());
    return kExitError;
  }
}

int RunKolt(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::string executable = ExecutablePath();
  return RunKolt(arguments, StandardConsole(),
                 executable.empty() ? std::string() : SettingsFileName(executable));
}

}  // namespace kolt
