#pragma once

#include <cstdint>

#include "kolt/audio/midi_input.h"

namespace kolt {

// Maps the arrival times of live messages onto the samples of the blocks being built, with a
// latency of one block: a block stands for the stretch of time of its own length that ends
// when it is built, so a message that arrived in that stretch is delivered in it, at the
// sample that keeps its distance from the others. The stretches follow each other without gap
// at the run's sample rate, so that spacing holds across blocks too; when a block after the
// first ring is built earlier than its stretch would end (a build came sooner than any
// before), or more than a block later, the stretches start again from that build. Messages
// that arrived after a stretch ended wait for the next block.
//
// The first blocks of a run fill the output device's ring of buffers at once, and only the
// block after them waits for the device. So that a message that arrives meanwhile keeps its
// distance from the ones after it, the run's first block stands for the stretch that ends a
// ring less a block before its build: the blocks of the ring take the messages that came in
// the ring's time before the run, and the block after the ring the block of time after the
// first build, which is how far ahead of the device the blocks are built from then on.
class LiveEventTiming {
 public:
  // The blocks that the output device holds, which the first blocks of a run fill at once; 1
  // (the default) for a run whose every block is built when its time has come.
  void SetRingBlocks(int blocks) { ringBlocks_ = blocks < 1 ? 1 : blocks; }
  // At the build of a block of `length` samples at `sampleRate` at time `now`.
  void BeginBlock(MidiClock::time_point now, std::int32_t length, double sampleRate);
  // Messages that arrived before this belong to the block begun last.
  MidiClock::time_point StretchEnd() const { return end_; }
  // The sample offset in that block of a message that arrived at `arrival` (before
  // StretchEnd): 0 to the length - 1, 0 for one that arrived before the stretch began.
  std::int32_t Offset(MidiClock::time_point arrival) const;

 private:
  MidiClock::time_point TimeAfter(std::int64_t samples) const;

  int ringBlocks_ = 1;
  bool started_ = false;
  std::int64_t blocks_ = 0;  // blocks begun since the run's first
  double sampleRate_ = 0.0;
  MidiClock::time_point anchor_{};  // where the stretches started last
  std::int64_t samples_ = 0;        // samples of the stretches since then
  MidiClock::time_point start_{};
  MidiClock::time_point end_{};
  std::int32_t length_ = 0;
};

}  // namespace kolt
