#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/buffered_stream.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/execution_loop.h"
#include "kolt/driver/live_input.h"
#include "kolt/frontend/output_files.h"

namespace kolt {

class Console;
class KeySource;
class RunFiles;
struct RunSettings;

// What a run talks to outside the program: the console, the keys that end it, the files it reads
// and writes, where outfile creates its files, the clock of the status line and how large sample
// memory may grow.
struct RunEnvironment {
  Console& console;
  KeySource& keys;
  // Places the outputs (each written as NAME.part and moved onto NAME at the end) and records
  // the inputs that no output may overwrite; none: files are written under their names.
  RunFiles* files = nullptr;
  // None: CreateSoundFileWriter, through `files` when given.
  OutputFileFactory createOutputFile = nullptr;
  TickSource tickCount = SystemTickCount;
  std::uint32_t sampleMemoryLimit = SampleMemory::kDefaultSizeLimit;
  // Makes the sound platform and the device lists of the run; none: CreateAudioSetup.
  std::function<AudioSetup(RunSettings&)> createAudio = nullptr;
  // Opens the live MIDI sources of --midi-in; none: the system's (OpenMidiInputs).
  MidiInputOpener openMidiInputs = nullptr;
};

// The phases after preprocessing: compiles the program in `intermediate` (positioned at its
// start; closed once the program is read), prints "Executing ...", runs it until it is
// stopped, releases the graph and its files and, when the run succeeded, prints "Done.".
// Compile errors throw CompileFailure; a run under --render, or one whose only outputs are files,
// that has no end is a usage error (exit status 2), and an output that would overwrite an input
// or another output is compile error 12 (RunFiles::RefuseOverlaps), both before the first block.
// Answers the exit status: 1 when an output file could not be written or moved into place, a
// block could not be built or a device failed (each reported); 128 + the signal number when a stop
// signal cut short a run that had an end of its own (--seconds, or the song's end of a MIDI run
// that ends with its song), reported with StoppedBySignalText; else 0.
int CompileAndRun(common::BufferedStream& intermediate, RunSettings& settings,
                  RunEnvironment& environment);

// The line that tells how far a run got that a signal cut short, e.g. "Stopped by signal 15
// after 2.4 seconds of sound.".
std::string StoppedBySignalText(int signalNumber, double seconds);

}  // namespace kolt
