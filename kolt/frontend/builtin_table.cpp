/*
 * Fills the name table and ties each name to its handler by position alone: Position finds the
 * index of a name, and the same index selects the entry in handlers_.
 */
#include "kolt/frontend/builtin_table.h"

#include "kolt/frontend/builtin_handlers.h"

namespace kolt {

BuiltinTable::BuiltinTable() : common::SortedNameArray<BuiltinRecord>(kBuiltinCount) {
  // The names are already in order, so appending them keeps the array sorted.
  for (const char* name : kNames) Append(BuiltinRecord{name});
  handlers_ = StandardBuiltinHandlers();
}

std::size_t BuiltinTable::Position(std::string_view name) const {
  std::size_t index = 0;
  // One past the last position, so it cannot be mistaken for a match.
  return SearchName(name, index) ? index : kBuiltinCount;
}

bool BuiltinTable::SetHandler(std::string_view name, BuiltinHandler handler) {
  const std::size_t position = Position(name);
  if (position == kBuiltinCount) return false;
  // Changes this table's own copy, not the shared standard array.
  handlers_[position] = handler;
  return true;
}

const std::array<BuiltinHandler, BuiltinTable::kBuiltinCount>& StandardBuiltinHandlers() {
  // An entry in the wrong place would make a name call another built-in's handler.
  static const std::array<BuiltinHandler, BuiltinTable::kBuiltinCount> handlers = {
      ParseAbs,        // abs
      ParseAverage,    // average
      ParseComp,       // comp
      ParseDelay,      // delay
      ParseDelta,      // delta
      ParseForward,    // forward
      ParseIndevice,   // indevice
      ParseInfile,     // infile
      ParseMidi,       // midi
      ParseMidiCtrl,   // midictrl
      ParseMidiFile,   // midifile
      ParseMidiVoice,  // midivoice
      ParseOutdevice,  // outdevice
      ParseOutfile,    // outfile
      ParsePitch,      // pitch
      ParseSample,     // sample
      ParseSec,        // sec
      ParseTransform,  // transform
      ParseWavegen,    // wavegen
  };
  return handlers;
}

}  // namespace kolt
