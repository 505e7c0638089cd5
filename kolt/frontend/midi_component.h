#pragma once

namespace kolt {

class Parser;
class SignalNode;

// The common part of the built-ins midi and midictrl: reads "(", the code, the optional value
// and ")", and registers the value for `code` in the voice block that the compile context's
// MidiCompilation is compiling, if any. `controller` turns the number read into the code of
// that controller. Answers the value.
SignalNode* ParseMidiComponent(Parser& parser, bool controller);

}  // namespace kolt
