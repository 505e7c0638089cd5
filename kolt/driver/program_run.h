#pragma once

#include <cstdint>

#include "common/buffered_stream.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/driver/execution_loop.h"
#include "kolt/frontend/output_files.h"

namespace kolt {

class Console;
class KeySource;
struct RunSettings;

// What a run talks to outside the program: the console, the keys that end it, where outfile
// creates its files, the clock of the status line and how large sample memory may grow.
struct RunEnvironment {
  Console& console;
  KeySource& keys;
  OutputFileFactory createOutputFile = CreateSoundFileWriter;
  TickSource tickCount = SystemTickCount;
  std::uint32_t sampleMemoryLimit = SampleMemory::kDefaultSizeLimit;
};

// The phases after preprocessing: compiles the program in `intermediate` (positioned at its
// start; closed once the program is read), prints "Executing ...", runs it until it is
// stopped, releases the graph and its files and prints "Done.". Compile errors throw
// CompileFailure. Answers the exit status: 1 when an output file could not be written or a
// block could not be built (both reported), else 0.
int CompileAndRun(common::BufferedStream& intermediate, RunSettings& settings,
                  RunEnvironment& environment);

}  // namespace kolt
