#pragma once

namespace kolt {

class Parser;
class SignalNode;

// The handlers of the built-ins, one for each name of BuiltinTable::kNames and each defined in
// builtin_<name>.cpp. A handler is called right after the built-in's name has been read and
// reads its own arguments. The forms:
//   abs(x)                                   a new AbsNode of the value x
//   average(x, n)                            the mean of the last n inputs (x itself for n 0 or
//                                            below)
//   comp(a > b, c, d)                        a new CompareNode: c when a > b, else d
//   delay(x, t [, y])                        x of t seconds (t > 0) earlier, less y samples
//   delta, delta(f)                          a new DeltaNode of f Hz (0 without parentheses)
//   forward name                             a new ForwardNode bound to the name
//   indevice(dev, rate, bytes, channels [, file])   opens input device dev and answers its
//                                            WaveInNode (multi-channel: x[1], x[2]); `file`
//                                            receives the recording
//   infile(file [, rate [, bytes, channels]])   a sound file streamed block by block
//   midi(code [, v])                         registers v (a constant becomes a control value in
//                                            place; without v a new MidiValueNode of 0) for
//                                            `code` in the voice block being compiled, and
//                                            gives v
//   midictrl(ctrl [, v])                     the same for controller ctrl: code ctrl × 256 + 176
//   midifile(file)                           reads the MIDI file `file` unless one is named
//                                            already; no value
//   midivoice(channels, programs [, notes]) { statements }
//                                            compiles the block as one voice when the MIDI file
//                                            can use it, else skips it unread; no value
//   outdevice(dev, rate, bytes, channels, e1 [, e2])   opens output device dev, which plays
//                                            the channel expressions; no value
//   outfile(file, rate, bytes, channels, e1 [, e2])   an output file; no value
//   pitch(a [, b])                           a new PitchNode (b is 1 when absent)
//   sample(file, step [, bytes, channels [, loop]])   a sound file held in sample memory
//   sec(t)                                   a new SecondsNode of t seconds
//   transform(x, table, bits)                x through a table of 2^(bits + 1) entries
//                                            (bits <= 15)
//   wavegen(kind, inc)                       an oscillator of the waveform `kind`
// The MIDI built-ins work on the MidiCompilation of the parser's compile context. For the
// devices, dev 0 stands for DefaultIn or DefaultOut and devices are numbered from 1 (error 10
// outside the list); device_arguments.h tells how a device is opened.
SignalNode* ParseAbs(Parser& parser);
SignalNode* ParseAverage(Parser& parser);
SignalNode* ParseComp(Parser& parser);
SignalNode* ParseDelay(Parser& parser);
SignalNode* ParseDelta(Parser& parser);
SignalNode* ParseForward(Parser& parser);
SignalNode* ParseIndevice(Parser& parser);
SignalNode* ParseInfile(Parser& parser);
SignalNode* ParseMidi(Parser& parser);
SignalNode* ParseMidiCtrl(Parser& parser);
SignalNode* ParseMidiFile(Parser& parser);
SignalNode* ParseMidiVoice(Parser& parser);
SignalNode* ParseOutdevice(Parser& parser);
SignalNode* ParseOutfile(Parser& parser);
SignalNode* ParsePitch(Parser& parser);
SignalNode* ParseSample(Parser& parser);
SignalNode* ParseSec(Parser& parser);
SignalNode* ParseTransform(Parser& parser);
SignalNode* ParseWavegen(Parser& parser);

}  // namespace kolt
