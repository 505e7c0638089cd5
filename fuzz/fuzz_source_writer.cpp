#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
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

constexpr std::size_t kLargestInput = 1 << 19;

void Check(bool condition) {
  if (condition) return;
  fuzz_support::LeaveScratchFolder();
  __builtin_trap();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void EmptyScratchFolder() {
  for (const auto& entry : fs::directory_iterator(fuzz_support::ScratchFolder())) {
    fs::remove_all(entry.path());
  }
}

// The number of files and folders in the scratch folder; none of them may be a part file.
std::size_t CountFiles() {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fuzz_support::ScratchFolder())) {
    Check(entry.path().extension() != ".part");
    ++count;
  }
  return count;
}

// Every line of the source holds its quotes in pairs and no control character but a tab.
void CheckSource(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Check(!line.empty() && line.back() == '\r');
    line.pop_back();
    std::size_t quotes = 0;
    for (const char c : line) {
      quotes += c == '"';
      Check(static_cast<unsigned char>(c) >= 0x20 ? c != 0x7F : c == '\t');
    }
    Check(quotes == 0 || quotes == 2);
  }
  for (const char* comment : {"/*", "*/", "//"}) Check(text.find(comment) == std::string::npos);
}

}  // namespace

// The run's current directory is the scratch folder, where the source file goes. The first
// byte chooses the run's options, the rest is the module. Bit 0: voices from the MOD
// channels; bit 1: samples into the folder "samples"; bit 2: "samples" is a file, so that no
// sample can be written; bit 3: a file of the user's under instrument 1's name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kLargestInput) return 0;
  const fuzz_support::InScratchFolder here;
  const std::uint8_t options = data[0];
  EmptyScratchFolder();
  const std::string modulePath = fuzz_support::ScratchFile("in.mod");
  {
    common::BufferedStream input(modulePath, common::BufferedStream::Mode::Create, 4096);
    input.Write(data + 1, size - 1);
  }
  tanvex::Module module;
  if (tanvex::ReadModule(module, modulePath, 0) != 0) return 0;

  tanvex::RunSettings settings;
  settings.sourcePath = modulePath;
  settings.midiPath = fuzz_support::ScratchFile("in.MID");
  settings.writeSource = true;
  settings.voicesFromChannels = (options & 1) != 0;
  if (options & 2) {
    settings.sampleDirectory = fuzz_support::ScratchFile("samples") + "/";
    if (options & 4) {
      std::ofstream(fuzz_support::ScratchFile("samples")) << "not a folder";
    } else {
      fs::create_directory(fuzz_support::ScratchFile("samples"));
    }
  }
  // Names like "in.2" are left to the samples of the module.
  const std::string firstName = module.instruments[1].Name();
  const std::string ownName = settings.sampleDirectory + firstName;
  if ((options & 8) && (options & 6) != 6 && tanvex::UsableAsSampleName(firstName) &&
      firstName.rfind("in.", 0) != 0 && !fs::exists(ownName)) {
    std::ofstream(ownName) << "the user's";
  }

  tanvex::InstrumentTable table;
  tanvex::PrepareInstruments(table, module);
  tanvex::Converter converter(module, table, settings.voicesFromChannels);
  if (!fuzz_support::ConvertModule(converter)) return 0;

  tanvex::CheckNamesForSource(settings);
  const std::size_t inputs = CountFiles();
  // The user's own sample files: regular files under an instrument's name that are no output.
  auto ownSample = [&](const std::string& name) {
    if (!tanvex::UsableAsSampleName(name)) return false;
    const std::string path = settings.sampleDirectory + name;
    const std::string absolute = fs::absolute(path).lexically_normal().string();
    return tanvex::SourceNameProblem(path).empty() && fs::is_regular_file(path) &&
           absolute != settings.midiPath && absolute != fuzz_support::ScratchFile("in.QNO");
  };
  bool own[tanvex::kMaxInstruments + 1] = {};
  std::string ownBytes[tanvex::kMaxInstruments + 1];
  for (int i = 1; i <= module.instrumentCount; ++i) {
    own[i] = ownSample(module.instruments[i].Name());
    if (own[i]) ownBytes[i] = ReadAll(settings.sampleDirectory + module.instruments[i].Name());
  }
  {
    tanvex::OutputFiles outputs;
    outputs.AddInput(modulePath, "module");
    const std::string midi =
        outputs.Add(settings.midiPath, "MIDI file", tanvex::OutputFiles::Existing::kReplace);
    const std::string source = outputs.Add(tanvex::SourceFileName(settings), "source file",
                                           tanvex::OutputFiles::Existing::kReplace);
    try {
      tanvex::WriteMidiFile(midi, converter.Tracks());
      tanvex::WriteSourceFile(source, settings, module, table, outputs);
      outputs.Commit();
    } catch (const tanvex::TanvexError&) {
      outputs.Discard();
      Check(CountFiles() == inputs);
      return 0;
    }
  }
  CountFiles();

  const std::string text = ReadAll(fuzz_support::ScratchFile("in.QNO"));
  CheckSource(text);
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  for (int i = 1; i <= module.instrumentCount; ++i) {
    const tanvex::InstrumentHeader& header = module.instruments[i];
    const std::string written = settings.sampleDirectory + "in." + std::to_string(i);
    if (!table.entries[i].used || header.length == 0) continue;
    const std::string name = own[i] ? settings.sampleDirectory + header.Name() : written;
    Check(text.find("sample(\"" + name + "\"") != std::string::npos);
    if (own[i]) {
      Check(ReadAll(name) == ownBytes[i]);
    } else {
      std::string expected = bytes.substr(module.sampleOffsets[i], tanvex::SampleFileBytes(header));
      if (const auto repeated = tanvex::RepeatedLoopByte(header)) {
        expected += bytes.substr(module.sampleOffsets[i] + *repeated, 1);
      }
      Check(ReadAll(name) == expected);
    }
  }
  return 0;
}
