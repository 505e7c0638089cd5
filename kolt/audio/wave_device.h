#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kolt/audio/audio_platform.h"
#include "kolt/audio/streaming_device.h"

namespace kolt {

// The PCM wave format of a device, as FillFormat derives it from the opening arguments.
struct WaveFormat {
  std::uint16_t formatTag = 0;  // 1: PCM
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t averageBytesPerSecond = 0;
  std::uint16_t blockAlign = 0;  // bytes per frame
  std::uint16_t bitsPerSample = 0;
};

// A device of the audio platform with its ring of eight buffers. The ring is one block of
// memory: buffer i starts at byte i × BufferBytes, so the generated code can address the
// whole ring as one array of RingFrames frames, followed by kSlackBytes spare bytes. The
// block is cleared to silence (0, or 128 for 8-bit data) when it is allocated, and it stays
// in place from a successful Open until Close.
//
// The platform moves the buffers in the background and marks each one done when it has
// played or filled it; the device only polls those marks. A platform failure while the
// device runs (it vanished, a file could not be written) makes HasFailed true; FailureText
// then names the device and gives the platform's reason.
class WaveDevice : public StreamingDevice {
 public:
  static constexpr int kBufferCount = 8;
  static constexpr std::size_t kSlackBytes = 256;
  // The ring's sizes are 32-bit values that the generated code compares and adds.
  static constexpr std::uint64_t kMaxRingBlockBytes = 0xFFFFFFFFull;
  // The largest frame: two channels of two bytes.
  static constexpr std::uint64_t kLargestFrameBytes = 4;
  // The most frames per buffer for which a ring of the largest frames still fits those sizes.
  static constexpr std::int32_t kMaxBufferFrames = static_cast<std::int32_t>(
      (kMaxRingBlockBytes - kSlackBytes) / (kBufferCount * kLargestFrameBytes));

  ~WaveDevice() override;

  AudioDirection Direction() const { return direction_; }
  // Position in the platform's device list (0-based; the language counts from 1).
  std::size_t DeviceId() const { return deviceId_; }
  const std::string& Name() const { return name_; }

  const WaveFormat& Format() const { return format_; }
  std::uint16_t FrameBytes() const { return frameBytes_; }
  // Frames per buffer: the block length the device was opened with.
  std::uint32_t BufferFrames() const { return bufferFrames_; }
  std::uint32_t BufferBytes() const { return bufferBytes_; }
  std::uint32_t RingFrames() const { return ringFrames_; }
  std::uint32_t RingBytes() const { return ringBytes_; }
  // Index (0 to 7) of the buffer to be serviced next, and its first byte in the ring.
  int Current() const { return current_; }
  std::uint32_t CurrentOffset() const {
    return static_cast<std::uint32_t>(current_) * bufferBytes_;
  }
  float PositionOffset() const { return positionOffset_; }
  // The first byte of the ring; none while the device is closed.
  std::uint8_t* RingBase() const { return ring_.get(); }
  std::uint8_t* Buffer(int index) const;

  bool IsBufferDone() const override;
  float GetPosition() const override;
  bool GetCaps(DeviceCaps& caps) const override;
  double AdjustRate(double rate) const override { return rate; }
  double GetRate() const override;

  bool HasFailed() const;
  // The last failure (opening, starting, running) as the platform reported it.
  const AudioError& LastError() const { return error_; }
  // The last failure in one line that names the device.
  std::string FailureText() const;
  // How often the platform ran dry or overflowed because a buffer came late.
  std::uint64_t LateCount() const;

  // Why Open cannot take these arguments, as one clause for the line before error 11 (such as
  // "a rate of 0 Hz is not possible (the lowest is 1 Hz)"); empty when they make a format.
  static std::string FormatProblem(std::int32_t frames, double rate, int bytesPerSample,
                                   int channelShift);

 protected:
  WaveDevice(AudioPlatform& platform, AudioDirection direction, std::size_t deviceId);

  void FillFormat(double rate, int bytesPerSample, int channelShift);
  bool AllocateBuffers(std::int32_t frames, double rate, int bytesPerSample, int channelShift);
  bool FreeBuffers();

  // The shared first steps of Open: refuses a device that is already open and arguments that
  // give no sound format, then allocates the ring and opens the platform stream over it.
  bool OpenStream(std::int32_t frames, double rate, int bytesPerSample, int channelShift);
  // Closes the platform stream and frees the ring.
  void CloseStream();

  AudioStream* Stream() const { return stream_.get(); }
  void AdvanceCurrent() { current_ = (current_ + 1) % kBufferCount; }
  void Fail(int code, const std::string& text);
  // A failure while running: HasFailed answers true from now on.
  void FailRunning(int code, const std::string& text);
  // Takes over the platform's running failure as this device's status.
  void NoteStreamFailure();

  int current_ = 0;
  float positionOffset_ = 0.0f;

 private:
  bool ArgumentsMakeAFormat(std::int32_t frames, double rate, int bytesPerSample, int channelShift);

  AudioPlatform& platform_;
  AudioDirection direction_;
  std::size_t deviceId_;
  std::string name_;
  std::string description_;
  WaveFormat format_;
  std::uint16_t frameBytes_ = 0;
  std::uint32_t bufferFrames_ = 0;
  std::uint32_t bufferBytes_ = 0;
  std::uint32_t ringFrames_ = 0;
  std::uint32_t ringBytes_ = 0;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::unique_ptr<AudioStream> stream_;
  AudioError error_;
  bool failed_ = false;
};

}  // namespace kolt
