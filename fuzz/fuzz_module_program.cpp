#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_program.h"
#include "fuzz_support.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "tanvex/conversion.h"
#include "tanvex/instrument_table.h"
#include "tanvex/midi_writer.h"
#include "tanvex/module.h"
#include "tanvex/module_reader.h"
#include "tanvex/output_files.h"
#include "tanvex/run_settings.h"
#include "tanvex/source_writer.h"
#include "tanvex/tanvex_error.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestInput = 1 << 16;
constexpr std::int32_t kBlockLengths[] = {16, 64, 100, 512};
constexpr double kSampleRate = 22050.0;
constexpr std::size_t kWaveHeaderBytes = 44;

void Check(bool condition, const char* what) {
  if (condition) return;
  fuzz_support::LeaveScratchFolder();
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

void EmptyScratchFolder() {
  for (const auto& entry : fs::directory_iterator(fuzz_support::ScratchFolder())) {
    fs::remove_all(entry.path());
  }
}

// The program that plays a converted module, as the examples give it.
const std::string& WrapperText() {
  static const std::string text =
      fuzz_program::ReadAll(KOLT_SOURCE_DIR "/examples/module_wrapper.qno");
  if (text.find("#include song.qno") == std::string::npos) std::abort();
  return text;
}

// Converts the module in.mod as `tanvex -s` does into in.MID, in.QNO and the sample files in
// the current folder; false when TANVEX refuses it.
bool Convert(bool voicesFromChannels) {
  const std::string modulePath = fuzz_support::ScratchFile("in.mod");
  tanvex::Module module;
  if (tanvex::ReadModule(module, modulePath, 0) != 0) return false;
  tanvex::RunSettings settings;
  settings.sourcePath = modulePath;
  settings.midiPath = fuzz_support::ScratchFile("in.MID");
  settings.writeSource = true;
  settings.voicesFromChannels = voicesFromChannels;
  tanvex::InstrumentTable table;
  tanvex::PrepareInstruments(table, module);
  tanvex::Converter converter(module, table, settings.voicesFromChannels);
  if (!fuzz_support::ConvertModule(converter)) return false;
  try {
    tanvex::CheckNamesForSource(settings);
    tanvex::OutputFiles outputs;
    outputs.AddInput(modulePath, "module");
    const std::string midi =
        outputs.Add(settings.midiPath, "MIDI file", tanvex::OutputFiles::Existing::kReplace);
    const std::string source = outputs.Add(tanvex::SourceFileName(settings), "source file",
                                           tanvex::OutputFiles::Existing::kReplace);
    tanvex::WriteMidiFile(midi, converter.Tracks());
    tanvex::WriteSourceFile(source, settings, module, table, outputs);
    outputs.Commit();
  } catch (const tanvex::TanvexError&) {
    return false;
  }
  return true;
}

}  // namespace

// The first byte chooses the run, the rest is a tracker module. TANVEX converts it in the
// scratch folder, the current directory; its source becomes song.qno, which the example
// wrapper includes, and KOLT runs the wrapper for a few blocks with each backend. Bit 0: voices
// from the module's channels; bit 1: the interpreter first; bits 2-3: the block length; bits
// 4-6: how many blocks; bit 7: the run starts 0.37 seconds into the song. What TANVEX writes
// must compile and run, the same on both backends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kLargestInput) return 0;
  const std::string& wrapper = WrapperText();
  const fuzz_support::InScratchFolder here;
  const std::uint8_t choice = data[0];
  EmptyScratchFolder();
  fuzz_program::WriteAll(fuzz_support::ScratchFile("in.mod"), data + 1, size - 1);
  if (!Convert((choice & 1) != 0)) return 0;
  fs::rename(fuzz_support::ScratchFile("in.QNO"), fuzz_support::ScratchFile("song.qno"));
  const std::string mainPath = fuzz_support::ScratchFile("main.qno");
  fuzz_program::WriteAll(mainPath, wrapper.data(), wrapper.size());

  kolt::RunSettings settings;
  settings.IncludePath = fuzz_support::ScratchFolder().string();
  settings.SamplePath = settings.IncludePath;
  settings.BlockLength = kBlockLengths[(choice >> 2) & 3];
  if (choice & 0x80) settings.StartTime = 0.37f;
  const int blocks = 1 + 3 * ((choice >> 4) & 7);
  // Half a sample short of the last block, so that the run ends after exactly `blocks`.
  settings.StopSeconds = (blocks * static_cast<double>(settings.BlockLength) - 0.5) / kSampleRate;
  settings.Interpret = (choice & 2) != 0;
  const fuzz_program::Outcome first = fuzz_program::RunProgram(mainPath, settings);
  settings.Interpret = !settings.Interpret;
  const fuzz_program::Outcome second = fuzz_program::RunProgram(mainPath, settings);

  Check(first.preprocessed && second.preprocessed, "the wrapper and the song preprocess");
  Check(first.compiled == second.compiled && first.compileError == second.compileError,
        "both backends compile alike");
  Check(first.status == second.status, "both backends end alike");
  Check(first.files == second.files, "both backends write the same bytes");
  // Samples beyond the fuzz target's small sample memory are the only reason to refuse.
  if (!first.compiled && first.compileError == kolt::kErrorOutOfMemory) return 0;
  Check(first.compiled, "a converted module compiles");
  Check(first.status == 0, "a converted module runs");
  const std::string* sound = first.File("module.wav");
  Check(sound != nullptr, "the wrapper writes module.wav");
  Check(sound->size() ==
            kWaveHeaderBytes + static_cast<std::size_t>(blocks) * settings.BlockLength * 2 * 2,
        "every block is written");
  return 0;
}
