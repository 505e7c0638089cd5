/*
 * Shares ParseMidiComponent with midi, but has the number taken as a controller.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/midi_component.h"

namespace kolt {

SignalNode* ParseMidiCtrl(Parser& parser) {
  return ParseMidiComponent(parser, true);
}

}  // namespace kolt
