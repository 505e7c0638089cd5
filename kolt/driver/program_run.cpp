#include "kolt/driver/program_run.h"

#include <cstdio>

#include "common/fatal_error.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/run_output_writer.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_files.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/device_run.h"
#include "kolt/driver/exit_status.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/live_input.h"
#include "kolt/driver/program_views.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/sample_name_table.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_compilation.h"
#include "kolt/midi/midi_sequencer.h"

namespace kolt {

namespace {

constexpr const char* kIntermediateFileName = "KOLT.I";

// Compile errors report the scanner's line while this lives, from the start of compilation to
// the start of execution and beyond.
class ErrorLineScope {
 public:
  explicit ErrorLineScope(const LineCounter& scanner) { SetErrorLineSource(&scanner); }
  ~ErrorLineScope() { SetErrorLineSource(nullptr); }
  ErrorLineScope(const ErrorLineScope&) = delete;
  ErrorLineScope& operator=(const ErrorLineScope&) = delete;
};

}  // namespace

std::string StoppedBySignalText(int signalNumber, double seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "Stopped by signal %d after %.1f seconds of sound.",
                signalNumber, seconds);
  return text;
}

namespace {

// Closes the files, reporting those whose last writes failed; answers whether any failed.
bool CloseOutputFiles(OutputFiles& files, Console& console) {
  files.CloseAll();
  bool failed = false;
  for (SoundFileWriter* file : files.TakeNewFailures()) {
    console.ReportError(OutputFailureText(*file));
    failed = true;
  }
  return failed;
}

// Moves the outputs into place, reporting those that could not be moved; answers whether any
// could not.
bool PlaceOutputFiles(RunFiles* files, Console& console) {
  if (files == nullptr) return false;
  const std::vector<std::string> failures = files->Finish();
  for (const std::string& failure : failures) console.ReportError(failure);
  return !failures.empty();
}

OutputFileFactory OutputFileFactoryOf(const RunEnvironment& environment) {
  if (environment.createOutputFile) return environment.createOutputFile;
  RunFiles* files = environment.files;
  return [files](const std::string& name, const SoundFormat& format) {
    return CreateRunSoundFileWriter(files, name, "output file", format);
  };
}

// Everything the run builds lives in here, so that it is released before "Done.".
int CompileAndExecute(common::BufferedStream& intermediate, RunSettings& settings,
                      RunEnvironment& environment) {
  Console& console = environment.console;
  SampleMemory samples(environment.sampleMemoryLimit);
  // The devices outlive the graph, whose device nodes refer to them.
  AudioSetup audio =
      environment.createAudio ? environment.createAudio(settings) : CreateAudioSetup(settings);
  if (audio.render != nullptr) audio.render->PlaceOutputsWith(environment.files);
  SourceScanner scanner;
  if (!scanner.SetUp(intermediate)) {
    CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(kIntermediateFileName));
  }
  ErrorLineScope errorLines(scanner);

  IdentifierTable identifiers;
  BuiltinTable builtins;
  OutputFiles outputFiles(OutputFileFactoryOf(environment));
  CodeBuffer code(samples,
                  settings.Interpret ? BackendKind::Interpreter : CodeBuffer::DefaultBackend());
  if (settings.FullRebuild) code.SetRebuildMode(RebuildMode::Full);
  MidiCompilation midi;
  midi.LiveInput = !settings.MidiInputs.empty();
  ProgramViews views(settings, console);
  ReadNamedMidiFile(midi, settings, console);

