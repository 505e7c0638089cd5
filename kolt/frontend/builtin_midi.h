#pragma once

#include <cstdint>

namespace kolt {

class Parser;
class SignalNode;

// The handlers of the MIDI built-ins, each called right after its name has been read. They
// work on the active MidiCompilation (kolt/midi/midi_compilation.h). The forms:
//   midi(code [, v])        registers v (a constant becomes a control value in place; without
//                           v a new MidiValueNode of 0) for `code` in the voice block being
//                           compiled, and gives v
//   midictrl(ctrl [, v])    the same for controller ctrl: code ctrl × 256 + 176
//   midifile(file)          reads the MIDI file `file` unless one is named already; no value
//   midivoice(channels, programs [, notes]) { statements }
//                           compiles the block as one voice when the MIDI file can use it,
//                           else skips it unread; no value
SignalNode* ParseMidi(Parser& parser);
SignalNode* ParseMidiCtrl(Parser& parser);
SignalNode* ParseMidiFile(Parser& parser);
SignalNode* ParseMidiVoice(Parser& parser);

// The common part of midi and midictrl: reads "(", the code, the optional value and ")", and
// registers the value for `code` inside a voice block. `controller` turns the number read into
// the code of that controller. Answers the value.
SignalNode* ParseMidiComponent(Parser& parser, bool controller);

}  // namespace kolt
