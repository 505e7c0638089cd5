/*
 * Opening checks the arguments, derives the PCM format, allocates the silent ring and opens a
 * platform stream over it; a step that fails stops the opening and frees any ring made for it.
 * Closing ends the stream before it frees the ring that the stream works on. Failures are kept in
 * two grades: Fail records a status and a text, while FailRunning also sets the flag that
 * HasFailed reads. The queries combine this recorded state with what the live stream reports.
 */
#include "kolt/audio/wave_device.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace kolt {

namespace {

constexpr std::uint16_t kPcmFormatTag = 1;
// Rates whose average bytes per second still fit in 32 bits for every frame size.
constexpr double kMaxRate = 1073741823.0;
// The lowest rate that rounds to a whole rate of at least 1 Hz.
constexpr double kMinRate = 0.5;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A rate as the source gives it: whole rates without decimals, others with up to three.
std::string RateText(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate < 0 ? "-infinite" : "infinite";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", rate);
  // Stripping zeros stops at the decimal point, so 100 goes from "100.000" through "100." to
  // "100", and 0.25 from "0.250" to "0.25". A tiny negative rate such as -0.0001 prints as
  // "-0.000" and would end as "-0", hence the last step.
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown == "-0" ? "0" : shown;
}

}  // namespace

WaveDevice::WaveDevice(AudioPlatform& platform, AudioDirection direction, std::size_t deviceId)
    : platform_(platform), direction_(direction), deviceId_(deviceId) {
  const auto& devices = platform.Devices(direction);
  if (deviceId < devices.size()) {
    name_ = devices[deviceId].name;
    description_ = devices[deviceId].description;
  } else {
    name_ = std::string(direction == AudioDirection::Output ? "output" : "input") + " device " +
            std::to_string(deviceId + 1);
  }
}

WaveDevice::~WaveDevice() {
  CloseStream();
}

std::uint8_t* WaveDevice::Buffer(int index) const {
  if (!ring_ || index < 0 || index >= kBufferCount) return nullptr;
  return ring_.get() + static_cast<std::size_t>(index) * bufferBytes_;
}

bool WaveDevice::IsBufferDone() const {
  // A failed stream has handed every buffer back, so the loop never waits on it.
  return isStarted_ && stream_ && (stream_->Failed() || stream_->IsDone(current_));
}

float WaveDevice::GetPosition() const {
  if (!isStarted_ || !stream_) return 0.0f;
  // Divided in double and narrowed last. At 22050 Hz, position 44100 with an offset of 1.5 gives
  // 3.5. The rate comes through AdjustRate, so an override of that changes the time scale too.
  return static_cast<float>(static_cast<double>(stream_->Position()) / GetRate() + positionOffset_);
}

bool WaveDevice::GetCaps(DeviceCaps& caps) const {
  caps.name = name_;
  caps.description = description_;
  return true;
}

double WaveDevice::GetRate() const {
  // Starts from the rounded whole rate in the format, not the one passed to Open: 22050.4 gives
  // 22050.
  return AdjustRate(static_cast<double>(format_.samplesPerSecond));
}

bool WaveDevice::HasFailed() const {
  // A failed opening leaves this false, since Fail alone does not set the flag.
  return failed_ || (stream_ && stream_->Failed());
}

std::string WaveDevice::FailureText() const {
  AudioError error = error_;
  // A recorded running failure wins; otherwise the live stream is asked, so the text is right even
  // before NoteStreamFailure has run.
  if (!failed_ && stream_ && stream_->Failed()) error = stream_->Error();
  std::string text = error.text;
  if (text.empty()) text = "failed with error " + std::to_string(error.code);
  if (text.find(Quoted(name_)) != std::string::npos) return text;
  return "sound device " + Quoted(name_) + ": " + text;
}

std::uint64_t WaveDevice::LateCount() const {
  return stream_ ? stream_->LateCount() : 0;
}

// Expects arguments that FormatProblem accepts. For 2 bytes and shift 1 it gives 2 channels, 4
// bytes per frame and 4 << 2 = 16 bits; 1 byte gives 4 << 1 = 8 bits.
void WaveDevice::FillFormat(double rate, int bytesPerSample, int channelShift) {
  format_.formatTag = kPcmFormatTag;
  format_.channels = static_cast<std::uint16_t>(1 << channelShift);
  format_.samplesPerSecond = static_cast<std::uint32_t>(std::lround(rate));
  format_.blockAlign = static_cast<std::uint16_t>(bytesPerSample << channelShift);
  format_.averageBytesPerSecond = format_.blockAlign * format_.samplesPerSecond;
  format_.bitsPerSample = static_cast<std::uint16_t>(4 << bytesPerSample);
}

