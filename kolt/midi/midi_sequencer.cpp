/*
 * Turns timed MIDI events into control messages for the components of voice blocks, one audio
 * block at a time. InitState sets the clock to the first file event. After that BeginBlock
 * delivers what falls due in the block, live input interleaved with the file, and then shifts the
 * clock by the block length. Deliver updates the per-channel volume, bend and program and passes
 * notes and controllers to SendToVoice, which stamps them with EventTime, so EventTime has to be
 * set before Deliver is called. The order of VoiceBlocks is shared state: NoteOn and NoteOff
 * rearrange it to decide which voice the next note takes, and the look ahead repeats those moves
 * on a copy.
 */
#include "kolt/midi/midi_sequencer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/printable_text.h"
#include "kolt/audio/midi_inputs.h"
#include "kolt/base/console.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_tables.h"
#include "kolt/midi/midi_take_writer.h"

namespace kolt {

namespace {

constexpr std::uint8_t kVolumeController = 7;
constexpr std::uint8_t kFullVolume = 127;
constexpr std::uint16_t kBendCentre = 8192;
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaCopyright = 0x02;
constexpr double kMicrosecondsPerSecond = 1000000.0;

std::int32_t LimitTo32Bits(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

ComponentMessage ValueMessage(std::uint16_t code, std::int32_t value) {
  return {code, ComponentMessage::Operation::SetValue, value, 0.0f};
}

ComponentMessage TriggerMessage(std::uint16_t code, bool start) {
  return {code, ComponentMessage::Operation::Trigger, start ? 1 : 0, 0.0f};
}

// The mask keeps the index within 0 to 127 whatever byte comes in.
std::int32_t Curve(std::uint8_t dataByte) {
  return VelocityCurve[dataByte & 0x7F];
}

bool IsTempo(const MidiEvent& event) {
  return event.IsMeta(kMetaTempo);
}

double TempoSeconds(const MidiEvent& event) {
  return event.Payload / kMicrosecondsPerSecond;
}

}  // namespace

// At 48000 Hz, 0.5 seconds per quarter note and a division of 480 this gives 48000 * 0.5 / 480 =
// 50 samples per tick. A division of 0 gives 0 instead of an infinite rate.
float SamplesPerTickAt(double sampleRate, double secondsPerQuarterNote, std::uint16_t division) {
  if (division == 0) return 0.0f;
  return static_cast<float>(sampleRate * secondsPerQuarterNote / division);
}

// Rounds to a whole sample and clamps to 32 bits, because converting an out-of-range double to an
// integer is undefined. The NaN test has to come first, since clamping leaves a NaN as it is.
std::int32_t TickDistanceInSamples(std::int64_t ticks, float samplesPerTick) {
  const double samples = std::nearbyint(static_cast<double>(ticks) * samplesPerTick);
  if (std::isnan(samples)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(
      samples, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// In mode 2 the characters '/', '@' and '\' are dropped and start a new line, so "one/two" becomes
// "one", a line break and "two". Each piece is made printable by itself, before the break is
// added, so that the inserted control characters do not pass through PrintableText. The length
// limit applies to the finished text, breaks included.
std::string EventText(std::string_view text, std::uint8_t karaokeMode) {
  std::string shown;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (karaokeMode == 2 && (c == '/' || c == '@' || c == '\\')) {
      shown += common::PrintableText(text.substr(start, at - start));
      shown += "\r\n";
      start = at + 1;
    }
  }
  shown += common::PrintableText(text.substr(start));
  return common::CutPrintable(shown, MidiSequencer::kLongestText);
}

MidiSequencer::MidiSequencer(CodeBuffer& owner, VoiceBlockList voiceBlocks,
                             std::unique_ptr<MidiEvents> events, std::uint16_t division,
                             std::uint8_t karaokeMode, Console* console)
    : SignalNode(owner),
      Division(division),
      VoiceBlocks(std::move(voiceBlocks)),
      Events(std::move(events)),
      karaokeMode_(karaokeMode),
      console_(console ? console : &StandardConsole()) {
  // Until a channel gets a volume controller or a pitch bend it counts as full volume and unbent.
  ChannelVolume.fill(kFullVolume);
  ChannelBend.fill(kBendCentre);
}

// A division of 0 counts as having no events, because ticks cannot be turned into time without it.
bool MidiSequencer::HasEvents() const {
  return Events && Events->Count() > 0 && Division != 0;
}

// A null `inputs` turns live input off and a null `take` turns recording off. BeginBlock uses both
// pointers in every block, so they must stay valid for as long as they are set.
void MidiSequencer::SetLiveInput(MidiInputSet* inputs, MidiTakeWriter* take, int ringBlocks) {
  live_ = inputs;
  take_ = take;
  liveTiming_.SetRingBlocks(ringBlocks);
}

void MidiSequencer::InitState() {
  lookedAhead_ = false;
  blockStart_ = 0;
  NextIndex = 0;
  UntilNext = 0;
  LastTick = 0;
  EventTime = 0;
  CurrentEvent = nullptr;
  songEnd_ = ComputeSongEnd();
  if (!HasEvents()) {
    UntilNext = kNever;
    return;
  }
  // This comes last because SetTempo calls Advance, which measures the distance to the first event
  // from the zeroed NextIndex, UntilNext and LastTick.
  SetTempo(kInitialTempo);
}

// When a tempo event is being delivered, NextIndex still points at it and LastTick equals its
// time, so this Advance adds a distance of 0 and stays on the event. The loop in
// DeliverFileEventsBefore then moves on, and the distance to the following event is counted at the
// new rate.
void MidiSequencer::SetTempo(double secondsPerQuarterNote) {
  SamplesPerTick = SamplesPerTickAt(owner.sampleRate, secondsPerQuarterNote, Division);
  Advance();
}

void MidiSequencer::Advance() {
  if (!HasEvents() || NextIndex >= Events->Count()) {
    UntilNext = kNever;
    CurrentEvent = nullptr;
    return;
  }
  CurrentEvent = &Events->At(NextIndex);
  const std::int64_t ticks = std::int64_t{CurrentEvent->Time} - LastTick;
  // The distance is added to UntilNext rather than replacing it, so the result still counts from
  // the start of the current block. An event at offset 100 followed by one 50 samples later gives
  // 150. Events of equal time add 0 and are delivered at the same offset.
  UntilNext = LimitTo32Bits(std::int64_t{UntilNext} + TickDistanceInSamples(ticks, SamplesPerTick));
  LastTick = CurrentEvent->Time;
}

void MidiSequencer::BeginBlock() {
  SignalNode::BeginBlock();
  const std::int32_t length = owner.currentLength;
  // Looks ahead once per hold window, and only when the window is longer than this block. It must
  // run before any event of the block is delivered, as it starts from the present voice order,
  // programs and UntilNext.
  if (CurrentEvent && owner.HoldLength() > length &&
      (!lookedAhead_ || owner.HoldWindow() != lookedAheadWindow_)) {
    lookedAhead_ = true;
    lookedAheadWindow_ = owner.HoldWindow();
    HoldVoicesOfWindow(owner.SamplesLeftInWindow());
  }
  if (live_ != nullptr) {
    for (const std::string& failure : live_->TakeNewFailures()) console_->ReportWarning(failure);
    liveTiming_.BeginBlock(live_->Now(), length, owner.sampleRate);
    LiveMidiEvent event;
    while (live_->TakeBefore(liveTiming_.StretchEnd(), event)) {
      const std::int32_t offset = liveTiming_.Offset(event.arrival);
      // The + 1 lets file events on the same sample go before the live one. Delivering in time
      // order matters because each note changes which voice the next one gets.
      DeliverFileEventsBefore(offset + 1);
      // Set after the file events, since delivering them overwrites EventTime.
      EventTime = offset;
      DeliverLive(event);
    }
  }
  DeliverFileEventsBefore(length);
  // Once the events are done UntilNext stays at kNever, so that no block ever reaches it.
  if (CurrentEvent) UntilNext -= length;
  // Moved on only after the deliveries, because DeliverLive adds EventTime to the start of the
  // current block to get the time for the take.
  blockStart_ += length;
  if (take_ != nullptr) take_->UpdateWhenDue();
}

void MidiSequencer::DeliverFileEventsBefore(std::int32_t before) {
  // The bound is exclusive: with a block of 64 samples, an event at 64 waits and is found at
  // offset 0 of the next block.
  while (CurrentEvent && UntilNext < before) {
    // UntilNext can be negative after Skip has passed over events; those are delivered at the
    // start of the block.
    EventTime = std::max(UntilNext, 0);
    Deliver(*CurrentEvent);
    ++NextIndex;
    Advance();
  }
}

namespace {

// A voice block as the look ahead sees it: the note it would hold by then.
struct FollowedVoice {
  MidiVoiceBlock* block;
  std::uint8_t note;
  std::uint8_t channel;
};

void HoldComponents(const FollowedVoice& voice) {
  for (const MidiComponent& component : voice.block->Components) {
    if (component.Node) component.Node->HoldForWindow();
  }
}

// Holds the voices that `event` reaches, and moves them in `order` as NoteOn and NoteOff move
// the blocks of the allocation order.
void FollowEvent(const MidiEvent& event, std::vector<FollowedVoice>& order,
                 std::array<std::uint8_t, 16>& programs) {
  const std::uint8_t channel = event.Channel & 0x0F;
  const std::uint8_t first = event.FirstData() & 0x7F;
  const std::uint8_t kind = event.Kind();
  const auto at = [&order](std::size_t i) {
    return order.begin() + static_cast<std::ptrdiff_t>(i);
  };
  if (kind == 0x90 && (event.SecondData() & 0x7F) != 0) {
    // The search direction has to match NoteOn, from the back, just as the one for note-offs below
    // matches NoteOff, from the front. Otherwise the wrong voices would be held.
    for (std::size_t i = order.size(); i-- > 0;) {
      if (!order[i].block->Serves(channel, programs[channel], first)) continue;
      HoldComponents(order[i]);
      order[i].note = first;
      order[i].channel = channel;
      // Moves element i to the front and shifts those before it back by one, as MoveToFront(i)
      // does to the real list.
      std::rotate(order.begin(), at(i), at(i + 1));
      return;
    }
  } else if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i].note != first || order[i].channel != channel) continue;
      HoldComponents(order[i]);
      // Moves element i to the end. Key pressure (0xA0) reaches a voice without releasing it, so
      // the order stays.
      if (kind != 0xA0) std::rotate(at(i), at(i + 1), order.end());
      return;
    }
  } else if (kind == 0xB0 || kind == 0xD0 || kind == 0xE0) {
    for (const FollowedVoice& voice : order) {
      if (voice.channel == channel) HoldComponents(voice);
    }
  } else if (kind == 0xC0) {
    programs[channel] = first;
  }
}

}  // namespace

