/*
 * Checks the live MIDI options of a run and carries its live side from start to end: open the
 * sources and the take, hand both to the sequencer, then close them and report. The constructor
 * leaves a usable object or throws FatalError. Without a source nothing is opened, Attach does
 * nothing and Finish answers true.
 */
#include "kolt/driver/live_input.h"

#include "common/fatal_error.h"
#include "kolt/audio/audio_device.h"
#include "kolt/audio/wave_device.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/exit_status.h"
#include "kolt/midi/midi_sequencer.h"

namespace kolt {

std::string LiveInputOptionProblem(const RunSettings& settings) {
  if (!settings.MidiInputs.empty() && !settings.RenderFileName.empty()) {
    return "--midi-in cannot be used with --render: a rendering is not played in real time";
  }
  if (!settings.MidiRecordFileName.empty() && settings.MidiInputs.empty()) {
    return "--midi-record=" + settings.MidiRecordFileName +
           " needs --midi-in, whose input it keeps";
  }
  return {};
}

std::string LiveInputDeviceProblem(const RunSettings& settings, bool opensOutputDevice) {
  if (settings.MidiInputs.empty() || opensOutputDevice) return {};
  return "--midi-in needs a program that plays on an output device (outdevice), which keeps "
         "the run in real time";
}

LiveInput::LiveInput(const RunSettings& settings, const AudioDevice* output,
                     const MidiInputOpener& open, const std::string& takePath) {
  if (settings.MidiInputs.empty()) return;
  std::string problem;
  // An opener given by the caller takes the place of OpenMidiInputs; either one signals failure
  // with a null result and puts the reason in `problem`.
  inputs_ = open ? open(settings, problem) : OpenMidiInputs(settings.MidiInputs, problem);
  if (!inputs_) throw common::FatalError("Error: " + problem, kExitError);
  if (settings.MidiRecordFileName.empty() || output == nullptr) return;
  take_ = MidiTakeWriter::Create(takePath, settings.MidiRecordFileName, output->GetRate(), problem);
  // Sources opened above are released by their unique_ptr when this throws.
  if (!take_) throw common::FatalError("Error: " + problem, kExitError);
}

LiveInput::~LiveInput() = default;

void LiveInput::Attach(MidiSequencer& sequencer) {
  // Only raw pointers are passed, and the take's is null when none is kept; ownership stays here.
  if (inputs_) sequencer.SetLiveInput(inputs_.get(), take_.get(), WaveDevice::kBufferCount);
}

bool LiveInput::Finish(Console& console) {
  if (!inputs_) return true;
  // The count has to be read before the reset, which destroys the set.
  const std::uint64_t dropped = inputs_->DroppedCount();
  inputs_.reset();
  if (dropped > 0) {
    console.ReportWarning(std::to_string(dropped) +
                          " live MIDI messages were dropped: they came faster than the blocks "
                          "took them");
  }
  if (!take_ || take_->Finish()) return true;
  console.ReportError("Error: " + take_->Problem());
  return false;
}

}  // namespace kolt
