#include "kolt/frontend/builtin_midi.h"

namespace kolt {

SignalNode* ParseMidiCtrl(Parser& parser) {
  return ParseMidiComponent(parser, true);
}

}  // namespace kolt
