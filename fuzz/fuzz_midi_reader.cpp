#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "fuzz_support.h"
#include "kolt/base/console.h"
#include "kolt/midi/midi_file_reader.h"

namespace {

using fuzz_support::QuietConsole;

// The scratch file that each input is written to.
const std::string& ScratchFile() {
  static const std::string path = fuzz_support::ScratchFile("input.mid");
  return path;
}

// Inputs larger than this are not tried, so that every input is read in well under a second.
constexpr std::size_t kLargestInput = 1 << 20;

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
