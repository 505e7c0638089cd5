/*
 * Plays the module's order list against a tick clock and records each note and effect as an event
 * in the track of its instrument. The cells are first rewritten to plain note and instrument
 * numbers, which also shows the instruments in use; only those then receive channels, programs and
 * tracks. The track list is sized from the highest track handed out, so it has to be created after
 * that. While playing, one state per MOD channel remembers the last note, and one per MIDI channel
 * the program and bend last set.
 */
#include "tanvex/conversion.h"

#include <algorithm>
#include <bit>

#include "tanvex/period_table.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

// A slide changes the bend by 4 units every 4 ticks, so its three events at ticks 0, 4 and 8 fill
// a row of 12.
constexpr int kBendStep = 4;
constexpr std::int32_t kBendInterval = 4;

// Returns `count` itself when every value is taken; with 0, 1 and 3 in use it returns 2.
int LowestFree(const auto& used, int count) {
  int value = 0;
  while (value < count && used[value]) ++value;
  return value;
}

}  // namespace

// Doubling 64 would give 128, which no longer fits a 7-bit MIDI data byte, hence the fixed 127.
int Velocity(int volume) {
  return volume <= 63 ? 2 * volume : 127;
}

// Module and table are kept by reference and must outlive the converter.
Converter::Converter(Module& module, InstrumentTable& table, bool voicesFromChannels)
    : module_(module), table_(table), voicesFromChannels_(voicesFromChannels) {}

// Must run once only: the instrument bits are gone from the cells afterwards, so a second pass
// would misread them.
void Converter::PrepareNotes() {
  for (int pattern = 0; pattern < module_.patternCount; ++pattern) {
    for (int row = 0; row < kRowsPerPattern; ++row) {
      for (int channel = 0; channel < kModChannels; ++channel) {
        std::uint8_t* cell = module_.Cell(pattern, row, channel);
        // The instrument number is split over two bytes: 0x10 in the first and 0x2C in the third
        // give 16 + 2 = 18, with 0xC left as the effect.
        int instrument = (cell[0] & 0x10) + (cell[2] >> 4);
        if (instrument > module_.instrumentCount) instrument = 0;
        if (instrument != 0) {
          // The period has 12 bits: a low nibble of 1 and a byte of 0xAC give 256 + 172 = 428. It
          // is read before cell[0] is overwritten with the note.
          const int period = (cell[0] & 0x0F) * 256 + cell[1];
          cell[0] = period == 0 ? kNoNote : static_cast<std::uint8_t>(PeriodToNote(period));
          table_.channelUse[instrument] |= static_cast<std::uint8_t>(1 << channel);
          table_.entries[instrument].used = true;
        }
        // Without an instrument, cell[0] keeps its raw bits; ConvertCell therefore tests cell[1]
        // before it trusts the note.
        cell[1] = static_cast<std::uint8_t>(instrument);
        cell[2] &= 0x0F;
      }
    }
  }
}

void Converter::AssignResources() {
  for (int i = 1; i <= module_.instrumentCount; ++i) {
    InstrumentSetup& entry = table_.entries[i];
    if (!entry.used) continue;
    if (voicesFromChannels_) {
      // One bit per MOD channel: a mask of binary 0101 gives 2 voices.
      entry.voices = static_cast<std::uint8_t>(std::popcount(table_.channelUse[i]));
    }
    // An instrument with a fixed note gets program 127, even if a definition line chose another.
    if (entry.note > 0) {
      entry.program = 127;
    } else if (entry.program == kAutomatic) {
      // Programs named in a definition file are already marked, so the automatic choice passes
      // over them.
      entry.program = static_cast<std::uint8_t>(LowestFree(table_.usedPrograms, 127));
      table_.usedPrograms.set(entry.program);
    }
    if (entry.channel == kAutomatic) {
      const int channel = LowestFree(table_.usedChannels, kMidiChannels);
      // When all channels are taken, the remaining instruments share channel 0.
      entry.channel = static_cast<std::uint8_t>(channel == kMidiChannels ? 0 : channel);
      table_.usedChannels.set(entry.channel);
    }
    if (entry.track == 0) {
      if (table_.highestTrack >= kHighestAllowedTrack) {
        throw TanvexError("Instrument " + std::to_string(i) + " needs track " +
                          std::to_string(table_.highestTrack + 1) + ", but at most " +
                          std::to_string(kHighestAllowedTrack) + " tracks are possible");
      }
      entry.track = static_cast<std::uint8_t>(++table_.highestTrack);
    }
  }
}

