#pragma once

namespace kolt {

class Parser;
class SignalNode;

// The handlers of the built-ins that make sound sources and processors, each called right after
// its name has been read:
//   average(x, n)                       the mean of the last n inputs (x itself for n 0 or below)
//   delay(x, t [, y])                   x of t seconds (t > 0) earlier, less y samples
//   infile(file [, rate [, bytes, channels]])   a sound file streamed block by block
//   sample(file, step [, bytes, channels [, loop]])   a sound file held in sample memory
//   transform(x, table, bits)           x through a table of 2^(bits + 1) entries (bits <= 15)
//   wavegen(kind, inc)                  an oscillator of the waveform `kind`
SignalNode* ParseAverage(Parser& parser);
SignalNode* ParseDelay(Parser& parser);
SignalNode* ParseInfile(Parser& parser);
SignalNode* ParseSample(Parser& parser);
SignalNode* ParseTransform(Parser& parser);
SignalNode* ParseWavegen(Parser& parser);

// The index of `indexed`, whose "[" has been read, up to and with the "]": d[t] of a delay is a
// tap at t seconds (0 < t <= the delay's length, else "Range error"); s[n] of a multi-channel
// source is its channel n (1 <= n <= its channels, else "Invalid indexing"); any other value
// cannot be indexed ("Invalid indexing").
SignalNode* ParseSourceIndex(Parser& parser, SignalNode* indexed);

}  // namespace kolt
