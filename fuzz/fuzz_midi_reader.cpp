#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "kolt/driver/console.h"
#include "kolt/midi/midi_file_reader.h"

namespace {

// Inputs larger than this are not tried, so that every input is read in well under a second.
constexpr std::size_t kLargestInput = 1 << 20;

// The scratch file that each input is written to, in a folder of its own.
const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kolt-fuzz-midi-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static const std::string folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return pattern + "/input.mid";
  }();
  return path;
}

// The reader's line and warnings go nowhere; sanitizer reports still reach standard error.
kolt::Console& QuietConsole() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static kolt::Console console(sink, sink, false);
  return console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  {
    common::BufferedStream out(ScratchFile(), common::BufferedStream::Mode::Create, 4096);
    out.Write(data, size);
    out.Close();
    if (!out.Ok()) std::abort();
  }
  try {
    const kolt::MidiFile file = kolt::LoadMidiFile(ScratchFile(), QuietConsole());
    // The promises the sequencer relies on: time order, data bytes and bends in range.
    const kolt::MidiEvents& events = *file.Events;
    for (std::size_t i = 0; i < events.Count(); ++i) {
      const kolt::MidiEvent& event = events.At(i);
      if (i > 0 && event.Time < events.At(i - 1).Time) std::abort();
      if (event.Time < 0) std::abort();
      if (event.StatusByte < 0x80) std::abort();
      if (event.StatusByte < 0xF0 && event.Kind() != 0xE0 &&
          (event.FirstData() > 127 || event.SecondData() > 127)) {
        std::abort();
      }
      if (event.Kind() == 0xE0 && event.Payload > 16383) std::abort();
      if (event.StatusByte == kolt::kMetaStatus && events.Block(event).size() > 32767) {
        std::abort();
      }
    }
  } catch (const common::FatalError&) {
  }
  return 0;
}
