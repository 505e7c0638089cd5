#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"

namespace kolt {

class SimulatedPlatform;

// A stream of the simulated platform: it moves only when the test advances the platform's
// clock, and shows what it played.
class SimulatedStream : public AudioStream {
 public:
  SimulatedStream(SimulatedPlatform* platform, AudioDirection direction,
                  const std::string& deviceName, const AudioFormat& format, const BufferRing& ring);
  ~SimulatedStream() override;

  bool Start() override;
  bool Stop() override;
  bool Reset() override;
  bool Submit(int index) override;
  bool IsPlayedOut() const override { return queue_.empty(); }

  bool IsRunning() const { return running_; }
  std::size_t QueuedCount() const { return queue_.size(); }
  // Every byte played so far, in order (output streams).
  const std::vector<std::uint8_t>& Played() const { return played_; }
  // Bytes the input records next, after those fed before; silence once they are used up.
  void Feed(const std::vector<std::uint8_t>& bytes);
  // The next Start fails with `error`.
  void FailNextStart(AudioError error) { startFailure_ = std::move(error); }
  // Fails as a device that vanished while running: every queued buffer comes back.
  void FailNow(AudioError error);

  // Moves the stream on by `frames` of its rate; used by SimulatedPlatform::Advance.
  void Advance(std::uint64_t frames);

 protected:
  void CloseDevice() override;

 private:
  void HandBackQueue();
  std::size_t FramesLeftInFront() const;

  friend class SimulatedPlatform;

  SimulatedPlatform* platform_;
  std::deque<int> queue_;
  std::size_t offset_ = 0;  // bytes of the first queued buffer already transferred
  bool running_;
  std::uint64_t framesDone_ = 0;
  bool starved_ = false;
  std::vector<std::uint8_t> played_;
  std::deque<std::uint8_t> feed_;
  AudioError startFailure_;
};

// A platform for tests, with devices named as given and a clock that only the test moves.
class SimulatedPlatform : public AudioPlatform {
 public:
  SimulatedPlatform(std::vector<AudioDeviceInfo> outputs, std::vector<AudioDeviceInfo> inputs);
  // Devices "Simulated output 1", ... and "Simulated input 1", ...
  SimulatedPlatform(int outputCount, int inputCount);
  ~SimulatedPlatform() override;

  // Every running stream plays or records `frames` frames of its own rate.
  void Advance(std::uint64_t frames);
  // The open stream of a device, or none.
  SimulatedStream* Stream(AudioDirection direction, std::size_t index) const;
  // The next Open of the device fails with `error`.
  void FailNextOpen(AudioDirection direction, std::size_t index, AudioError error);

 protected:
  std::unique_ptr<AudioStream> OpenStream(AudioDirection direction, std::size_t index,
                                          const AudioFormat& format, const BufferRing& ring,
                                          AudioError& error) override;

 private:
  friend class SimulatedStream;
  void Forget(const SimulatedStream* stream);

  std::vector<SimulatedStream*> open_[2];
  std::vector<AudioError> openFailures_[2];
};

}  // namespace kolt
