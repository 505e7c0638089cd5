#pragma once

#include "kolt/audio/audio_device.h"

namespace kolt {

// A device that also hands its data to an attached stream (the recording file of an input
// device). The device does not own the stream: its owner keeps it open while the device runs
// and closes it after the device is closed.
class StreamingDevice : public AudioDevice {
 public:
  SoundFileWriter* AttachedStream() const { return attachedStream_; }

  // Status becomes the stream's failure (its system error number), or 0 for a sound stream
  // or none; the answer is whether it is 0.
  bool Attach(SoundFileWriter* stream) override;

 protected:
  StreamingDevice() = default;

 private:
  SoundFileWriter* attachedStream_ = nullptr;
};

}  // namespace kolt
