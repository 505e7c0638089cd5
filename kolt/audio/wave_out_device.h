#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kolt/audio/wave_device.h"

namespace kolt {

// Plays through a device of the platform. Per block: wait until IsBufferDone, let the
// generated code fill buffer Current (bytes CurrentOffset to CurrentOffset + BufferBytes of
// the ring), then Process hands it to the platform and moves Current on.
//
// Positions are reported 4,096 bytes of sound behind what the platform counts as played,
// unless SetPositionLag says otherwise before Open.
class WaveOutDevice : public WaveDevice {
 public:
  static constexpr std::uint32_t kPositionLagBytes = 4096;

  WaveOutDevice(AudioPlatform& platform, std::size_t deviceId);
  ~WaveOutDevice() override;

  bool Open(std::int32_t frames, double rate, int bytesPerSample, int channelShift) override;
  // Makes all eight buffers available to the generated code; playing begins with the first
  // buffer handed over. False for a device that is not open (Status unchanged, so 0 for one
  // never opened) or whose platform stream has failed (Status is the platform's error).
  bool Start(std::int32_t unused) override;
  // Stops playing at once; every buffer comes back and the position returns to 0.
  bool Stop() override;
  bool Pause() override;
  bool Restart() override;
  // Hands buffer Current to the platform when it is done; at most one buffer per call. False
  // when the buffer is not free, or when the device has failed (HasFailed, FailureText).
  bool Process() override;
  bool SetPosition(float seconds) override;
  bool Close() override;

  // The bytes of sound that Open subtracts from every position the platform reports (through
  // PositionOffset). A platform whose positions count what was really played, such as the
  // render platform, needs 0 so that input and output clocks agree.
  void SetPositionLag(std::uint32_t bytes) { positionLagBytes_ = bytes; }
  std::uint32_t PositionLag() const { return positionLagBytes_; }

  // True once the platform has played everything handed to it (also when not started).
  bool IsPlayedOut() const;
  // Waits until the buffers handed over are played out, calling `keepWaiting` between polls
  // (by default it sleeps a millisecond); returns at once when `keepWaiting` answers false.
  // False when the device fails meanwhile or stops moving for longer than its ring lasts
  // twice over and a second more.
  bool PlayOut(const std::function<bool()>& keepWaiting = {});

 private:
  std::uint32_t positionLagBytes_ = kPositionLagBytes;
};

}  // namespace kolt