// Walks the coming file events without delivering them and holds the components they would reach
// within `samples`. The voice order, notes and programs are copies, so the real state is
// untouched.
void MidiSequencer::HoldVoicesOfWindow(std::int32_t samples) {
  std::vector<FollowedVoice> order;
  for (std::size_t i = 0; i < VoiceBlocks.Count(); ++i) {
    MidiVoiceBlock& block = VoiceBlocks.At(i);
    order.push_back({&block, block.Note, block.NoteChannel});
  }
  std::array<std::uint8_t, 16> programs = ChannelProgram;
  std::int64_t at = UntilNext;
  std::int32_t lastTick = LastTick;
  for (std::uint32_t index = NextIndex; index < Events->Count(); ++index) {
    const MidiEvent& event = Events->At(index);
    // UntilNext already includes the distance to the first event; distances are added from the
    // second on.
    if (index != NextIndex) {
      at += TickDistanceInSamples(event.Time - std::int64_t{lastTick}, SamplesPerTick);
    }
    lastTick = event.Time;
    // Stops at a tempo event too, because the positions after it cannot be counted with the
    // present SamplesPerTick.
    if (at >= samples || IsTempo(event)) return;
    FollowEvent(event, order, programs);
  }
}

void MidiSequencer::DeliverLive(const LiveMidiEvent& live) {
  const MidiMessage& message = live.message;
  MidiEvent event;
  event.StatusByte = message.status;
  event.Channel = message.status & 0x0F;
  // Packs the data bytes the way the file reader does, so that Deliver can treat both sources
  // alike. For a bend, data1 = 0 and data2 = 64 give 64 * 128 + 0 = 8192, the centre.
  event.Payload = (message.status & 0xF0) == 0xE0 ? message.data2 * 128u + message.data1
                                                  : message.data1 | (message.data2 << 8u);
  Deliver(event);
  if (take_ != nullptr) take_->Add(blockStart_ + EventTime, message);
}

