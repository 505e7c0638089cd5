#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kolt/graph/signal_node.h"
#include "kolt/midi/live_event_timing.h"
#include "kolt/midi/midi_file_reader.h"
#include "kolt/midi/midi_voice_block.h"

namespace kolt {

class Console;
class MidiInputSet;
class MidiTakeWriter;
struct LiveMidiEvent;

// What one event asks of the components of one code.
struct ComponentMessage {
  enum class Operation : std::uint8_t { SetValue, SetFloat, Trigger };

  std::uint16_t code = 0;
  Operation operation = Operation::SetValue;
  std::int32_t value = 0;  // SetValue: the value; Trigger: 1 starts, 0 stops
  float frequency = 0.0f;  // SetFloat: Hz
};

// Plays the events of a MIDI file through the voice blocks of the program. It is the last node
// of the code buffer, so its BeginBlock runs after every other node's and before any Resolve:
// there it delivers the events that fall into the block being built to the components of the
// voice blocks, each at its sample offset in the block. It follows tempo changes and writes
// text events to the console. It has no value and no code of its own.
class MidiSequencer : public SignalNode {
 public:
  static constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();
  // Seconds per quarter note until the file's first tempo event.
  static constexpr double kInitialTempo = 1.0;
  // The longest text of a text event that is shown.
  static constexpr std::size_t kLongestText = 255;
  // Seconds that a song lasts beyond its last event.
  static constexpr double kSongTail = 2.0;

  // `events` is none when no MIDI file was read. `karaokeMode` 2 shows text events as lyrics
  // (see ShowText); text goes to `console`, the standard console when none is given.
  MidiSequencer(CodeBuffer& owner, VoiceBlockList voiceBlocks, std::unique_ptr<MidiEvents> events,
                std::uint16_t division, std::uint8_t karaokeMode = 1, Console* console = nullptr);

  NodeKind Kind() const override { return NodeKind::MidiSequencer; }
  // It delivers the events in BeginBlock and emits no code.
  std::uint8_t BlockNeeds() const override { return kBeginsEveryBlock; }
  // Rewinds to the first event with the initial tempo. The channel state is kept.
  void InitState() override;
  // Delivers every event before the end of the block being built.
  void BeginBlock() override;
  // Moves the position on by `samples`; the events passed over are delivered at the next
  // BeginBlock, all at offset 0 and in order.
  void Skip(std::int32_t samples) override;

  // Plays the live messages of `inputs` too, each in the block built after it arrived, at the
  // offset LiveEventTiming gives it, merged with the file's events in time order (a file
  // event first at the same sample); `take`, when given, receives every live message at the
  // sample of the run at which it was delivered. Both must outlive the sequencer's blocks.
  // `ringBlocks` is the number of blocks the output device holds, which the run's first blocks
  // fill at once (LiveEventTiming::SetRingBlocks).
  void SetLiveInput(MidiInputSet* inputs, MidiTakeWriter* take, int ringBlocks = 1);

  // SamplesPerTick from the code buffer's sample rate, then Advance.
  void SetTempo(double secondsPerQuarterNote);
  // Makes event NextIndex the current one and adds its distance from the last one to UntilNext;
  // after the last event UntilNext stays at kNever.
  void Advance();
  // Acts on one event at sample EventTime of the block being built.
  void Deliver(const MidiEvent& event);
  void NoteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
  // Sends `messages` to the first block playing `note` on `channel`; a release (`release` set)
  // also moves that block to the back of the allocation order.
  void NoteOff(std::uint8_t channel, std::uint8_t note, std::span<const ComponentMessage> messages,
               bool release);
  // Sends `messages` to every block whose last note came from `channel`.
  void ToChannelVoices(std::uint8_t channel, std::span<const ComponentMessage> messages);
  void SendToVoice(MidiVoiceBlock& block, std::span<const ComponentMessage> messages);
  void ShowText(std::string_view text);
  // Delivers a live message at sample EventTime of the block being built.
  void DeliverLive(const LiveMidiEvent& event);

  // The code buffer's sample position at which the song has ended: two seconds after the
  // sample time of its last event, at the tempo the sequencer plays it. None without events.
  // Known from InitState on.
  std::optional<std::int64_t> SongEndPosition() const { return songEnd_; }
  // Whether a run at sample position `position` is past the end of the song.
  bool SongEnded(std::int64_t position) const { return songEnd_ && position >= *songEnd_; }

  std::uint16_t Division;
  VoiceBlockList VoiceBlocks;
  std::unique_ptr<MidiEvents> Events;
  std::int32_t UntilNext = 0;  // samples from the block's start to CurrentEvent
  const MidiEvent* CurrentEvent = nullptr;
  std::int32_t LastTick = 0;
  std::int32_t EventTime = 0;  // sample offset in the block of the event being delivered
  std::uint32_t NextIndex = 0;
  float SamplesPerTick = 0.0f;
  std::array<std::uint8_t, 16> ChannelProgram{};
  std::array<std::uint8_t, 16> ChannelVolume{};
  std::array<std::uint16_t, 16> ChannelBend{};

 private:
  bool HasEvents() const;
  std::optional<std::int64_t> ComputeSongEnd() const;

  // Delivers every file event due before `before` (a sample offset of the block, up to its
  // length).
  void DeliverFileEventsBefore(std::int32_t before);
  // At the first block of a hold window longer than the block: the components of the voice
  // blocks that the file's events of the window's remaining `samples` samples will reach take
  // the code of a change inside a block now (SignalNode::HoldForWindow), so that those events
  // change the event tables of the window's blocks and not their code. The voices are followed
  // as NoteOn and NoteOff choose them, on a copy of the allocation order; the look ends at a
  // tempo event. It changes no sound, only which blocks build new code.
  void HoldVoicesOfWindow(std::int32_t samples);

  MidiInputSet* live_ = nullptr;
  MidiTakeWriter* take_ = nullptr;
  LiveEventTiming liveTiming_;
  std::int64_t blockStart_ = 0;  // samples of the blocks built since InitState
  std::uint8_t karaokeMode_;
  Console* console_;
  std::optional<std::int64_t> songEnd_;
  // The hold window HoldVoicesOfWindow last looked into, and whether it did.
  std::uint32_t lookedAheadWindow_ = 0;
  bool lookedAhead_ = false;
};

// Samples per tick at `secondsPerQuarterNote`: computed in double precision, kept as a float.
float SamplesPerTickAt(double sampleRate, double secondsPerQuarterNote, std::uint16_t division);

// The whole number of samples that `ticks` ticks last: the nearest integer, ties to even,
// limited to the 32-bit range.
std::int32_t TickDistanceInSamples(std::int64_t ticks, float samplesPerTick);

// The text of a text event as the console shows it: in karaoke mode 2 every "/", "@" and "\"
// becomes a line break (CR LF); every control byte of the text itself, and every byte that is
// no UTF-8 character, is shown as \xNN (PrintableText), so that a file cannot drive the
// terminal; at most kLongestText bytes in all, cut before a character or escape that would
// not fit whole.
std::string EventText(std::string_view text, std::uint8_t karaokeMode);

}  // namespace kolt
