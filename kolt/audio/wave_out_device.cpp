/*
 * Hands filled ring buffers to the platform one at a time and adjusts the reported position
 * through positionOffset_. Open derives that offset, Start rewinds current_, and Process submits
 * and advances. Stop resets the stream, while Pause and Restart leave isStarted_ and current_
 * alone. PlayOut polls until the sound handed over has ended.
 */
#include "kolt/audio/wave_out_device.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace kolt {

namespace {

using Clock = std::chrono::steady_clock;

bool SleepAMillisecond() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

}  // namespace

WaveOutDevice::WaveOutDevice(AudioPlatform& platform, std::size_t deviceId)
    : WaveDevice(platform, AudioDirection::Output, deviceId) {}

WaveOutDevice::~WaveOutDevice() {
  Close();
}

bool WaveOutDevice::Open(std::int32_t frames, double rate, int bytesPerSample, int channelShift) {
  if (!OpenStream(frames, rate, bytesPerSample, channelShift)) return false;
  // A lag of 4096 bytes with 4-byte frames at 44100 Hz is 1024 frames, an offset of about -0.023
  // seconds.
  positionOffset_ = -static_cast<float>((positionLagBytes_ / FrameBytes()) / GetRate());
  return true;
}

bool WaveOutDevice::Start(std::int32_t) {
  if (!IsOpen() || IsStarted()) return false;
  if (Stream()->Failed()) {
    NoteStreamFailure();
    return false;
  }
  // The platform holds no buffer of an opened or stopped stream: all eight are done.
  current_ = 0;
  isStarted_ = true;
  status_ = 0;
  return true;
}

bool WaveOutDevice::Stop() {
  if (IsStarted()) {
    if (Stream()->Reset()) {
      status_ = 0;
      isStarted_ = false;
    } else {
      NoteStreamFailure();
    }
  }
  return !IsStarted();
}

bool WaveOutDevice::Pause() {
  return IsOpen() && Stream()->Stop();
}

bool WaveOutDevice::Restart() {
  return IsOpen() && Stream()->Start();
}

bool WaveOutDevice::Process() {
  if (!IsBufferDone()) return false;
  // On failure current_ stays put, so the ring does not move past a buffer the platform did not
  // take.
  if (Stream()->Failed() || !Stream()->Submit(current_)) {
    NoteStreamFailure();
    return false;
  }
  AdvanceCurrent();
  return true;
}

bool WaveOutDevice::SetPosition(float seconds) {
  // Moves the offset, not the stream: with an offset of 0, going from 5 seconds to 3 makes it -2.
  positionOffset_ = positionOffset_ + seconds - GetPosition();
  return true;
}

bool WaveOutDevice::Close() {
  if (!IsOpen()) return false;
  if (IsStarted()) Stop();
  CloseStream();
  return true;
}

bool WaveOutDevice::IsPlayedOut() const {
  return !IsStarted() || Stream()->IsPlayedOut();
}

bool WaveOutDevice::PlayOut(const std::function<bool()>& keepWaiting) {
  if (!IsStarted()) return true;
  const double ringSeconds = RingFrames() / GetRate();
  // A ring of 0.5 seconds gives 2 seconds of patience, counted anew whenever the position changes,
  // so long sound does not time out while it moves.
  const auto patience = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(2.0 * ringSeconds + 1.0));
  auto deadline = Clock::now() + patience;
  std::uint64_t lastPosition = Stream()->Position();
  for (;;) {
    if (Stream()->Failed()) {
      NoteStreamFailure();
      return false;
    }
    if (Stream()->IsPlayedOut()) return true;
    const std::uint64_t position = Stream()->Position();
    if (position != lastPosition) {
      lastPosition = position;
      deadline = Clock::now() + patience;
    } else if (Clock::now() > deadline) {
      FailRunning(ETIMEDOUT, "sound device \"" + Name() + "\" stopped playing");
      return false;
    }
    // True here means the caller chose to stop waiting, not that everything was played.
    if (!(keepWaiting ? keepWaiting() : SleepAMillisecond())) return true;
  }
}

}  // namespace kolt
