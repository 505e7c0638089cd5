/*
 * Feeds arbitrary bytes to the module converter through a scratch file and traps when a result
 * breaks a promise. The entry point writes the input, reads it back as a module, checks its
 * counts, lists it and hands it to the conversion, which prepares the instruments, builds the
 * tracks, checks them and only then writes the MIDI file. Input that the reader or the converter
 * turns down is an ordinary outcome, not a failure.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
#include "tanvex/conversion.h"
#include "tanvex/instrument_table.h"
#include "tanvex/midi_writer.h"
#include "tanvex/module.h"
#include "tanvex/module_listing.h"
#include "tanvex/module_reader.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 20;

const char kInputName[] = "input.mod";
const char kOutputName[] = "output.mid";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// What the converter promises about every track it makes.
void CheckTracks(const std::vector<tanvex::EventTrack>& tracks) {
  Check(!tracks.empty() && tracks.size() <= tanvex::kHighestAllowedTrack + 1);
  for (const tanvex::EventTrack& track : tracks) {
    for (std::size_t i = 0; i < track.Count(); ++i) {
      const tanvex::TrackEvent& event = track.At(i);
      Check(event.time >= 0);
      // Equal times are fine; only a step backwards traps.
      if (i > 0) Check(track.At(i - 1).time <= event.time);
      if (event.status == tanvex::kMetaEvent) {
        Check(event.data <= tanvex::kLargestTempo && event.text.size() <= 22);
      } else if (event.status == tanvex::kPitchBend) {
        Check(event.channel < 16 && event.data <= 0x3FFF);
      } else {
        // Both data bytes must keep bit 7 clear, as MIDI requires: 0x403C passes, while 0x4080
        // traps here because 0x00 differs from 0x80.
        Check(event.channel < 16 && (event.data & 0x7F) == (event.data & 0xFF));
        Check(((event.data >> 8) & 0xFF) <= 127);
      }
    }
  }
}

void Convert(tanvex::Module& module, bool voicesFromChannels) {
  tanvex::InstrumentTable table;
  tanvex::PrepareInstruments(table, module);
  tanvex::Converter converter(module, table, voicesFromChannels);
  if (!fuzz_support::ConvertModule(converter)) return;
  CheckTracks(converter.Tracks());
  tanvex::WriteMidiFile(fuzz_support::ScratchFile(kOutputName), converter.Tracks());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string path = fuzz_support::ScratchFile(kInputName);
  {
    // The inner scope ends the stream's life before ReadModule opens the same path.
    common::BufferedStream input(path, common::BufferedStream::Mode::Create, 4096);
    input.Write(data, size);
  }
  // The last byte, when it is 1 to 31, also tries that count forced.
  const int forced = size > 0 ? data[size - 1] : 0;
  for (const int count : {0, forced}) {
    tanvex::Module module;
    if (tanvex::ReadModule(module, path, count) != 0) continue;
    Check(module.instrumentCount >= 1 && module.instrumentCount <= tanvex::kMaxInstruments);
    Check(module.patternCount >= 1 && module.patternCount <= 256);
    // The listing's text is not examined; writing it to memory just exercises the code.
    std::ostringstream listing;
    tanvex::ListModuleInfo(module, listing);
    Convert(module, count == 0);
    if (count < 1 || count > tanvex::kMaxInstruments) break;
  }
  return 0;
}
