#pragma once

#include <cstdint>

#include "kolt/audio/midi_input.h"

namespace kolt {

// Maps the arrival times of live messages onto the samples of the blocks being built, with a
// latency of one block: a block stands for the stretch of time of its own length that ends
// when it is built, so a message that arrived in that stretch is delivered in it, at the
// sample that keeps its distance from the others. The stretches follow each other without gap
// at the run's sample rate, so that spacing holds across blocks too; when a block is built
// earlier than its stretch would end (the first blocks fill the device ring at once, or a
// build came sooner than any before), or more than a block later, the stretches start again
// from that build. Messages that arrived after a stretch ended wait for the next block.
class LiveEventTiming {
 public:
  // At the build of a block of `length` samples at `sampleRate` at time `now`.
  void BeginBlock(MidiClock::time_point now, std::int32_t length, double sampleRate);
  // Messages that arrived before this belong to the block begun last.
  MidiClock::time_point StretchEnd() const { return end_; }
  // The sample offset in that block of a message that arrived at `arrival` (before
  // StretchEnd): 0 to the length - 1, 0 for one that arrived before the stretch began.
  std::int32_t Offset(MidiClock::time_point arrival) const;

 private:
  MidiClock::time_point TimeAfter(std::int64_t samples) const;

  bool started_ = false;
  double sampleRate_ = 0.0;
  MidiClock::time_point anchor_{};  // where the stretches started last
  std::int64_t samples_ = 0;        // samples of the stretches since then
  MidiClock::time_point start_{};
  MidiClock::time_point end_{};
  std::int32_t length_ = 0;
};

}  // namespace kolt
