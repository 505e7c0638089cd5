#pragma once

#include <cstdint>
#include <string>

namespace kolt {

class SoundFileWriter;

// What a device says about itself: the name the platform opens it by, which error 11 shows,
// and a line for people (may be empty).
struct DeviceCaps {
  std::string name;
  std::string description;
};

// The status a device keeps when its buffer memory could not be had; every other non-zero
// status is the platform's positive error number.
inline constexpr int kNoBufferMemory = 7;

// An audio device as the compiler and the execution loop see it: a status word, a free user
// value, whether it is open and started, and the operations every kind of device answers.
// Life cycle: Closed, Open (Open), Started (Start); Stop returns to Open, Close to Closed.
// Destroying a device stops and closes it.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // 0 after success, kNoBufferMemory, or the platform's error number of the last failure.
  int Status() const { return status_; }
  std::uint32_t UserData() const { return userData_; }
  bool IsOpen() const { return isOpen_; }
  bool IsStarted() const { return isStarted_; }

  // The argument is not used; the execution loop passes -1.
  virtual bool Start(std::int32_t unused) = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Services the device once per block: hands a filled buffer over or takes recorded ones.
  virtual bool Process() = 0;
  // The buffer the generated code is about to use is free.
  virtual bool IsBufferDone() const = 0;
  // Seconds played or recorded; 0 while not started.
  virtual float GetPosition() const = 0;
  virtual bool SetPosition(float seconds) = 0;
  virtual bool SetUserData(std::uint32_t value);
  virtual bool GetCaps(DeviceCaps& caps) const = 0;
  // Opens for `frames` frames per buffer at `rate`, 1 or 2 bytes per sample and channel
  // shift 0 (mono) or 1 (stereo). False with the reason in Status.
  virtual bool Open(std::int32_t frames, double rate, int bytesPerSample, int channelShift) = 0;
  // Answers whether the device was open.
  virtual bool Close() = 0;
  virtual bool Reserved(std::uint32_t value);
  virtual double AdjustRate(double rate) const = 0;
  virtual double GetRate() const = 0;
  // Sends the device's data also to `stream` (none: no longer); the caller keeps ownership.
  virtual bool Attach(SoundFileWriter* stream) = 0;

 protected:
  AudioDevice() = default;

  int status_ = 0;
  std::uint32_t userData_ = 0;
  bool isOpen_ = false;
  bool isStarted_ = false;
};

}  // namespace kolt
