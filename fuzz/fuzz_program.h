#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/component_code_macros.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/program_run.h"
#include "kolt/midi/midi_tables.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "kolt/preprocessor/preprocessor_error.h"

// Runs a program in-process as the kolt program would, with every file it makes in the scratch
// folder and small caps on memory and preprocessing, for targets that feed a program a file.
namespace fuzz_program {

inline constexpr std::uint64_t kPreprocessedCap = 256 << 10;
inline constexpr std::uint64_t kIdleWorkCap = 20000;
inline constexpr std::uint32_t kSampleMemoryCap = 8 << 20;
inline constexpr int kMostOutputFiles = 4;

// How a run ended, and the bytes of every file it wrote.
struct Outcome {
  bool preprocessed = false;
  bool compiled = false;
  int compileError = 0;  // the code of the compile error when it did not compile
  int status = -1;       // CompileAndRun's exit status when it compiled
  // Each file an outfile or indevice statement named, with what was written to it, in the
  // order they were made; the first output device's file comes last, as "render.wav".
  std::vector<std::pair<std::string, std::string>> files;

  const std::string* File(const std::string& name) const {
    for (const auto& [fileName, bytes] : files) {
      if (fileName == name) return &bytes;
    }
    return nullptr;
  }
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteAll(const std::string& path, const void* bytes, std::size_t size) {
  common::BufferedStream out(path, common::BufferedStream::Mode::Create, 4096);
  out.Write(bytes, size);
  out.Close();
  if (!out.Ok()) std::abort();
}

class NoKeys : public kolt::KeySource {
 public:
  bool KeyPressed() override { return false; }
  int ReadKey() override { return -1; }
};

// Preprocesses the source file at `sourcePath` with `settings` (its include path and its -d
// definitions, and the component code macros as the program defines them), compiles it and runs
// it; `settings` must give the run an end (StopSeconds). The run renders, over one "null"
// device each way, so no input reaches the machine's sound devices: the first output device
// writes render.wav in the scratch folder, and input devices read `inputFile` (silence when it
// is empty). Outfile and recording names become out0, out1, ... there.
inline Outcome RunProgram(const std::string& sourcePath, kolt::RunSettings settings,
                          const std::string& inputFile = {}) {
  static const bool tablesReady = [] {
    kolt::InitMidiTables();
    // Every block that reuses its routine is checked against a full build of it.
    ::setenv("KOLT_CHECK_REBUILD", "1", 0);
    return true;
  }();
  (void)tablesReady;
  Outcome outcome;
  const std::string intermediatePath = fuzz_support::ScratchFile("KOLT.I");
  common::BufferedStream source(sourcePath, common::BufferedStream::Mode::Read, 2048);
  common::BufferedStream intermediate(intermediatePath, common::BufferedStream::Mode::Create, 2048);
  kolt::DefineTable defines;
  for (const kolt::Definition& definition : settings.Definitions) {
    defines.DefineFromCommandLine(definition.name, definition.value);
  }
  kolt::DefineComponentCodeMacros(defines);
  kolt::PreprocessorOptions options;
  options.maximumOutputSize = kPreprocessedCap;
  options.maximumIdleWork = kIdleWorkCap;
  try {
    kolt::Preprocess(source, intermediate, defines, settings.IncludePath,
                     fuzz_support::QuietConsole(), options);
  } catch (const kolt::PreprocessorError&) {
    return outcome;
  }
  outcome.preprocessed = true;
  intermediate.Flush();
  intermediate.Seek(0);
  if (!intermediate.Ok()) std::abort();

  std::vector<std::pair<std::string, std::string>> made;  // name asked for, scratch path
  NoKeys keys;
  kolt::RunEnvironment environment{fuzz_support::QuietConsole(), keys};
  environment.createOutputFile =
      [&made](const std::string& name,
              const kolt::SoundFormat& format) -> std::unique_ptr<kolt::SoundFileWriter> {
    if (made.size() >= static_cast<std::size_t>(kMostOutputFiles)) return nullptr;
    const std::string path = fuzz_support::ScratchFile(
        "out" + std::to_string(made.size()) + (kolt::HasWaveExtension(name) ? ".wav" : ".raw"));
    made.emplace_back(name, path);
    return kolt::CreateSoundFileWriter(path, format);
  };
  environment.sampleMemoryLimit = kSampleMemoryCap;
  const std::string renderPath = fuzz_support::ScratchFile("render.wav");
  settings.RenderFileName = renderPath;
  settings.InputFileName = inputFile;
  environment.createAudio = [](kolt::RunSettings& run) {
    return kolt::CreateAudioSetup(run, {{"null", ""}}, {{"null", ""}});
  };
  try {
    outcome.status = kolt::CompileAndRun(intermediate, settings, environment);
    outcome.compiled = true;
  } catch (const kolt::CompileFailure& failure) {
    if (failure.Line() < 1) std::abort();
    outcome.compileError = failure.Code();
  }
  for (const auto& [name, path] : made) outcome.files.emplace_back(name, ReadAll(path));
  outcome.files.emplace_back("render.wav", ReadAll(renderPath));
  std::remove(renderPath.c_str());
  for (const auto& [name, path] : made) std::remove(path.c_str());
  return outcome;
}

}  // namespace fuzz_program
