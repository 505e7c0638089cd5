#include "kolt/midi/midi_compilation.h"

#include <utility>

#include "kolt/base/console.h"
#include "kolt/base/printable_text.h"
#include "kolt/base/run_settings.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_sequencer.h"

namespace kolt {

bool MidiCompilation::CanSound(std::uint16_t channels, const std::bitset<128>& programs,
                               const std::optional<std::bitset<128>>& notes) const {
  if (!File.Events) return false;
  const MidiUsage& usage = File.Usage;
  if ((channels & usage.ChannelsUsed) == 0) return false;
  if ((programs & usage.ProgramsUsed).none()) return false;
  return !notes || (*notes & usage.NotesUsed).any();
}

void ReadNamedMidiFile(MidiCompilation& compilation, const RunSettings& settings,
                       Console& console) {
  if (!settings.MidiFileName || compilation.File.Events) return;
  compilation.File = LoadMidiFile(*settings.MidiFileName, console);
  // The run goes on as the file asks, but a file that gives no voice anything to do is most
  // likely not the one meant.
  if (compilation.File.Usage.ChannelsUsed == 0) {
    console.ReportWarning("midi file " + QuotedName(*settings.MidiFileName) +
                          " holds no note or channel events; no voice will play");
  }
}

MidiSequencer& CreateMidiSequencer(CodeBuffer& code, MidiCompilation& compilation,
                                   const RunSettings& settings, Console& console) {
  return *code.Make<MidiSequencer>(
      std::move(compilation.VoiceBlocks), std::move(compilation.File.Events),
      compilation.File.Header.Division, settings.KaraokeMode, &console);
}

}  // namespace kolt