  SampleNameTable sampleNames;
  CompileContext context{scanner,          code,    settings, identifiers,  builtins,
                         outputFiles,      console, midi,     &sampleNames, audio.devices.get(),
                         environment.files};
  context.notes = views.Notes();
  Parser parser(context);
  parser.ParseProgram();
  console.EndProgressLine();
  intermediate.Close();
  const std::string renderProblem = RenderEndProblem(settings);
  if (!renderProblem.empty()) throw common::FatalError("Error: " + renderProblem, kExitUsage);
  LoopDevices devices = DevicesOf(*audio.devices);
  // Nobody can press a key to end a rendering or a run without devices: such a MIDI run ends
  // with its song.
  const bool opensNoDevice = devices.firstOutput == nullptr && devices.firstInput == nullptr;
  const std::string endProblem = FileOnlyEndProblem(settings, opensNoDevice, outputFiles.Count());
  if (!endProblem.empty()) throw common::FatalError("Error: " + endProblem, kExitUsage);
  std::string takePath = settings.MidiRecordFileName;
  if (environment.files != nullptr) {
    if (settings.MidiFileName) environment.files->AddInput(*settings.MidiFileName, "MIDI file");
    if (!settings.MidiRecordFileName.empty()) {
      takePath = environment.files->AddOutput(settings.MidiRecordFileName, "MIDI recording");
    }
    environment.files->RefuseOverlaps(console);
  }
  const std::string nullNote = NullOutputNote(*audio.devices, settings);
  if (!nullNote.empty()) console.ReportWarning(nullNote);
  DeviceRun deviceRun(*audio.devices, audio.render);
  MidiSequencer& sequencer = CreateMidiSequencer(code, midi, settings, console);
  const std::string liveProblem = LiveInputDeviceProblem(settings, devices.firstOutput != nullptr);
  if (!liveProblem.empty()) throw common::FatalError("Error: " + liveProblem, kExitUsage);
  LiveInput live(settings, devices.firstOutput, environment.openMidiInputs, takePath);
  live.Attach(sequencer);

  views.Compiled(code, identifiers, sampleNames);
  console.WriteLine("Executing ...");
  ExecutionContext execution{code,    settings,         identifiers,           devices, outputFiles,
                             console, environment.keys, environment.tickCount, {}};
  execution.deviceRun = &deviceRun;
  if (views.Wanted()) {
    execution.blockBuilt = [&views, &code](std::int64_t block) { views.BlockBuilt(code, block); };
  }
  if (environment.files != nullptr) {
    execution.firstBlockStarting = [files = environment.files] { files->KeepOutputs(); };
  }
  if (!settings.RenderFileName.empty() || opensNoDevice) {
    execution.songEnded = [&sequencer](std::int64_t position) {
      return sequencer.SongEnded(position);
    };
  }
  const ExecutionOutcome outcome = ExecuteProgram(execution);
  const bool takeFailed = !live.Finish(console);
  const std::string late =
      LateBuffersText(deviceRun.LateOutputBuffers(), deviceRun.LateInputBuffers());
  if (!late.empty()) console.ReportError(late);
  const bool viewsFailed = !views.Finish(outcome.blocksExecuted);
  bool closeFailed = CloseOutputFiles(outputFiles, console);
  // The devices are closed: every file is complete and can go into place.
  closeFailed = PlaceOutputFiles(environment.files, console) || closeFailed;
  const bool failed = closeFailed || viewsFailed || outcome.end == ExecutionEnd::OutputFailed ||
                      outcome.end == ExecutionEnd::BlockFailed ||
                      outcome.end == ExecutionEnd::DeviceFailed;
  if (failed || takeFailed) return kExitError;
  // A signal that cut short a run with an end of its own says so in the exit status; one that
  // ended a run that would otherwise go on for ever is its ordinary end, like a key.
  const int stopSignal = environment.keys.StopSignal();
  const bool hadAnEnd = settings.StopSeconds.has_value() ||
                        (execution.songEnded && sequencer.SongEndPosition().has_value());
  if (outcome.end == ExecutionEnd::KeyPressed && stopSignal != 0 && hadAnEnd) {
    const double seconds =
        static_cast<double>(outcome.blocksExecuted) * settings.BlockLength / code.sampleRate;
    console.ReportError(StoppedBySignalText(stopSignal, seconds));
    return SignalExitStatus(stopSignal);
  }
  return kExitSuccess;
}

}  // namespace

int CompileAndRun(common::BufferedStream& intermediate, RunSettings& settings,
                  RunEnvironment& environment) {
  const int status = CompileAndExecute(intermediate, settings, environment);
  if (status == kExitSuccess) environment.console.WriteLine("Done.");
  return status;
}

}  // namespace kolt
