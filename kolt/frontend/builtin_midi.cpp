/*
 * Leaves the work to ParseMidiComponent, with the number taken as the code.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/midi_component.h"

namespace kolt {

SignalNode* ParseMidi(Parser& parser) {
  return ParseMidiComponent(parser, false);
}

}  // namespace kolt
