#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"

namespace kolt {

class RunFiles;

// Runs without sound, as fast as the program computes. Every output stream writes each buffer
// it is handed, exactly as given, to a WAV file in the device's format and gives it back done at
// once: the first output opened writes `renderPath`, later ones the same name with "-2", "-3"
// before the extension. Input streams deliver the frames of the WAV file `inputPath` (which
// must be in the device's format), then silence; without an input file, silence only.
//
// Both kinds report as their position the frames handed over. An input stream fills a queued
// buffer only while its position stays behind the render clock: the furthest position, in
// seconds, of the output streams opened, or what AdvanceClock set, whichever is later. Input
// and output clocks thus agree, and the inputs give no more than the outputs have taken.
class RenderPlatform : public AudioPlatform {
 public:
  // The device lists are those of the audio system the run would otherwise use, so that device
  // numbers mean the same with and without rendering.
  RenderPlatform(std::string renderPath, std::string inputPath,
                 std::vector<AudioDeviceInfo> outputs, std::vector<AudioDeviceInfo> inputs);
  // The lists are `readDevices()` when first asked for.
  RenderPlatform(std::string renderPath, std::string inputPath,
                 std::function<DeviceSet()> readDevices);
  ~RenderPlatform() override;

  // The file output device number `order` (1 for the first opened) writes.
  static std::string OutputPath(const std::string& renderPath, int order);

  // The run's files, which place the output files from here on (they are written as NAME.part
  // and moved onto NAME when the run ends); none: each is written under its name.
  void PlaceOutputsWith(RunFiles* files) { files_ = files; }

  // Moves the render clock to at least `seconds`: for runs whose inputs have no output to
  // follow.
  void AdvanceClock(double seconds);
  double ClockSeconds() const;

  class Clock;

 protected:
  std::unique_ptr<AudioStream> OpenStream(AudioDirection direction, std::size_t index,
                                          const AudioFormat& format, const BufferRing& ring,
                                          AudioError& error) override;

 private:
  std::string renderPath_;
  std::string inputPath_;
  int outputsOpened_ = 0;
  RunFiles* files_ = nullptr;
  std::shared_ptr<Clock> clock_;
};

}  // namespace kolt
