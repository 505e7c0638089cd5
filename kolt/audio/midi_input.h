#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "kolt/audio/midi_byte_parser.h"
#include "kolt/audio/spsc_ring.h"

namespace kolt {

using MidiClock = std::chrono::steady_clock;

// A channel message of a live source and the moment it arrived.
struct LiveMidiEvent {
  MidiClock::time_point arrival{};
  MidiMessage message;
};

// One source of live MIDI: a reader of its own (a thread, or a test) stamps every message with
// the time it arrived and hands it over through a ring; the block loop takes the messages out
// in order. Neither side waits for the other: a message that finds the ring full is dropped and
// counted.
class MidiInput {
 public:
  static constexpr std::size_t kRingSize = 4096;

  virtual ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // How the source was named, e.g. "/tmp/keys.fifo" or "hw:1,0,0".
  const std::string& Name() const { return name_; }

  // The block loop's side: the oldest message not yet taken, or none.
  const LiveMidiEvent* Next() const { return ring_.Front(); }
  void Pop() { ring_.Pop(); }
  // Messages dropped because the ring was full.
  std::uint64_t DroppedCount() const { return dropped_.load(std::memory_order_relaxed); }
  // Why the reader stopped reading (the device vanished, a read failed); empty while it reads
  // or when it reached the end of a file.
  std::string Failure() const;

 protected:
  explicit MidiInput(std::string name) : name_(std::move(name)) {}

  // The reader's side.
  void Publish(const LiveMidiEvent& event);
  // Called once, by the reader, as it stops.
  void SetFailure(std::string text);

 private:
  std::string name_;
  SpscRing<LiveMidiEvent, kRingSize> ring_;
  std::atomic<std::uint64_t> dropped_{0};
  std::string failure_;
  std::atomic<bool> failed_{false};
};

// A source that tests fill: each Send is a message that arrived at the time given.
class SimulatedMidiInput : public MidiInput {
 public:
  explicit SimulatedMidiInput(std::string name = "simulated") : MidiInput(std::move(name)) {}

  void Send(MidiClock::time_point arrival, const MidiMessage& message) {
    Publish({arrival, message});
  }
  void Fail(std::string text) { SetFailure(std::move(text)); }
};

}  // namespace kolt
