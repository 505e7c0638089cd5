#pragma once

namespace kolt {

class Parser;
class SignalNode;

// The handlers of the built-ins, each called right after its name has been read. The forms:
//   abs(x)                                   a new AbsNode of the value x
//   comp(a > b, c, d)                        a new CompareNode: c when a > b, else d
//   delta, delta(f)                          a new DeltaNode of f Hz (0 without parentheses)
//   forward name                             a new ForwardNode bound to the name
//   outfile(file, rate, bytes, channels, e1 [, e2])   an output file; no value
//   pitch(a [, b])                           a new PitchNode (b is 1 when absent)
//   sec(t)                                   a new SecondsNode of t seconds
SignalNode* ParseAbs(Parser& parser);
SignalNode* ParseComp(Parser& parser);
SignalNode* ParseDelta(Parser& parser);
SignalNode* ParseForward(Parser& parser);
SignalNode* ParseOutfile(Parser& parser);
SignalNode* ParsePitch(Parser& parser);
SignalNode* ParseSec(Parser& parser);

// The handler of a built-in that this build cannot compile yet: its "(" is read as for every
// built-in (so a missing one is error 3), then the call is a syntax error.
SignalNode* ParseUnavailable(Parser& parser);

}  // namespace kolt