// Brings the next event nearer by `samples` without delivering anything. Events that are passed
// over are not lost: the next BeginBlock delivers them at offset 0.
void MidiSequencer::Skip(std::int32_t samples) {
  if (CurrentEvent) UntilNext = LimitTo32Bits(std::int64_t{UntilNext} - samples);
}

void MidiSequencer::Deliver(const MidiEvent& event) {
  const std::uint8_t channel = event.Channel & 0x0F;
  const std::uint8_t first = event.FirstData() & 0x7F;
  const std::uint8_t second = event.SecondData() & 0x7F;
  switch (event.Kind()) {
    case 0x80: {
      const ComponentMessage release[] = {ValueMessage(kNoteOffVelocity, Curve(second)),
                                          TriggerMessage(kNoteOffStop, false),
                                          TriggerMessage(kNoteOffReset, true)};
      return NoteOff(channel, first, release, true);
    }
    // Key pressure borrows the voice search of NoteOff but passes false, so the voice keeps its
    // place in the order.
    case 0xA0: {
      const ComponentMessage pressure[] = {ValueMessage(kKeyPressure, Curve(second))};
      return NoteOff(channel, first, pressure, false);
    }
    case 0x90: {
      // A note-on with velocity 0 is a note-off by MIDI convention.
      if (second == 0) {
        const ComponentMessage release[] = {ValueMessage(kNoteOffVelocity, 0),
                                            TriggerMessage(kNoteOffStop, false),
                                            TriggerMessage(kNoteOffReset, true)};
        return NoteOff(channel, first, release, true);
      }
      // Channel volume is applied here, when the note starts, so a later volume change does not
      // rescale it. At volume 127 a velocity of 100 becomes 127 * 100 / 128 = 99.
      const auto scaled = static_cast<std::uint8_t>(ChannelVolume[channel] * second / 128);
      return NoteOn(channel, first, scaled);
    }
    case 0xB0: {
      // The volume is remembered for later notes, and the controller still goes to the voices like
      // any other.
      if (first == kVolumeController) ChannelVolume[channel] = second;
      const ComponentMessage control[] = {ValueMessage(ControllerCode(first), second * 256)};
      return ToChannelVoices(channel, control);
    }
    case 0xD0: {
      const ComponentMessage pressure[] = {ValueMessage(kChannelPressure, Curve(first))};
      return ToChannelVoices(channel, pressure);
    }
    case 0xE0: {
      // Kept per channel so that NoteOn can give the bend to voices that start later. Voices
      // receive it relative to the centre, from -8192 to 8191.
      ChannelBend[channel] = static_cast<std::uint16_t>(event.Payload & 0x3FFF);
      const ComponentMessage bend[] = {
          ValueMessage(kPitchBend, ChannelBend[channel] - kBendCentre)};
      return ToChannelVoices(channel, bend);
    }
    case 0xC0:
      // Affects the choice of voice for later notes; sounding voices are not told.
      ChannelProgram[channel] = first;
      return;
    default:
      break;
  }
  if (event.StatusByte != kMetaStatus) return;
  if (event.Channel == kMetaText || event.Channel == kMetaCopyright) {
    ShowText(Events ? Events->Block(event) : std::string_view());
  } else if (IsTempo(event)) {
    SetTempo(TempoSeconds(event));
  }
}

