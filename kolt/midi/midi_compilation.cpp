#include "kolt/midi/midi_compilation.h"

#include <string>
#include <utility>

#include "common/printable_text.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_sequencer.h"

namespace kolt {

namespace {

constexpr std::uint8_t kNoteOn = 0x90;

// The warning for a file whose notes begin before any tempo event, which plays them at the
// sequencer's first tempo of one second per quarter note; empty when a tempo comes in time or
// the file has no note.
std::string UnsetTempoWarning(const std::string& fileName, const MidiEvents& events) {
  const MidiEvent* firstNote = nullptr;
  const MidiEvent* firstTempo = nullptr;
  for (const MidiEvent& event : events) {
    if (firstNote == nullptr && event.Kind() == kNoteOn && event.SecondData() > 0) {
      firstNote = &event;
    }
    if (firstTempo == nullptr && event.IsMeta(kMetaTempo)) firstTempo = &event;
  }
  if (firstNote == nullptr || (firstTempo != nullptr && firstTempo->Time <= firstNote->Time)) {
    return {};
  }
  const std::string name = common::QuotedName(fileName);
  if (firstTempo == nullptr) {
    return "midi file " + name +
           " sets no tempo; it plays at 60 quarter notes per minute (other players assume 120)";
  }
  return "midi file " + name +
         " sets no tempo before its first note; it plays at 60 quarter notes per minute until it "
         "does (other players assume 120)";
}

}  // namespace

bool MidiCompilation::CanSound(std::uint16_t channels, const std::bitset<128>& programs,
                               const std::optional<std::bitset<128>>& notes) const {
  if (LiveInput) return true;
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
    console.ReportWarning("midi file " + common::QuotedName(*settings.MidiFileName) +
                          " holds no note or channel events; no voice will play");
  }
  if (!compilation.File.Events) return;
  const std::string tempo = UnsetTempoWarning(*settings.MidiFileName, *compilation.File.Events);
  if (!tempo.empty()) console.ReportWarning(tempo);
}

MidiSequencer& CreateMidiSequencer(CodeBuffer& code, MidiCompilation& compilation,
                                   const RunSettings& settings, Console& console) {
  return *code.Make<MidiSequencer>(
      std::move(compilation.VoiceBlocks), std::move(compilation.File.Events),
      compilation.File.Header.Division, settings.KaraokeMode, &console);
}

}  // namespace kolt
