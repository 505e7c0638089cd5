#include "kolt/audio/render_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "common/buffered_stream.h"
#include "kolt/audio/sound_file_writer.h"

namespace kolt {

namespace {

constexpr std::size_t kInputBufferBytes = 4096;
constexpr std::uint32_t kFormatPcm = 1;
constexpr std::uint32_t kFormatExtensible = 0xFFFE;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

std::string SystemText(int error) {
  return error != 0 ? std::strerror(error) : "failed";
}

std::uint32_t LittleEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The PCM data of a WAV file: where it starts, how long it is, and its layout.
struct WaveData {
  AudioFormat format;
  int blockAlign = 0;
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
};

// Reads the header chunks of a WAV file up to its data chunk. Every size is checked against
// the file, so a damaged file ends in an error, never in a read out of bounds.
bool ReadWaveHeader(common::BufferedStream& stream, WaveData& data, std::string& problem) {
  const std::uint64_t fileSize = stream.Size();
  std::uint8_t riff[12];
  if (stream.ReadSome(riff, sizeof riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    problem = "is not a WAV file";
    return false;
  }
  bool haveFormat = false;
  for (;;) {
    std::uint8_t header[8];
    if (stream.ReadSome(header, sizeof header) != sizeof header) break;
    const std::uint64_t size = LittleEndian(header + 4, 4);
    const std::uint64_t contents = stream.Position();
    if (std::memcmp(header, "fmt ", 4) == 0) {
      std::uint8_t fields[40] = {};
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, 40));
      if (size < 16 || stream.ReadSome(fields, wanted) != wanted) break;
      const std::uint32_t tag = LittleEndian(fields, 2);
      const bool pcm = tag == kFormatPcm || (tag == kFormatExtensible && size >= 40 &&
                                             LittleEndian(fields + 24, 2) == 1);
      if (!pcm) {
        problem = "does not hold PCM samples";
        return false;
      }
      data.format.channels = static_cast<int>(LittleEndian(fields + 2, 2));
      data.format.rate =
          static_cast<int>(std::min<std::uint32_t>(LittleEndian(fields + 4, 4), 0x7FFFFFFF));
      data.blockAlign = static_cast<int>(LittleEndian(fields + 12, 2));
      data.format.bitsPerSample = static_cast<int>(LittleEndian(fields + 14, 2));
      haveFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) break;
      data.start = contents;
      // A file cut short, or written while recording with its size never patched, holds
      // what is there.
      data.bytes = std::min(size, fileSize - std::min(fileSize, contents));
      if (data.blockAlign > 0)
        data.bytes -= data.bytes % static_cast<std::uint64_t>(data.blockAlign);
      return stream.Ok();
    }
    const std::uint64_t next = contents + size + (size & 1);
    if (next > fileSize) break;
    stream.Seek(next);
  }
  problem = stream.Ok() ? "is not a WAV file with sample data"
                        : "cannot be read: " + SystemText(stream.SystemError());
  return false;
}

}  // namespace

class RenderInputStream;

class RenderPlatform::Clock {
 public:
  double Seconds() const { return seconds_; }
  void AdvanceTo(double seconds);
  void Join(RenderInputStream* stream) { inputs_.push_back(stream); }
  void Leave(RenderInputStream* stream) {
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), stream), inputs_.end());
  }

 private:
  double seconds_ = 0.0;
  std::vector<RenderInputStream*> inputs_;
};

namespace {

class RenderOutputStream : public AudioStream {
 public:
  RenderOutputStream(const std::string& deviceName, const AudioFormat& format,
                     const BufferRing& ring, std::unique_ptr<SoundFileWriter> writer,
                     std::shared_ptr<RenderPlatform::Clock> clock)
      : AudioStream(AudioDirection::Output, deviceName, format, ring),
        writer_(std::move(writer)),
        clock_(std::move(clock)) {}
  ~RenderOutputStream() override { Close(); }

  bool Start() override {
    if (IsClosed() || Failed()) return false;
    running_ = true;
    while (!queue_.empty() && !Failed()) {
      const int index = queue_.front();
      queue_.pop_front();
      Play(index);
    }
    return !Failed();
  }

