#include <string>

#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/midi/midi_compilation.h"

namespace kolt {

// The name is used as written, not searched. A file named by -m or by an earlier midifile wins.
SignalNode* ParseMidiFile(Parser& parser) {
  parser.ExpectChar('(');
  const std::string name = parser.ParseString();
  RunSettings& settings = parser.Settings();
  if (!settings.MidiFileName) {
    settings.MidiFileName = name;
    ReadNamedMidiFile(parser.Midi(), settings, parser.Output());
  }
  parser.ExpectChar(')');
  return nullptr;
}

}  // namespace kolt
