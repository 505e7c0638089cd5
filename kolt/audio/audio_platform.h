#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolt {

enum class AudioDirection { Output, Input };

// The PCM layout of a device stream: interleaved channels, 16-bit samples signed little-endian,
// 8-bit samples unsigned.
struct AudioFormat {
  int rate = 22050;
  int bitsPerSample = 16;  // 8 or 16
  int channels = 1;        // 1 or 2

  int FrameBytes() const { return bitsPerSample / 8 * channels; }
  // The byte value of silence: 128 for unsigned 8-bit data, 0 otherwise.
  std::uint8_t SilenceByte() const { return bitsPerSample == 8 ? 0x80 : 0x00; }
};

// The buffers a stream transfers, owned by the caller and left in place until the stream is
// closed: buffer i is `bufferBytes` bytes at data + i × bufferBytes.
struct BufferRing {
  std::uint8_t* data = nullptr;
  int bufferCount = 0;
  std::size_t bufferBytes = 0;

  std::uint8_t* Buffer(int index) const {
    return data + static_cast<std::size_t>(index) * bufferBytes;
  }
};

struct AudioDeviceInfo {
  std::string name;         // the name the platform opens the device by
  std::string description;  // one line for people; may be empty
};

// A failure of the platform: a positive error number (an errno value) and its text, which
// names the device or file concerned.
struct AudioError {
  int code = 0;
  std::string text;
};

class AudioPlatform;

// One open device. A buffer is either with the program (done) or queued with the platform;
// right after opening every buffer is done. The platform transfers queued buffers in order,
// in the background, and marks each done when it has played it out or filled it. The program
// only polls: nothing of it runs on the platform's behalf.
//
// Output streams play what is queued from the moment it is queued; Stop pauses and Start
// resumes. Input streams record only between Start and Stop.
class AudioStream {
 public:
  virtual ~AudioStream();

  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  AudioDirection Direction() const { return direction_; }
  const AudioFormat& Format() const { return format_; }
  const BufferRing& Ring() const { return ring_; }
  const std::string& DeviceName() const { return deviceName_; }

  // Output: resume playing. Input: begin recording into the queued buffers.
  virtual bool Start() = 0;
  // Output: pause, keeping the queue and the position. Input: stop recording; a buffer partly
  // filled is handed back done with its byte count, the others stay queued.
  virtual bool Stop() = 0;
  // Stops and hands every queued buffer back done at once (input buffers with what they hold);
  // the position returns to 0. An output stream plays again from the next buffer queued.
  virtual bool Reset() = 0;
  // Queues buffer `index`: output plays all of its bytes, input fills it. False when the index
  // is outside the ring, the buffer is still queued, or the stream has failed.
  virtual bool Submit(int index) = 0;
  // True once no queued buffer is left and the device has played out everything it was given.
  virtual bool IsPlayedOut() const = 0;

  bool IsDone(int index) const;
  // Bytes recorded into input buffer `index` when it came back; 0 for output buffers.
  std::size_t RecordedBytes(int index) const;
  // Frames played or recorded since opening or the last Reset.
  std::uint64_t Position() const { return position_.load(std::memory_order_acquire); }
  // How many times the device ran dry (output) or overflowed (input) because buffers came late.
  std::uint64_t LateCount() const { return lateCount_.load(std::memory_order_relaxed); }

  // A failure while running (the device vanished, a file could not be written): every queued
  // buffer has been handed back and no further one is taken.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  AudioError Error() const;

  // Stops, hands every buffer back and releases the device; the destructor does the same.
  void Close();

 protected:
  AudioStream(AudioDirection direction, const std::string& deviceName, const AudioFormat& format,
              const BufferRing& ring);

  // Releases what the derived stream holds (its thread, the device, a file); called once.
  virtual void CloseDevice() = 0;

  bool ValidIndex(int index) const { return index >= 0 && index < ring_.bufferCount; }
  void SetDone(int index, bool done, std::size_t recordedBytes = 0);
  void SetPosition(std::uint64_t frames) { position_.store(frames, std::memory_order_release); }
  void CountLate() { lateCount_.fetch_add(1, std::memory_order_relaxed); }
  // Keeps the first failure only.
  void Fail(int code, const std::string& text);
  bool IsClosed() const { return closed_; }

 private:
  friend class AudioPlatform;

  AudioDirection direction_;
  std::string deviceName_;
  AudioFormat format_;
  BufferRing ring_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::unique_ptr<std::atomic<std::size_t>[]> recorded_;
  std::atomic<std::uint64_t> position_{0};
  std::atomic<std::uint64_t> lateCount_{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex errorMutex_;
  AudioError error_;
  bool closed_ = false;
  // The platform's record that this device is open; cleared on Close.
  std::shared_ptr<std::atomic<bool>> inUse_;
};

// The devices of one audio system and the opening of streams on them. Device i of a direction
// is entry i of its list (the language counts from 1). A device is open at most once at a time.
// A platform may read its lists when they are first asked for, so that a run that opens no
// device never asks the audio system which devices it has.
class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  AudioPlatform(const AudioPlatform&) = delete;
  AudioPlatform& operator=(const AudioPlatform&) = delete;

  struct DeviceSet {
    std::vector<AudioDeviceInfo> outputs;
    std::vector<AudioDeviceInfo> inputs;
  };

  const std::vector<AudioDeviceInfo>& Devices(AudioDirection direction) const;

  // Opens device `index` of `direction` for `format` over `ring`. On failure: no stream, and
  // `error` says why (ENODEV: no such device; EBUSY: already open; EINVAL: a format or ring
  // this layer does not take; otherwise the platform's own reason).
  std::unique_ptr<AudioStream> Open(AudioDirection direction, std::size_t index,
                                    const AudioFormat& format, const BufferRing& ring,
                                    AudioError& error);

 protected:
  AudioPlatform(std::vector<AudioDeviceInfo> outputs, std::vector<AudioDeviceInfo> inputs);
  // The lists are `read()` when first asked for.
  explicit AudioPlatform(std::function<DeviceSet()> read);

  // Opens the device once the checks above have passed.
  virtual std::unique_ptr<AudioStream> OpenStream(AudioDirection direction, std::size_t index,
                                                  const AudioFormat& format, const BufferRing& ring,
                                                  AudioError& error) = 0;

 private:
  void TakeDevices(DeviceSet devices) const;
  // Reads the lists unless they are read.
  void ReadDevices() const;

  mutable std::once_flag read_;
  mutable std::function<DeviceSet()> readDevices_;
  mutable std::vector<AudioDeviceInfo> devices_[2];
  mutable std::vector<std::shared_ptr<std::atomic<bool>>> inUse_[2];
};

// Text for "format" as people read it, e.g. "22050 Hz, 16-bit, stereo".
std::string DescribeFormat(const AudioFormat& format);

// What a device's driver says it can take: the sample sizes, and the ranges of channels and
// rates.
struct DeviceFormatRange {
  bool takes8Bit = true;
  bool takes16Bit = true;
  int minChannels = 1;
  int maxChannels = 2;
  int minRate = 1;
  int maxRate = 768000;
};

// The parts of `format` that a device of `range` cannot take, in the words of the program that
// asked, e.g. "it takes 1 channel only" or "it takes 8000 to 48000 Hz"; empty when the ranges
// allow the whole format (the refusal is then the driver's own).
std::string FormatRefusal(const AudioFormat& format, const DeviceFormatRange& range);

}  // namespace kolt