  bool Stop() override {
    running_ = false;
    return !IsClosed();
  }

  bool Reset() override {
    for (int index : queue_) SetDone(index, true);
    queue_.clear();
    running_ = true;
    framesDone_ = 0;
    SetPosition(0);
    return !IsClosed() && !Failed();
  }

  bool Submit(int index) override {
    if (IsClosed() || !ValidIndex(index) || !IsDone(index) || Failed()) return false;
    if (!running_) {
      SetDone(index, false);
      queue_.push_back(index);
      return true;
    }
    Play(index);
    return !Failed();
  }

  bool IsPlayedOut() const override { return queue_.empty(); }

 protected:
  void CloseDevice() override {
    for (int index : queue_) SetDone(index, true);
    queue_.clear();
    writer_->Close();
    if (!writer_->Ok()) WriteFailed();
  }

 private:
  void Play(int index) {
    writer_->Write(Ring().Buffer(index), Ring().bufferBytes);
    SetDone(index, true);
    if (!writer_->Ok()) {
      WriteFailed();
      return;
    }
    framesDone_ += Ring().bufferBytes / static_cast<std::size_t>(Format().FrameBytes());
    SetPosition(framesDone_);
    clock_->AdvanceTo(static_cast<double>(framesDone_) / Format().rate);
  }

  void WriteFailed() {
    Fail(writer_->SystemError(),
         "cannot write " + Quoted(writer_->Path()) + ": " + SystemText(writer_->SystemError()));
  }

  std::unique_ptr<SoundFileWriter> writer_;
  std::shared_ptr<RenderPlatform::Clock> clock_;
  std::deque<int> queue_;
  bool running_ = true;
  std::uint64_t framesDone_ = 0;
};

}  // namespace

class RenderInputStream : public AudioStream {
 public:
  RenderInputStream(const std::string& deviceName, const AudioFormat& format,
                    const BufferRing& ring, std::unique_ptr<common::BufferedStream> source,
                    std::uint64_t sourceBytes, std::shared_ptr<RenderPlatform::Clock> clock)
      : AudioStream(AudioDirection::Input, deviceName, format, ring),
        source_(std::move(source)),
        sourceLeft_(sourceBytes),
        clock_(std::move(clock)) {
    clock_->Join(this);
  }
  ~RenderInputStream() override { Close(); }

  bool Start() override {
    if (IsClosed() || Failed()) return false;
    running_ = true;
    CatchUp();
    return !Failed();
  }

  bool Stop() override {
    running_ = false;
    return !IsClosed();
  }

  bool Reset() override {
    for (int index : queue_) SetDone(index, true, 0);
    queue_.clear();
    running_ = false;
    framesDone_ = 0;
    SetPosition(0);
    return !IsClosed() && !Failed();
  }

  bool Submit(int index) override {
    if (IsClosed() || !ValidIndex(index) || !IsDone(index) || Failed()) return false;
    SetDone(index, false);
    queue_.push_back(index);
    CatchUp();
    return true;
  }

  bool IsPlayedOut() const override { return queue_.empty(); }

  // Fills queued buffers while the stream's position is behind the render clock.
  void CatchUp() {
    const std::size_t bufferFrames =
        Ring().bufferBytes / static_cast<std::size_t>(Format().FrameBytes());
    while (running_ && !queue_.empty() && !Failed() &&
           static_cast<double>(framesDone_) / Format().rate < clock_->Seconds() - 1e-9) {
      const int index = queue_.front();
      queue_.pop_front();
      Fill(Ring().Buffer(index));
      framesDone_ += bufferFrames;
      SetPosition(framesDone_);
      SetDone(index, true, Ring().bufferBytes);
    }
  }

 protected:
  void CloseDevice() override {
    clock_->Leave(this);
    for (int index : queue_) SetDone(index, true, 0);
    queue_.clear();
    if (source_) source_->Close();
  }

