/*
 * Decides whether a voice may take a note and reorders the allocation list, where both moves keep
 * the other blocks' relative order.
 */
#include "kolt/midi/midi_voice_block.h"

#include <algorithm>
#include <utility>

namespace kolt {

MidiVoiceBlock::MidiVoiceBlock(std::vector<MidiComponent> components, std::uint16_t channelMask,
                               const std::bitset<128>& programs,
                               std::optional<std::bitset<128>> notes)
    : Components(std::move(components)),
      ComponentTotal(static_cast<std::uint16_t>(Components.size())),
      ChannelMask(channelMask),
      Programs(programs),
      Notes(std::move(notes)) {
  // Codes 0x0107 and 0x0007 share a bit, so a set bit means only that a component may answer.
  for (const MidiComponent& component : Components) Codes.set(component.Code & 0xFF);
}

bool MidiVoiceBlock::Serves(std::uint8_t channel, std::uint8_t program, std::uint8_t note) const {
  // Checked first because std::bitset::test throws for positions beyond 127.
  if (channel > 15 || program > 127 || note > 127) return false;
  if ((ChannelMask & (1u << channel)) == 0 || !Programs.test(program)) return false;
  return !Notes || Notes->test(note);
}

void VoiceBlockList::MoveToFront(std::size_t i) {
  if (i >= Count()) return;
  // Moving index 2 of A B C D gives C A B D.
  std::rotate(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(i),
              blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

void VoiceBlockList::MoveToBack(std::size_t i) {
  if (i >= Count()) return;
  // Moving index 1 of A B C D gives A C D B.
  std::rotate(blocks_.begin() + static_cast<std::ptrdiff_t>(i),
              blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, blocks_.end());
}

}  // namespace kolt
