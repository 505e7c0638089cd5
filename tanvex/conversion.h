#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tanvex/event_track.h"
#include "tanvex/instrument_table.h"
#include "tanvex/module.h"

namespace tanvex {

inline constexpr int kTicksPerRow = 12;
inline constexpr std::uint32_t kInitialTempo = 0x70000;
inline constexpr std::uint32_t kLargestTempo = 0xFFFFFF;
// The note byte of a cell that names an instrument but no period.
inline constexpr std::uint8_t kNoNote = 255;

// 2 * v for v up to 63, 127 above.
int Velocity(int volume);

// Turns the patterns of a module into event tracks. The steps are called in this order:
// PrepareNotes, AssignResources, InitTracks, AddTitle, ConvertPatterns. The module's cells are
// rewritten in place by PrepareNotes; the instrument table (prepared, and possibly changed by a
// definition file) is completed by AssignResources.
class Converter {
 public:
  Converter(Module& module, InstrumentTable& table, bool voicesFromChannels);

  // Rewrites every cell to note, instrument, effect, parameter and marks the instruments used,
  // with the MOD channels that play them. Instrument numbers above the module's count are no
  // instrument.
  void PrepareNotes();
  // Gives each used instrument its voices, program, channel and track.
  void AssignResources();
  // Creates tracks 0 to HighestTrack, names them after their instruments and sets the tempo.
  void InitTracks();
  void AddTitle();
  // Plays the order list, one "." to `progress` (when given) per order position. Stops at the
  // end of the list or before an order position would be played a second time.
  void ConvertPatterns(std::ostream* progress);

  // Make an event stamped with CurrentTime (+ `delay`) and insert it into its track.
  void AddChannelEvent(int track, int channel, std::uint8_t status, std::uint32_t data,
                       std::int32_t delay = 0);
  void AddTempoEvent(std::uint32_t value);
  void AddTextEvent(int track, std::uint8_t metaType, const std::string& text,
                    std::size_t maxLength);

  const std::vector<EventTrack>& Tracks() const { return tracks_; }
  std::int32_t CurrentTime() const { return currentTime_; }

 private:
  struct ModChannelState {
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    std::uint8_t instrument = 0;  // 0: none
  };
  struct MidiChannelState {
    std::uint8_t program = kAutomatic;  // last program sent; 255: none
    std::int16_t bend = 0;
  };

  // Converts one cell; a position jump or pattern break sets `stop` and `nextPosition`.
  void ConvertCell(int pattern, int row, int channel, int position, bool& stop, int& nextPosition);
  void EndNote(int channel);
  void StartNote(const std::uint8_t* cell, int channel);
  void Portamento(int channel, int step);
  void SetVolume(int channel, int parameter);
  void SetSpeed(int parameter);

  Module& module_;
  InstrumentTable& table_;
  bool voicesFromChannels_;
  std::vector<EventTrack> tracks_;
  std::array<ModChannelState, kModChannels> modChannels_{};
  std::array<MidiChannelState, kMidiChannels> midiChannels_{};
  std::int32_t currentTime_ = 0;
  std::uint8_t currentSpeed_ = 255;
};

}  // namespace tanvex
