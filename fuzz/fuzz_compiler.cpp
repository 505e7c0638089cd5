#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/program_run.h"
#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessor.h"
#include "kolt/preprocessor/preprocessor_error.h"

namespace {

using fuzz_support::QuietConsole;
using fuzz_support::ScratchFile;
using fuzz_support::ScratchFolder;

// Inputs larger than this are not tried; with the caps below every input runs in well under a
// second: one block of 64 frames, a small sample memory, a few small output files.
constexpr std::size_t kLargestInput = 1 << 16;
constexpr std::uint64_t kPreprocessedCap = 128 << 10;
constexpr std::uint64_t kIdleWorkCap = 20000;
constexpr std::uint32_t kSampleMemoryCap = 8 << 20;
constexpr int kMostOutputFiles = 4;
constexpr std::int32_t kBlockFrames = 64;

class NoKeys : public kolt::KeySource {
 public:
  bool KeyPressed() override { return false; }
  int ReadKey() override { return -1; }
};

// Whatever name a program gives, its output files are made in the scratch folder: a WAV file
// or bare data as the name says, at most a few of them.
class ScratchOutputs {
 public:
  std::unique_ptr<kolt::SoundFileWriter> Create(const std::string& name,
                                                const kolt::SoundFormat& format) {
    if (created_ >= kMostOutputFiles) return nullptr;
    const std::string path = ScratchFile("out" + std::to_string(created_++) +
                                         (kolt::HasWaveExtension(name) ? ".wav" : ".raw"));
    return kolt::CreateSoundFileWriter(path, format);
  }

 private:
  int created_ = 0;
};

void WriteFile(const std::string& path, std::string_view bytes) {
  common::BufferedStream out(path, common::BufferedStream::Mode::Create, 4096);
  out.Write(bytes.data(), bytes.size());
  out.Close();
  if (!out.Ok()) std::abort();
}

}  // namespace

// Compiles the input as a program and runs what compiles for one block. Every input must end
// in a preprocessor error, a compile error with its line, or a run; anything else (a crash, a
// run-time failure, an access outside the memory of the generated code) is a fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteFile(ScratchFile("main.qno"), input);

  kolt::RunSettings settings;
  settings.BlockLength = kBlockFrames;
  settings.StopSeconds = 1e-9;
  settings.Interpret = size > 0 && (data[size - 1] & 1) != 0;
  settings.SamplePath = ScratchFolder().string();

  kolt::DefineTable defines;
  kolt::PreprocessorOptions options;
  options.maximumOutputSize = kPreprocessedCap;
  options.maximumIdleWork = kIdleWorkCap;
  common::BufferedStream source(ScratchFile("main.qno"), common::BufferedStream::Mode::Read, 2048);
  common::BufferedStream intermediate(ScratchFile("KOLT.I"), common::BufferedStream::Mode::Create,
                                      2048);
  try {
    kolt::Preprocess(source, intermediate, defines, ScratchFolder().string(), QuietConsole(),
                     options);
  } catch (const kolt::PreprocessorError&) {
    return 0;
  }
  intermediate.Flush();
  intermediate.Seek(0);
  if (!intermediate.Ok()) std::abort();

  NoKeys keys;
  ScratchOutputs outputs;
  kolt::RunEnvironment environment{QuietConsole(), keys};
  environment.createOutputFile = [&outputs](const std::string& name,
                                            const kolt::SoundFormat& format) {
    return outputs.Create(name, format);
  };
  environment.sampleMemoryLimit = kSampleMemoryCap;
  // Devices render into the scratch folder: no input reaches the machine's sound devices.
  environment.createAudio = [](kolt::RunSettings& run) {
    run.RenderFileName = ScratchFile("render.wav");
    return kolt::CreateAudioSetup(run, {{"null", ""}}, {{"null", ""}});
  };
  try {
    kolt::CompileAndRun(intermediate, settings, environment);
  } catch (const kolt::CompileFailure& failure) {
    if (failure.Line() < 1) std::abort();
  } catch (const kolt::PreprocessorError&) {
  }
  return 0;
}
