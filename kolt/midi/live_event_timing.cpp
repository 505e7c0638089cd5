/*
 * Keeps a sample count from an anchor time, from which BeginBlock derives each block's stretch;
 * Offset reads that stretch, so BeginBlock must come first.
 */
#include "kolt/midi/live_event_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kolt {

MidiClock::time_point LiveEventTiming::TimeAfter(std::int64_t samples) const {
  // Converting the whole count from the anchor keeps rounding from adding up over blocks.
  return anchor_ + std::chrono::duration_cast<MidiClock::duration>(
                       std::chrono::duration<double>(static_cast<double>(samples) / sampleRate_));
}

void LiveEventTiming::BeginBlock(MidiClock::time_point now, std::int32_t length,
                                 double sampleRate) {
  length_ = std::max(length, 1);
  const bool first = !started_;
  if (started_ && sampleRate == sampleRate_) {
    ++blocks_;
    samples_ += length_;
    const MidiClock::time_point end = TimeAfter(samples_);
    const MidiClock::time_point latest = end + (end - TimeAfter(samples_ - length_));
    const bool fillingTheRing = blocks_ < ringBlocks_;
    if (fillingTheRing || (end <= now && now < latest)) {
      start_ = end_;
      end_ = end;
      return;
    }
  }
  started_ = true;
  sampleRate_ = sampleRate;
  anchor_ = now;
  // With a ring of 3 and length 100, the first stretch ends at -200 samples, the next two at -100
  // and 0; later restarts end at now.
  samples_ = first ? -std::int64_t{ringBlocks_ - 1} * length_ : 0;
  end_ = TimeAfter(samples_);
  start_ = TimeAfter(samples_ - length_);
}

std::int32_t LiveEventTiming::Offset(MidiClock::time_point arrival) const {
  const std::chrono::duration<double> since = arrival - start_;
  const double sample = std::floor(since.count() * sampleRate_);
  // length_ is at least 1 after BeginBlock, so the bounds stay ordered.
  return static_cast<std::int32_t>(std::clamp(sample, 0.0, static_cast<double>(length_ - 1)));
}

}  // namespace kolt
