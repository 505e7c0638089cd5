#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kolt/audio/midi_inputs.h"
#include "kolt/midi/midi_take_writer.h"

namespace kolt {

class AudioDevice;
class Console;
class MidiSequencer;
struct RunSettings;

// Opens the --midi-in sources of a run; none: OpenMidiInputs.
using MidiInputOpener =
    std::function<std::unique_ptr<MidiInputSet>(const RunSettings& settings, std::string& problem)>;

// What is wrong with the live-input options of a command line, empty when nothing is: a
// rendering is not real time, and a take needs live input to keep.
std::string LiveInputOptionProblem(const RunSettings& settings);
// What is wrong with live input once the program is compiled: the run needs an output device,
// which paces it (a run of files only would go at the processor's speed). Empty when nothing
// is, and for runs without live input.
std::string LiveInputDeviceProblem(const RunSettings& settings, bool opensOutputDevice);

// The live side of one run: the sources of --midi-in, which the sequencer plays, and the take
// of --midi-record.
class LiveInput {
 public:
  // Opens the sources (none without --midi-in) and, with --midi-record, the take at the rate of
  // `output`, the run's first output device, written at `takePath` (where the run's files place
  // it). A source or take that cannot be opened ends the program with its one line (exit
  // status 1).
  LiveInput(const RunSettings& settings, const AudioDevice* output, const MidiInputOpener& open,
            const std::string& takePath);
  ~LiveInput();
  LiveInput(const LiveInput&) = delete;
  LiveInput& operator=(const LiveInput&) = delete;

  bool Active() const { return inputs_ != nullptr; }
  // Lets `sequencer` play the sources and keep the take.
  void Attach(MidiSequencer& sequencer);
  // After the run: stops the readers, warns of messages dropped, writes the rest of the take
  // and closes it (the run's files put it in place). False when the take could not be written
  // (reported on `console`).
  bool Finish(Console& console);

 private:
  std::unique_ptr<MidiInputSet> inputs_;
  std::unique_ptr<MidiTakeWriter> take_;
};

}  // namespace kolt
