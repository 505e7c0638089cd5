#pragma once

namespace kolt {

class Parser;
class SignalNode;

// The index of `indexed`, whose "[" has been read, up to and with the "]": d[t] of a delay is a
// tap at t seconds (0 < t <= the delay's length, else "Range error"); s[n] of a multi-channel
// source is its channel n (1 <= n <= its channels, else "Invalid indexing"); any other value
// cannot be indexed ("Invalid indexing").
SignalNode* ParseSourceIndex(Parser& parser, SignalNode* indexed);

}  // namespace kolt