bool WaveDevice::AllocateBuffers(std::int32_t frames, double rate, int bytesPerSample,
                                 int channelShift) {
  FillFormat(rate, bytesPerSample, channelShift);
  frameBytes_ = format_.blockAlign;
  // Sizes are worked out in 64 bits so that the limit test sees the true total before anything is
  // narrowed. 1024 frames of 16-bit stereo make 4096 bytes per buffer, 32768 for the ring and
  // 33024 with the slack. A negative frame count would wrap here, so it must be refused earlier.
  const std::uint64_t bufferBytes = static_cast<std::uint64_t>(frames) * frameBytes_;
  const std::uint64_t ringBytes = bufferBytes * kBufferCount;
  if (ringBytes + kSlackBytes > kMaxRingBlockBytes) {
    Fail(kNoBufferMemory, "sound device " + Quoted(name_) + ": buffers of " +
                              std::to_string(frames) + " frames do not fit in memory");
    return false;
  }
  const std::size_t blockBytes = static_cast<std::size_t>(ringBytes) + kSlackBytes;
  // The non-throwing form turns a lack of memory into a device failure instead of an exception.
  ring_.reset(new (std::nothrow) std::uint8_t[blockBytes]);
  if (!ring_) {
    Fail(kNoBufferMemory, "sound device " + Quoted(name_) + ": no memory for " +
                              std::to_string(blockBytes) + " bytes of buffers");
    return false;
  }
  // Silence, so that the first blocks of an input read silence and not old memory.
  std::memset(ring_.get(), format_.bitsPerSample == 8 ? 0x80 : 0x00, blockBytes);
  bufferFrames_ = static_cast<std::uint32_t>(frames);
  bufferBytes_ = static_cast<std::uint32_t>(bufferBytes);
  ringFrames_ = bufferFrames_ * kBufferCount;
  ringBytes_ = static_cast<std::uint32_t>(ringBytes);
  status_ = 0;
  return true;
}

// Tells whether the device was open. The sizes and the format keep their last values, so a null
// ring, not a zero size, marks a closed device.
bool WaveDevice::FreeBuffers() {
  const bool wasOpen = isOpen_;
  ring_.reset();
  isOpen_ = false;
  return wasOpen;
}

// Why the opening arguments give no sound format, in the words of the program that asked;
// empty when they give one.
std::string WaveDevice::FormatProblem(std::int32_t frames, double rate, int bytesPerSample,
                                      int channelShift) {
  // NaN needs its own test because it compares false with both limits and would otherwise pass.
  if (std::isnan(rate) || rate < kMinRate) {
    return "a rate of " + RateText(rate) + " Hz is not possible (the lowest is 1 Hz)";
  }
  if (rate > kMaxRate) {
    return "a rate of " + RateText(rate) + " Hz is not possible (the highest is " +
           RateText(kMaxRate) + " Hz)";
  }
  if (bytesPerSample != 1 && bytesPerSample != 2) {
    return std::to_string(bytesPerSample) +
           " bytes per sample are not possible (1 for 8-bit, 2 for 16-bit sound)";
  }
  if (channelShift != 0 && channelShift != 1) {
    // Shift 3 is reported as "8"; a negative or very large shift has no usable power of two, so it
    // is never shifted.
    const std::string channels =
        channelShift >= 0 && channelShift < 31 ? std::to_string(1LL << channelShift) : "so many";
    return channels + " channels are not possible (1 for mono, 2 for stereo)";
  }
  // Only the lower bound is tested here; whether the block is too long depends on the frame size
  // and is decided in AllocateBuffers.
  if (frames <= 0) {
    return "a block length of " + std::to_string(frames) + " frames is not possible";
  }
  return {};
}

bool WaveDevice::ArgumentsMakeAFormat(std::int32_t frames, double rate, int bytesPerSample,
                                      int channelShift) {
  const std::string problem = FormatProblem(frames, rate, bytesPerSample, channelShift);
  if (!problem.empty()) Fail(EINVAL, "sound device " + Quoted(name_) + ": " + problem);
  return problem.empty();
}

bool WaveDevice::OpenStream(std::int32_t frames, double rate, int bytesPerSample,
                            int channelShift) {
  if (isOpen_) {
    // The open device keeps its ring and stream; only this second opening fails.
    Fail(EBUSY, "sound device " + Quoted(name_) + " is already open");
    return false;
  }
  // Clears an earlier running failure, which otherwise would make the reopened device report
  // HasFailed at once.
  failed_ = false;
  error_ = {};
  if (!ArgumentsMakeAFormat(frames, rate, bytesPerSample, channelShift)) return false;
  if (!AllocateBuffers(frames, rate, bytesPerSample, channelShift)) return false;
  AudioFormat format;
  format.rate = static_cast<int>(format_.samplesPerSecond);
  format.bitsPerSample = format_.bitsPerSample;
  format.channels = format_.channels;
  // Describes just the eight buffers; the slack bytes behind them are not part of what the
  // platform is given.
  const BufferRing ring{ring_.get(), kBufferCount, bufferBytes_};
  AudioError error;
  stream_ = platform_.Open(direction_, deviceId_, format, ring, error);
  if (!stream_) {
    // A zero code would read as success in the status, so EIO takes its place.
    Fail(error.code != 0 ? error.code : EIO, error.text);
    ring_.reset();
    return false;
  }
  isOpen_ = true;
  status_ = 0;
  return true;
}

// May be called repeatedly. A stream failure that was not taken over by NoteStreamFailure
// beforehand is lost with the stream, while a recorded one stays readable after closing.
void WaveDevice::CloseStream() {
  if (stream_) {
    stream_->Close();
    stream_.reset();
  }
  isStarted_ = false;
  FreeBuffers();
}

void WaveDevice::Fail(int code, const std::string& text) {
  status_ = code;
  error_ = {code, text};
}

void WaveDevice::NoteStreamFailure() {
  // The first running failure is kept; later calls change nothing until the device is opened
  // again.
  if (failed_) return;
  AudioError error = stream_ ? stream_->Error() : AudioError{};
  if (error.code == 0) error.code = EIO;
  if (error.text.empty()) error.text = "sound device " + Quoted(name_) + " stopped working";
  FailRunning(error.code, error.text);
}

void WaveDevice::FailRunning(int code, const std::string& text) {
  Fail(code, text);
  failed_ = true;
}

}  // namespace kolt