// Searches from the back, where NoteOff puts released voices, so the most recently released
// suitable voice is taken first. When all suitable voices are sounding, the one started longest
// ago is reused. With no suitable block the note is dropped.
void MidiSequencer::NoteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  for (std::size_t i = VoiceBlocks.Count(); i-- > 0;) {
    MidiVoiceBlock& block = VoiceBlocks.At(i);
    if (!block.Serves(channel, ChannelProgram[channel], note)) continue;
    // Pitch and velocity stand before the triggers because messages are sent in array order.
    const ComponentMessage start[] = {
        {kNoteOnPitch, ComponentMessage::Operation::SetFloat, 0, NoteFrequency[note & 0x7F]},
        ValueMessage(kNoteOnVelocity, Curve(velocity)),
        TriggerMessage(kNoteOnReset, true),
        TriggerMessage(kNoteOnStop, false)};
    SendToVoice(block, start);
    block.Note = note;
    block.NoteChannel = channel;
    // The voice may last have served another channel, so it is given the present bend of this one.
    const ComponentMessage bend[] = {ValueMessage(kPitchBend, ChannelBend[channel] - kBendCentre)};
    SendToVoice(block, bend);
    VoiceBlocks.MoveToFront(i);
    return;
  }
}

// Searches from the front, so of several voices on the same note the latest started is found
// first. With `release` it moves behind the others, and a second note-off then finds the older
// voice. Note and NoteChannel are kept, so channel messages still reach a released voice.
void MidiSequencer::NoteOff(std::uint8_t channel, std::uint8_t note,
                            std::span<const ComponentMessage> messages, bool release) {
  for (std::size_t i = 0; i < VoiceBlocks.Count(); ++i) {
    MidiVoiceBlock& block = VoiceBlocks.At(i);
    if (block.Note != note || block.NoteChannel != channel) continue;
    SendToVoice(block, messages);
    if (release) VoiceBlocks.MoveToBack(i);
    return;
  }
}

