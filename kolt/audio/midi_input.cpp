/*
 * Passes messages and one failure text from the reader to the block loop.
 */
#include "kolt/audio/midi_input.h"

#include <utility>

namespace kolt {

MidiInput::~MidiInput() = default;

std::string MidiInput::Failure() const {
  return failed_.load(std::memory_order_acquire) ? failure_ : std::string();
}

void MidiInput::Publish(const LiveMidiEvent& event) {
  if (!ring_.Push(event)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void MidiInput::SetFailure(std::string text) {
  if (failed_.load(std::memory_order_relaxed)) return;
  // Written before the release store, so Failure, which loads with acquire, reads the text only
  // once complete.
  failure_ = std::move(text);
  failed_.store(true, std::memory_order_release);
}

}  // namespace kolt
