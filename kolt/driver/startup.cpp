#include "kolt/driver/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <new>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "common/printable_text.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/line_origins.h"
#include "kolt/base/run_files.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/command_line.h"
#include "kolt/driver/component_code_macros.h"
#include "kolt/driver/exit_status.h"
#include "kolt/driver/intermediate_file.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/keyboard.h"
#include "kolt/driver/long_options.h"
#include "kolt/driver/program_run.h"
#include "kolt/driver/program_texts.h"
#include "kolt/driver/settings_file.h"
#include "kolt/midi/midi_tables.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "kolt/preprocessor/preprocessor_error.h"

namespace kolt {

namespace {

constexpr std::size_t kSourceBufferSize = 2048;

// Preprocesses the source, with the command-line definitions in the define table, into the
// run's private intermediate file, then publishes it as KOLT.I: right after preprocessing, so
// that a compile error, or a preprocessor error with what was written so far, leaves it for the
// user to read. The stream is left at position 0 for the scanner; a failure to create, write,
// publish or rewind it is compile error 12. `origins` gets the origin of every line written.
std::unique_ptr<IntermediateFile> PreprocessIntoIntermediate(common::BufferedStream& source,
                                                             const RunSettings& settings,
                                                             DefineTable& defines, Console& console,
                                                             LineOrigins& origins,
                                                             RunFiles& files) {
  const auto fail = [] {
    CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(IntermediateFile::kPublishedName));
  };
  const std::string notKept = std::string(IntermediateFile::kPublishedName) + " was not kept: ";
  std::unique_ptr<IntermediateFile> intermediate = IntermediateFile::Create();
  if (!intermediate) fail();
  if (!intermediate->Publishable()) {
    console.ReportWarning(notKept + "the current folder cannot be written (" +
                          intermediate->FolderProblem() + ")");
  } else if (intermediate->WouldReplace(settings.SourceFileName)) {
    // A run never writes over its own input.
    intermediate->Discard();
    console.ReportWarning(notKept + "it is the source file");
  }
  common::BufferedStream& stream = intermediate->Stream();
  for (const Definition& definition : settings.Definitions) {
    defines.DefineFromCommandLine(definition.name, definition.value);
  }
  DefineComponentCodeMacros(defines);
  int publishError = 0;
  PreprocessorOptions options;
  options.sourceName = settings.SourceFileName;
  options.origins = &origins;
  options.files = &files;
  try {
    Preprocess(source, stream, defines, settings.IncludePath, console, options);
  } catch (const PreprocessorError&) {
    if (intermediate->Publishable()) intermediate->Publish(publishError);
    throw;
  }
  stream.Flush();
  if (!stream.Ok()) fail();
  if (intermediate->Publishable() && !intermediate->Publish(publishError)) fail();
  stream.Seek(0);
  if (!stream.Ok()) fail();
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
      for (const std::string& line : LongOptionHelpLines()) console.WriteLine(line);
      return kExitSuccess;
    case CommandLineAction::ShowVersion:
      return kExitSuccess;
    default:
      if (!commandLine.error.empty()) console.ReportError("Error: " + commandLine.error);
      WriteUsageText(console);
      return kExitUsage;
  }
}

// Whether the command line renders onto the file that the standard output is (--render=
// /dev/stdout, or a name of the file the output was sent to), which the console must then
// leave to the sound.
bool RendersOntoStandardOutput(const std::vector<std::string>& arguments) {
  RunSettings probe;
  if (ParseCommandLine(arguments, probe).action != CommandLineAction::Run) return false;
  struct stat render {};
  struct stat output {};
  return !probe.RenderFileName.empty() && ::stat(probe.RenderFileName.c_str(), &render) == 0 &&
         ::fstat(STDOUT_FILENO, &output) == 0 && render.st_dev == output.st_dev &&
         render.st_ino == output.st_ino;
}

// The phases of a run, strictly one after the other. A failure in any of them throws, and
// nothing of the later phases runs.
int RunPhases(const std::vector<std::string>& arguments, Console& console,
              const std::string& settingsFile, int keyInputFd) {
  InitMidiTables();
  if (RendersOntoStandardOutput(arguments)) console.SendOutputToErrors();
  console.WriteLine(BannerLine());

  RunSettings settings;
  ReadSettingsFile(settingsFile, settings);
  const CommandLineOutcome commandLine = ParseCommandLine(arguments, settings);
  if (commandLine.action == CommandLineAction::ListDevices) {
    ListAudioDevices(CreateAudioSetup(settings), console);
    ListSystemMidiInputs(console);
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
  console.WriteLine("Preprocessing file " + common::PrintableText(settings.SourceFileName));

  // From here on a first SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the run as a key press does,
  // after its block; a second one ends the program at once, the private intermediate file
  // removed.
  StopSignals stopSignals;
  ClearStopRequest();
  // What the run reads and writes: no output may overwrite an input, and every output is
  // written beside its name and moved into place when the run ends.
  RunFiles files;
  files.AddInput(settings.SourceFileName, "source file");
  files.AddInput(settingsFile, "settings file");
  files.AddInput(settings.InputFileName, "input file");
  DefineTable defines;
  LineOrigins origins;
  std::unique_ptr<IntermediateFile> intermediate =
      PreprocessIntoIntermediate(source, settings, defines, console, origins, files);
  source.Close();
  console.WriteLine("Compiling...");

  Keyboard keyboard(keyInputFd);
  KeyboardKeys keys(keyboard);
  RunEnvironment environment{console, keys};
  environment.files = &files;
  // Compile errors and warnings name the source line behind the line of KOLT.I they report.
  ErrorOriginsScope errorOrigins(origins);
  return CompileAndRun(intermediate->Stream(), settings, environment);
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