void MidiSequencer::ToChannelVoices(std::uint8_t channel,
                                    std::span<const ComponentMessage> messages) {
  for (std::size_t i = 0; i < VoiceBlocks.Count(); ++i) {
    MidiVoiceBlock& block = VoiceBlocks.At(i);
    if (block.NoteChannel == channel) SendToVoice(block, messages);
  }
}

void MidiSequencer::SendToVoice(MidiVoiceBlock& block, std::span<const ComponentMessage> messages) {
  for (const ComponentMessage& message : messages) {
    // A quick way out for codes the block does not use. It looks at the low 8 bits only; the full
    // comparison below decides which components get the message.
    if (!block.Codes.test(message.code & 0xFF)) continue;
    for (const MidiComponent& component : block.Components) {
      if (component.Code != message.code || !component.Node) continue;
      switch (message.operation) {
        case ComponentMessage::Operation::SetValue:
          component.Node->SetValueAt(message.value, EventTime);
          break;
        case ComponentMessage::Operation::SetFloat:
          component.Node->SetFloatAt(message.frequency, EventTime);
          break;
        case ComponentMessage::Operation::Trigger:
          component.Node->Trigger(message.value != 0, EventTime);
          break;
      }
    }
  }
}

void MidiSequencer::ShowText(std::string_view text) {
  const std::string shown = EventText(text, karaokeMode_);
  // In mode 2 the text is written without a line end, so consecutive pieces join up and the breaks
  // come from EventText.
  if (karaokeMode_ == 2) {
    console_->WriteText(shown);
  } else {
    console_->WriteLine(shown);
  }
}

// Must count as Advance and SetTempo do, or the end would drift from the events. With 480 ticks
// per quarter note at 48000 Hz, a tempo of 0.5 seconds set at tick 480 lies at sample 48000 when
// the first tempo is one second; an event at tick 960 then adds 480 * 50 = 24000 and lies at
// 72000.
std::optional<std::int64_t> MidiSequencer::ComputeSongEnd() const {
  if (!HasEvents()) return std::nullopt;
  // The sample of every event is the sum of the distances that Advance counts, each rounded on
  // its own, at the tempo in force when it is counted.
  float samplesPerTick = SamplesPerTickAt(owner.sampleRate, kInitialTempo, Division);
  std::int64_t sample = 0;
  std::int32_t lastTick = 0;
  for (const MidiEvent& event : *Events) {
    sample += TickDistanceInSamples(std::int64_t{event.Time} - lastTick, samplesPerTick);
    lastTick = event.Time;
    // The new rate is set after the tempo event's own distance has been added, so it applies from
    // the next event on.
    if (IsTempo(event)) {
      samplesPerTick = SamplesPerTickAt(owner.sampleRate, TempoSeconds(event), Division);
    }
  }
  return sample + std::llround(kSongTail * owner.sampleRate);
}

}  // namespace kolt