 private:
  void Fill(std::uint8_t* buffer) {
    std::size_t filled = 0;
    if (source_ && sourceLeft_ > 0) {
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(sourceLeft_, Ring().bufferBytes));
      filled = source_->ReadSome(buffer, wanted);
      sourceLeft_ -= filled;
      if (filled < wanted) {
        sourceLeft_ = 0;
        if (!source_->Ok()) {
          Fail(source_->SystemError(), "cannot read " + Quoted(source_->Path()) + ": " +
                                           SystemText(source_->SystemError()));
        }
      }
    }
    std::memset(buffer + filled, Format().SilenceByte(), Ring().bufferBytes - filled);
  }

  std::unique_ptr<common::BufferedStream> source_;
  std::uint64_t sourceLeft_;
  std::shared_ptr<RenderPlatform::Clock> clock_;
  std::deque<int> queue_;
  bool running_ = false;
  std::uint64_t framesDone_ = 0;
};

void RenderPlatform::Clock::AdvanceTo(double seconds) {
  if (seconds <= seconds_) return;
  seconds_ = seconds;
  for (RenderInputStream* input : inputs_) input->CatchUp();
}

RenderPlatform::RenderPlatform(std::string renderPath, std::string inputPath,
                               std::vector<AudioDeviceInfo> outputs,
                               std::vector<AudioDeviceInfo> inputs)
    : AudioPlatform(std::move(outputs), std::move(inputs)),
      renderPath_(std::move(renderPath)),
      inputPath_(std::move(inputPath)),
      clock_(std::make_shared<Clock>()) {}

RenderPlatform::~RenderPlatform() = default;

std::string RenderPlatform::OutputPath(const std::string& renderPath, int order) {
  if (order <= 1) return renderPath;
  const std::size_t slash = renderPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = renderPath.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) dot = renderPath.size();
  return renderPath.substr(0, dot) + "-" + std::to_string(order) + renderPath.substr(dot);
}

void RenderPlatform::AdvanceClock(double seconds) {
  clock_->AdvanceTo(seconds);
}

double RenderPlatform::ClockSeconds() const {
  return clock_->Seconds();
}

std::unique_ptr<AudioStream> RenderPlatform::OpenStream(AudioDirection direction, std::size_t index,
                                                        const AudioFormat& format,
                                                        const BufferRing& ring, AudioError& error) {
  const std::string& name = Devices(direction)[index].name;
  if (direction == AudioDirection::Output) {
    const std::string path = OutputPath(renderPath_, outputsOpened_ + 1);
    SoundFormat fileFormat;
    fileFormat.rate = format.rate;
    fileFormat.bytesPerSample = format.bitsPerSample / 8;
    fileFormat.channels = format.channels;
    fileFormat.dataIsUnsigned = true;
    auto writer = CreateWaveFileWriter(path, fileFormat);
    if (!writer->Ok()) {
      error = {writer->SystemError(),
               "cannot create " + Quoted(path) + ": " + SystemText(writer->SystemError())};
      return nullptr;
    }
    ++outputsOpened_;
    return std::make_unique<RenderOutputStream>(name, format, ring, std::move(writer), clock_);
  }
  std::unique_ptr<common::BufferedStream> source;
  std::uint64_t sourceBytes = 0;
  if (!inputPath_.empty()) {
    source = std::make_unique<common::BufferedStream>(
        inputPath_, common::BufferedStream::Mode::Read, kInputBufferBytes);
    if (!source->Ok()) {
      error = {source->SystemError(),
               "cannot open " + Quoted(inputPath_) + ": " + SystemText(source->SystemError())};
      return nullptr;
    }
    WaveData data;
    std::string problem;
    if (!ReadWaveHeader(*source, data, problem)) {
      error = {EINVAL, Quoted(inputPath_) + " " + problem};
      return nullptr;
    }
    const bool sameFormat =
        data.format.rate == format.rate && data.format.bitsPerSample == format.bitsPerSample &&
        data.format.channels == format.channels && data.blockAlign == format.FrameBytes();
    if (!sameFormat) {
      error = {EINVAL, Quoted(inputPath_) + " has " + DescribeFormat(data.format) +
                           "; the input device records " + DescribeFormat(format)};
      return nullptr;
    }
    source->Seek(data.start);
    sourceBytes = data.bytes;
  }
  return std::make_unique<RenderInputStream>(name, format, ring, std::move(source), sourceBytes,
                                             clock_);
}

}  // namespace kolt
