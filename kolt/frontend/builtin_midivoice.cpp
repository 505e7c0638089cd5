/*
 * Compiles a midivoice block into a MidiVoiceBlock for its channels, programs and optional notes.
 * The arguments arrive as byte lists and become bit sets, and CanSound then decides whether the
 * block is compiled or skipped. ComponentCount carries the state: -1 outside a block, 0 or more
 * inside one, where it also tells how many table entries to copy out at the end.
 */
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kolt/base/compile_error.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/midi/midi_compilation.h"

namespace kolt {

namespace {

constexpr std::uint32_t kLargestChannel = 15;
constexpr std::uint32_t kLargestProgram = 127;

std::uint16_t ChannelMask(const std::vector<std::uint8_t>& set) {
  // Needs at least two bytes. Bit n stands for channel n: channels 0 and 9 give bytes 1 and 2, so
  // the mask is 0x0201.
  return static_cast<std::uint16_t>(set[0] | (set[1] << 8));
}

std::bitset<128> NumberSet(const std::vector<std::uint8_t>& set) {
  std::bitset<128> numbers;
  for (std::size_t bit = 0; bit < numbers.size(); ++bit) {
    // Reads bytes 0 to 15, so the list must hold at least 16; number 60 is bit 4 of byte 7.
    if (set[bit / 8] & (1u << (bit % 8))) numbers.set(bit);
  }
  return numbers;
}

// A set as a bit list of the source writes it, with ranges: "0", "1:3, 9".
std::string BitListText(const std::bitset<128>& numbers, std::size_t count) {
  std::string text;
  for (std::size_t first = 0; first < count; ++first) {
    if (!numbers.test(first)) continue;
    std::size_t last = first;
    while (last + 1 < count && numbers.test(last + 1)) ++last;
    if (!text.empty()) text.append(", ");
    text.append(std::to_string(first));
    if (last > first) text.append(":").append(std::to_string(last));
    // Skips the range just written: after 1:3 the loop goes on at 4.
    first = last;
  }
  return text;
}

std::string VoiceLabel(std::uint16_t channels, const std::bitset<128>& programs,
                       const std::optional<std::bitset<128>>& notes) {
  std::string label = "midivoice([" + BitListText(channels, kLargestChannel + 1) + "], [" +
                      BitListText(programs, kLargestProgram + 1) + "]";
  if (notes) label += ", [" + BitListText(*notes, kLargestProgram + 1) + "]";
  return label + ")";
}

}  // namespace

SignalNode* ParseMidiVoice(Parser& parser) {
  MidiCompilation& midi = parser.Midi();
  // A count of 0 or more means a block is still open, so a midivoice inside another ends here.
  if (midi.ComponentCount >= 0) CompileError(kErrorNestedMidiVoice);
  std::vector<std::uint8_t> set;
  parser.ExpectChar('(');
  parser.ParseBitList(set, kLargestChannel);
  const std::uint16_t channels = ChannelMask(set);
  parser.ExpectChar(',');
  // The same list is filled again, so the channel mask has to be taken from it before this call.
  parser.ParseBitList(set, kLargestProgram);
  const std::bitset<128> programs = NumberSet(set);
  std::optional<std::bitset<128>> notes;
  if (parser.TryChar(',')) {
    parser.ParseBitList(set, kLargestProgram);
    notes = NumberSet(set);
  }
  parser.ExpectChar(')');

  midi.ComponentCount = 0;
  if (midi.CanSound(channels, programs, notes)) {
    GraphNotes* graphNotes = parser.Notes();
    if (graphNotes != nullptr) {
      graphNotes->OpenGroup(VoiceLabel(channels, programs, notes), parser.Code());
    }
    parser.ParseProgram();
    if (graphNotes != nullptr) graphNotes->CloseGroup(parser.Code());
    // A block that registered no components adds no voice.
    if (midi.ComponentCount > 0) {
      std::vector<MidiComponent> components(midi.MidiComponentTable.begin(),
                                            midi.MidiComponentTable.begin() + midi.ComponentCount);
      midi.VoiceBlocks.Append(
          std::make_unique<MidiVoiceBlock>(std::move(components), channels, programs, notes));
    }
  } else {
    parser.SkipBlock();
  }
  // Reached after compiling and after skipping alike, so that the next midivoice is not taken for
  // a nested one.
  midi.ComponentCount = -1;
  return nullptr;
}

}  // namespace kolt