void Converter::InitTracks() {
  currentTime_ = 0;
  currentSpeed_ = 255;
  modChannels_ = {};
  midiChannels_ = {};
  tracks_.clear();
  // One more than the highest number, so that a track number is also its index.
  tracks_.resize(table_.highestTrack + 1);
  // Track 0 holds the tempo and the title; the others are named after their first instrument.
  std::vector<bool> named(tracks_.size(), false);
  for (int i = 1; i <= module_.instrumentCount; ++i) {
    const int track = table_.entries[i].track;
    // Track 0 here means that the instrument was given no track, as happens to unused ones.
    if (track == 0 || track >= static_cast<int>(tracks_.size()) || named[track]) continue;
    AddTextEvent(track, kMetaTrackName, module_.instruments[i].Name(), 22);
    named[track] = true;
  }
  AddTempoEvent(kInitialTempo);
}

void Converter::AddTitle() {
  AddTextEvent(0, kMetaText, module_.Title(), 20);
}

void Converter::ConvertPatterns(std::ostream* progress) {
  const int orderLength = module_.PlayedOrderLength();
  std::array<bool, kOrderTableSize> played{};
  int position = 0;
  // The length is tested first, since a jump parameter may lie beyond the `played` array.
  while (position < orderLength && !played[position]) {
    played[position] = true;
    const int pattern = module_.orders[position];
    int nextPosition = position + 1;
    bool stop = false;
    for (int row = 0; row < kRowsPerPattern && !stop; ++row) {
      // A jump or break does not cut the row short: its remaining channels are still converted and
      // its ticks still counted.
      for (int channel = 0; channel < kModChannels; ++channel) {
        ConvertCell(pattern, row, channel, position, stop, nextPosition);
      }
      currentTime_ += kTicksPerRow;
    }
    if (progress) *progress << '.' << std::flush;
    position = nextPosition;
  }
  for (int channel = 0; channel < kModChannels; ++channel) EndNote(channel);
}

void Converter::ConvertCell(int pattern, int row, int channel, int position, bool& stop,
                            int& nextPosition) {
  const std::uint8_t* cell = module_.Cell(pattern, row, channel);
  // An instrument number without a period starts no note, but the cell's effect still applies.
  const bool playsNote = cell[1] != 0 && cell[0] != kNoNote;
  if (playsNote) {
    // The old note is released before the new one starts, and effects come last, so a slide acts
    // on the new note.
    EndNote(channel);
    StartNote(cell, channel);
  }
  const int parameter = cell[3];
  switch (cell[2]) {
    case 0x1:
      Portamento(channel, kBendStep);
      break;
    case 0x2:
      Portamento(channel, -kBendStep);
      break;
    case 0xC:
      // With a note in the same cell, StartNote has already used the parameter as its volume.
      if (!playsNote) SetVolume(channel, parameter);
      break;
    case 0xB:
      stop = true;
      nextPosition = parameter;
      break;
    case 0xD:
      stop = true;
      // Set again because a jump in an earlier channel of this row may have changed it; the last
      // channel with a jump or break decides.
      nextPosition = position + 1;
      break;
    case 0xF:
      SetSpeed(parameter);
      break;
    default:
      break;
  }
}

void Converter::EndNote(int channel) {
  const ModChannelState& state = modChannels_[channel];
  if (state.instrument == 0) return;
  // The data holds only the note, so the velocity is 0, and a MIDI note-on with velocity 0
  // releases the note.
  AddChannelEvent(table_.entries[state.instrument].track, state.channel, kNoteOn, state.note);
}

