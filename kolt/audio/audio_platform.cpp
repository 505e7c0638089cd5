/*
 * Checks a request to open a device before the derived platform sees it, and keeps the state a
 * stream shares with the code that moves its buffers. The device lists are filled once, at
 * construction or on first use, with one in-use flag per entry. Open sets that flag and shares it
 * with the stream, which clears it on Close or destruction so that the device can be opened again.
 * Buffers change sides through per-buffer done flags and byte counts.
 */
#include "kolt/audio/audio_platform.h"

#include <cerrno>

namespace kolt {

namespace {

constexpr int kMaxBuffers = 64;
constexpr int kMaxRate = 768000;

std::size_t Slot(AudioDirection direction) {
  return direction == AudioDirection::Output ? 0 : 1;
}

const char* DirectionWord(AudioDirection direction) {
  return direction == AudioDirection::Output ? "output" : "input";
}

bool FormatIsSupported(const AudioFormat& format) {
  return (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
         (format.channels == 1 || format.channels == 2) && format.rate > 0 &&
         format.rate <= kMaxRate;
}

// Needs a format that FormatIsSupported has passed: 4 bits per sample would give 0 frame bytes and
// a division by zero. With 16-bit stereo a frame is 4 bytes, so 4096 bytes fit and 4098 do not.
bool RingFits(const BufferRing& ring, const AudioFormat& format) {
  const auto frameBytes = static_cast<std::size_t>(format.FrameBytes());
  return ring.data != nullptr && ring.bufferCount > 0 && ring.bufferCount <= kMaxBuffers &&
         ring.bufferBytes >= frameBytes && ring.bufferBytes % frameBytes == 0;
}

}  // namespace

std::string DescribeFormat(const AudioFormat& format) {
  std::string channels = format.channels == 1   ? "mono"
                         : format.channels == 2 ? "stereo"
                                                : std::to_string(format.channels) + " channels";
  return std::to_string(format.rate) + " Hz, " + std::to_string(format.bitsPerSample) + "-bit, " +
         channels;
}

namespace {

// "1 channel only", "4 to 8 channels", "48000 Hz only", "8000 to 48000 Hz".
std::string RangeText(int low, int high, const std::string& one, const std::string& many) {
  if (low == high) return std::to_string(low) + " " + (low == 1 ? one : many) + " only";
  return std::to_string(low) + " to " + std::to_string(high) + " " + many;
}

}  // namespace

// Each mismatch adds one part: 16-bit stereo at 96000 Hz against one channel and 8000 to 48000 Hz
// gives "it takes 1 channel only; it takes 8000 to 48000 Hz".
std::string FormatRefusal(const AudioFormat& format, const DeviceFormatRange& range) {
  std::vector<std::string> parts;
  const bool sizeTaken = format.bitsPerSample == 8 ? range.takes8Bit : range.takes16Bit;
  if (!sizeTaken)
    parts.push_back("it takes no " + std::to_string(format.bitsPerSample) + "-bit samples");
  if (format.channels < range.minChannels || format.channels > range.maxChannels) {
    parts.push_back("it takes " +
                    RangeText(range.minChannels, range.maxChannels, "channel", "channels"));
  }
  if (format.rate < range.minRate || format.rate > range.maxRate) {
    parts.push_back("it takes " + RangeText(range.minRate, range.maxRate, "Hz", "Hz"));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

AudioStream::AudioStream(AudioDirection direction, const std::string& deviceName,
                         const AudioFormat& format, const BufferRing& ring)
    : direction_(direction),
      deviceName_(deviceName),
      format_(format),
      ring_(ring),
      done_(new std::atomic<bool>[static_cast<std::size_t>(ring.bufferCount)]),
      recorded_(new std::atomic<std::size_t>[static_cast<std::size_t>(ring.bufferCount)]) {
  // Before C++20 the array new leaves the atomics without a value, so these stores must come
  // before any load.
  for (int i = 0; i < ring_.bufferCount; ++i) {
    done_[static_cast<std::size_t>(i)].store(true);
    recorded_[static_cast<std::size_t>(i)].store(0);
  }
}

// The derived part is already gone here, so CloseDevice cannot be reached; only the device's flag
// is cleared. It is null when Open never handed the stream out.
AudioStream::~AudioStream() {
  if (inUse_) inUse_->store(false);
}

bool AudioStream::IsDone(int index) const {
  return ValidIndex(index) &&
         done_[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
}

std::size_t AudioStream::RecordedBytes(int index) const {
  if (!ValidIndex(index)) return 0;
  return recorded_[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
}

// The count is stored before the flag, so a reader that sees the buffer done also sees its byte
// count. The index is not checked here.
void AudioStream::SetDone(int index, bool done, std::size_t recordedBytes) {
  const auto slot = static_cast<std::size_t>(index);
  recorded_[slot].store(recordedBytes, std::memory_order_release);
  done_[slot].store(done, std::memory_order_release);
}

void AudioStream::Fail(int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  // Checked under the lock, so of two failures at once only the first is kept.
  if (failed_.load()) return;
  error_ = {code, text};
  failed_.store(true, std::memory_order_release);
}

AudioError AudioStream::Error() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return error_;
}

void AudioStream::Close() {
  if (closed_) return;
  closed_ = true;
  // Comes before the loop, which then hands back whatever the derived stream left queued, with a
  // byte count of 0.
  CloseDevice();
  for (int i = 0; i < ring_.bufferCount; ++i) {
    if (!IsDone(i)) SetDone(i, true);
  }
  // Cleared last, so the device does not count as free while it is still being released.
  if (inUse_) inUse_->store(false);
}

AudioPlatform::AudioPlatform(std::vector<AudioDeviceInfo> outputs,
                             std::vector<AudioDeviceInfo> inputs) {
  // Uses up the once flag, so ReadDevices never calls the empty readDevices_.
  std::call_once(read_, [&] { TakeDevices({std::move(outputs), std::move(inputs)}); });
}

AudioPlatform::AudioPlatform(std::function<DeviceSet()> read) : readDevices_(std::move(read)) {}

void AudioPlatform::TakeDevices(DeviceSet devices) const {
  devices_[0] = std::move(devices.outputs);
  devices_[1] = std::move(devices.inputs);
  for (std::size_t slot = 0; slot < 2; ++slot) {
    // Shared ownership lets a stream clear its flag even after the platform is destroyed.
    for (std::size_t i = 0; i < devices_[slot].size(); ++i)
      inUse_[slot].push_back(std::make_shared<std::atomic<bool>>(false));
  }
}

void AudioPlatform::ReadDevices() const {
  // If reading throws, the flag stays unused and the next call tries again.
  std::call_once(read_, [this] {
    TakeDevices(readDevices_());
    readDevices_ = nullptr;
  });
}

const std::vector<AudioDeviceInfo>& AudioPlatform::Devices(AudioDirection direction) const {
  ReadDevices();
  return devices_[Slot(direction)];
}

std::unique_ptr<AudioStream> AudioPlatform::Open(AudioDirection direction, std::size_t index,
                                                 const AudioFormat& format, const BufferRing& ring,
                                                 AudioError& error) {
  const std::size_t slot = Slot(direction);
  error = {};
  ReadDevices();
  if (index >= devices_[slot].size()) {
    error = {ENODEV, "there is no " + std::string(DirectionWord(direction)) + " device " +
                         std::to_string(index + 1)};
    return nullptr;
  }
  const std::string& name = devices_[slot][index].name;
  if (!FormatIsSupported(format)) {
    error = {EINVAL, "device \"" + name + "\" cannot take " + DescribeFormat(format)};
    return nullptr;
  }
  if (!RingFits(ring, format)) {
    error = {EINVAL, "device \"" + name + "\": the buffers do not hold whole frames"};
    return nullptr;
  }
  if (inUse_[slot][index]->load()) {
    error = {EBUSY, "device \"" + name + "\" is already open"};
    return nullptr;
  }
  std::unique_ptr<AudioStream> stream = OpenStream(direction, index, format, ring, error);
  if (!stream) {
    // Keeps the promise that a failure carries a reason, even when OpenStream gave none.
    if (error.code == 0) error = {EIO, "device \"" + name + "\" could not be opened"};
    return nullptr;
  }
  // Marked only after success, so a failed attempt leaves the device free.
  stream->inUse_ = inUse_[slot][index];
  stream->inUse_->store(true);
  return stream;
}

}  // namespace kolt
