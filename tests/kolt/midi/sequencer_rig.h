#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_file_reader.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"
#include "kolt/midi/midi_voice_block.h"

namespace sequencer_testing {

// One operation that a node received, at `sample` samples since the start of the run.
struct Delivery {
  std::string node;
  char operation;  // 'V' SetValueAt, 'F' SetFloatAt, 'T' Trigger
  double value;    // the value, the frequency, or 1 (start) and 0 (stop)
  std::int64_t sample;
};

// A node that writes down every SetValueAt, SetFloatAt and Trigger it receives, with the
// absolute sample it is meant for, into a log shared by the nodes of one test.
class RecordingNode : public kolt::SignalNode {
 public:
  RecordingNode(kolt::CodeBuffer& owner, std::string name, std::vector<Delivery>& log)
      : SignalNode(owner), name_(std::move(name)), log_(log) {}

  kolt::NodeKind Kind() const override { return kolt::NodeKind::MidiValue; }
  void SetValueAt(std::int32_t newValue, std::int32_t time) override {
    Record('V', newValue, time);
  }
  void SetFloatAt(float x, std::int32_t time) override { Record('F', x, time); }
  void Trigger(bool start, std::int32_t time) override { Record('T', start ? 1 : 0, time); }

 private:
  void Record(char operation, double x, std::int32_t time) {
    log_.push_back({name_, operation, x, std::int64_t{owner.samplePosition} + time});
  }

  std::string name_;
  std::vector<Delivery>& log_;
};

inline kolt::MidiEvent ChannelEvent(std::int32_t tick, int status, int channel, int first,
                                    int second = 0) {
  kolt::MidiEvent event;
  event.Time = tick;
  event.StatusByte = static_cast<std::uint8_t>(status | channel);
  event.Channel = static_cast<std::uint8_t>(channel);
  event.Payload = static_cast<std::uint32_t>(status == 0xE0 ? first : first | (second << 8));
  return event;
}

inline kolt::MidiEvent NoteOn(std::int32_t tick, int channel, int note, int velocity = 100) {
  return ChannelEvent(tick, 0x90, channel, note, velocity);
}

inline kolt::MidiEvent NoteOff(std::int32_t tick, int channel, int note, int velocity = 64) {
  return ChannelEvent(tick, 0x80, channel, note, velocity);
}

inline kolt::MidiEvent Tempo(std::int32_t tick, std::uint32_t microseconds) {
  kolt::MidiEvent event;
  event.Time = tick;
  event.StatusByte = kolt::kMetaStatus;
  event.Channel = kolt::kMetaTempo;
  event.Payload = microseconds;
  return event;
}

// The events of a test song; text events keep their texts in the list's blocks.
class Song {
 public:
  Song() : events_(std::make_unique<kolt::MidiEvents>()) {}

  Song& Add(const kolt::MidiEvent& event) {
    events_->Append(event);
    return *this;
  }
  Song& Add(std::initializer_list<kolt::MidiEvent> events) {
    for (const kolt::MidiEvent& event : events) Add(event);
    return *this;
  }
  Song& Text(std::int32_t tick, int type, const std::string& text) {
    kolt::MidiEvent event;
    event.Time = tick;
    event.StatusByte = kolt::kMetaStatus;
    event.Channel = static_cast<std::uint8_t>(type);
    event.Payload = events_->AddBlock(text);
    return Add(event);
  }
  std::unique_ptr<kolt::MidiEvents> Take() { return std::move(events_); }

 private:
  std::unique_ptr<kolt::MidiEvents> events_;
};

// A code buffer holding recording voices and, last, the sequencer; it runs blocks of
// `blockLength` samples. With the default division of 22050 at 22050 Hz and the initial tempo,
// one tick is one sample.
struct Rig {
  explicit Rig(int blockLength = 8192) : blockLength(blockLength) {}

  // A voice with a recording node for each of `codes`, named "<voice>:<code in hex>".
  void AddVoice(const std::string& voice, const std::vector<std::uint16_t>& codes,
                std::uint16_t channelMask = 1,
                const std::bitset<128>& programs = std::bitset<128>().set(),
                const std::optional<std::bitset<128>>& notes = std::nullopt) {
    std::vector<kolt::MidiComponent> components;
    for (std::uint16_t code : codes) {
      char name[16];
      std::snprintf(name, sizeof name, ":%x", code);
      components.push_back({buffer.Make<RecordingNode>(voice + name, log), code, 0});
    }
    voices.Append(std::make_unique<kolt::MidiVoiceBlock>(std::move(components), channelMask,
                                                         programs, notes));
  }

  kolt::MidiSequencer& Start(Song& song, std::uint16_t division = 22050,
                             float sampleRate = 22050.0f, std::uint8_t karaokeMode = 1,
                             kolt::Console* console = nullptr) {
    return Start(song.Take(), division, sampleRate, karaokeMode, console);
  }
  kolt::MidiSequencer& Start(std::unique_ptr<kolt::MidiEvents> events, std::uint16_t division,
                             float sampleRate = 22050.0f, std::uint8_t karaokeMode = 1,
                             kolt::Console* console = nullptr) {
    kolt::InitMidiTables();
    sequencer = buffer.Make<kolt::MidiSequencer>(std::move(voices), std::move(events), division,
                                                 karaokeMode, console);
    prepareStatus = buffer.Prepare(blockLength, sampleRate, kolt::CodeBuffer::kClipEnabled);
    return *sequencer;
  }

  void RunBlocks(int count) {
    for (int i = 0; i < count; ++i) {
      buffer.BuildBlock(blockLength);
      buffer.Execute(blockLength);
    }
  }

  // The deliveries of the nodes whose names start with `prefix`, in order.
  std::vector<Delivery> To(const std::string& prefix) const {
    std::vector<Delivery> found;
    for (const Delivery& d : log) {
      if (d.node.compare(0, prefix.size(), prefix) == 0) found.push_back(d);
    }
    return found;
  }

  // The voice that each note on reached, in order: the names of the voices whose pitch
  // component (code 0x90) was set.
  std::vector<std::string> PitchVoices() const {
    std::vector<std::string> voicesHit;
    for (const Delivery& d : log) {
      if (d.operation == 'F') voicesHit.push_back(d.node.substr(0, d.node.find(':')));
    }
    return voicesHit;
  }

  int blockLength;
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer{memory, kolt::BackendKind::Interpreter};
  kolt::VoiceBlockList voices;
  std::vector<Delivery> log;
  kolt::MidiSequencer* sequencer = nullptr;
  std::int16_t prepareStatus = 0;
};

}  // namespace sequencer_testing