void Converter::StartNote(const std::uint8_t* cell, int channel) {
  const int instrument = cell[1];
  const InstrumentSetup& entry = table_.entries[instrument];
  MidiChannelState& midiChannel = midiChannels_[entry.channel];
  // Instruments may share a MIDI channel, so the program is compared with the one last sent there.
  if (entry.program != midiChannel.program) {
    AddChannelEvent(entry.track, entry.channel, kProgramChange, entry.program);
    midiChannel.program = entry.program;
  }
  const int volume = cell[2] == 0xC ? cell[3] : entry.volume;
  const int velocity = Velocity(volume);
  const int note = entry.note > 0 ? entry.note : cell[0] + entry.transpose;
  if (note < 0 || note > 127) {
    throw TanvexError("Instrument " + std::to_string(instrument) + " plays note " +
                      std::to_string(note) + " after transposition, outside 0 to 127");
  }
  // Note in the low byte, velocity in the next: note 60 at volume 50 gives velocity 100 and data
  // 0x643C.
  AddChannelEvent(entry.track, entry.channel, kNoteOn,
                  static_cast<std::uint32_t>(note | velocity << 8));
  modChannels_[channel] = {static_cast<std::uint8_t>(note), entry.channel,
                           static_cast<std::uint8_t>(instrument)};
}

void Converter::Portamento(int channel, int step) {
  const ModChannelState& state = modChannels_[channel];
  if (state.instrument == 0) return;
  const int track = table_.entries[state.instrument].track;
  MidiChannelState& midiChannel = midiChannels_[state.channel];
  for (int i = 0; i < 3; ++i) {
    // MIDI bends have 14 bits with 0x2000 as the centre. Each value is sent before the step is
    // added: an upward slide from 0 sends 0x2000, 0x2004 and 0x2008 and leaves the bend at 12.
    const std::uint32_t value = static_cast<std::uint32_t>(midiChannel.bend + 0x2000) & 0x3FFF;
    AddChannelEvent(track, state.channel, kPitchBend, value, i * kBendInterval);
    midiChannel.bend = static_cast<std::int16_t>(midiChannel.bend + step);
  }
}

void Converter::SetVolume(int channel, int parameter) {
  if (parameter == 0) {
    EndNote(channel);
    return;
  }
  const ModChannelState& state = modChannels_[channel];
  if (state.instrument == 0) return;
  AddChannelEvent(table_.entries[state.instrument].track, state.channel, kKeyPressure,
                  static_cast<std::uint32_t>(state.note | Velocity(parameter) << 8));
}

void Converter::SetSpeed(int parameter) {
  if (parameter == currentSpeed_) return;
  // Speed 6 gives 7 * 65536 = 0x70000, the initial tempo. Speed 255 would give 0x1000000, one more
  // than the three bytes of a MIDI tempo can hold, so it is capped.
  const std::uint32_t tempo = static_cast<std::uint32_t>(parameter + 1) * 65536;
  AddTempoEvent(std::min(tempo, kLargestTempo));
  currentSpeed_ = static_cast<std::uint8_t>(parameter);
}

void Converter::AddChannelEvent(int track, int channel, std::uint8_t status, std::uint32_t data,
                                std::int32_t delay) {
  TrackEvent event;
  event.time = currentTime_ + delay;
  event.channel = static_cast<std::uint8_t>(channel);
  event.status = status;
  event.data = data;
  tracks_[track].Insert(std::move(event));
}

void Converter::AddTempoEvent(std::uint32_t value) {
  TrackEvent event;
  event.time = currentTime_;
  // In meta events the channel field carries the meta type.
  event.channel = kMetaTempo;
  event.status = kMetaEvent;
  event.data = value;
  tracks_[0].Insert(std::move(event));
}

void Converter::AddTextEvent(int track, std::uint8_t metaType, const std::string& text,
                             std::size_t maxLength) {
  TrackEvent event;
  event.time = currentTime_;
  event.channel = metaType;
  event.status = kMetaEvent;
  // Text ends at the first NUL or at the limit; without a NUL, find returns npos and the limit
  // decides.
  event.text = text.substr(0, std::min(maxLength, text.find('\0')));
  tracks_[track].Insert(std::move(event));
}

}  // namespace tanvex
