#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"

namespace kolt {

// One entry of the system's list of sound devices: its name, its description, and whether it
// plays, records or both.
struct AlsaDeviceHint {
  std::string name;
  std::string description;
  bool output = true;
  bool input = true;
};

// The system's device list in its own order.
std::vector<AlsaDeviceHint> ReadAlsaDeviceHints();
// The output and input devices of the hints, read once.
AudioPlatform::DeviceSet ReadAlsaDevices();

// The numbered device list of a direction: "default" first where the hints name it, then the
// other devices of that direction in hint order, "null" last (present even when the hints lack
// it); no name twice.
std::vector<AudioDeviceInfo> OrderAlsaDevices(const std::vector<AlsaDeviceHint>& hints,
                                              AudioDirection direction);

// Plays and records through the ALSA library. Each open stream has a thread of this layer that
// moves the queued buffers to and from the device; the program only polls. The "null" device
// takes and gives data at once, so the layer paces it at the stream's rate: it then behaves as
// a real device that makes no sound.
class AlsaPlatform : public AudioPlatform {
 public:
  // The devices the system lists, read when first asked for.
  AlsaPlatform();
  // The devices of the hints read once (reading them costs the library a walk over every card).
  explicit AlsaPlatform(const std::vector<AlsaDeviceHint>& hints);
  // Given device lists, e.g. for a name the system does not know.
  AlsaPlatform(std::vector<AudioDeviceInfo> outputs, std::vector<AudioDeviceInfo> inputs);

 protected:
  std::unique_ptr<AudioStream> OpenStream(AudioDirection direction, std::size_t index,
                                          const AudioFormat& format, const BufferRing& ring,
                                          AudioError& error) override;
};

}  // namespace kolt
