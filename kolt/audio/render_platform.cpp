/*
 * Stands in for audio devices with files and one simulated clock. OpenStream wraps a file writer
 * in an output stream, or a sound file placed at its first sample in an input stream. Each buffer
 * an output plays is written at once and moves the shared clock, which in turn makes the joined
 * inputs fill the queued buffers whose time has passed. All of this happens inside the caller's
 * Submit, Start or AdvanceClock, with no thread or waiting. The streams share ownership of the
 * clock, so it lasts as long as the last of them.
 */
#include "kolt/audio/render_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "common/buffered_stream.h"
#include "common/printable_text.h"
#include "kolt/audio/run_output_writer.h"
#include "kolt/audio/sound_file.h"
#include "kolt/audio/sound_file_writer.h"

namespace kolt {

namespace {

constexpr std::size_t kInputBufferBytes = 4096;
// Clock times are sums of buffer durations; a frame count they give may fall short of a whole
// number by rounding.
constexpr double kFrameTolerance = 1e-6;

std::string Quoted(const std::string& path) {
  return common::QuotedName(path);
}

std::string SystemText(int error) {
  // An error of 0 means the system gave no reason; strerror would describe it as success.
  return error != 0 ? std::strerror(error) : "failed";
}

}  // namespace

class RenderInputStream;

// The time the streams of one platform share. It keeps plain pointers to the inputs, so an input
// joins when it is constructed and has to leave before it is destroyed.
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

// Plays by writing. It is running from the start, so a buffer normally comes back done before
// Submit returns; only those submitted after Stop wait in the queue, until Start plays them in
// order.
class RenderOutputStream : public AudioStream {
 public:
  RenderOutputStream(const std::string& deviceName, const AudioFormat& format,
                     const BufferRing& ring, std::unique_ptr<SoundFileWriter> writer,
                     std::shared_ptr<RenderPlatform::Clock> clock)
      : AudioStream(AudioDirection::Output, deviceName, format, ring),
        writer_(std::move(writer)),
        clock_(std::move(clock)) {}
  // Closing has to happen here, while the writer and this class's CloseDevice still exist; in the
  // base destructor both would be gone.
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

  // Gives waiting buffers back without writing them and counts frames from 0 again. The file keeps
  // what was written, and the shared clock does not go back: it moves again only once this
  // stream's new position passes it.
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
    // Asked again after Close, so that a failure in finishing the file is reported too.
    if (!writer_->Ok()) WriteFailed();
  }

 private:
  void Play(int index) {
    writer_->Write(Ring().Buffer(index), Ring().bufferBytes);
    // The buffer comes back even when the write failed, so that nobody waits for it; the position
    // and the clock then stay where they were.
    SetDone(index, true);
    if (!writer_->Ok()) {
      WriteFailed();
      return;
    }
    // With 4096-byte buffers of 4-byte frames each buffer adds 1024 frames, which at 44100 Hz
    // moves the clock by about 0.023 seconds.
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

// Records from a file, or silence, in step with the render clock. Unlike an output it begins
// stopped: buffers may be queued before Start, but none is filled until then. It stands outside
// the unnamed namespace because the clock refers to it by its forward declaration.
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

  // Gives the queued buffers back with nothing recorded and stops until the next Start. The source
  // is not rewound, so later recording goes on from where the file was left.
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
    // The clock may already be past this buffer's last frame, and then it is filled before Submit
    // returns.
    CatchUp();
    return true;
  }

  bool IsPlayedOut() const override { return queue_.empty(); }

  // Records as the render clock runs, as a device does in real time: a queued buffer comes back
  // once the clock has passed its last frame, never earlier, so that a graph reading the ring
  // behind the position finds every frame one ring old, also when it reads less than a buffer
  // per block (a rate below the output's). The position counts the frames the clock has
  // recorded, those of the buffer still being filled included.
  void CatchUp() {
    const auto bufferFrames = static_cast<std::uint64_t>(
        Ring().bufferBytes / static_cast<std::size_t>(Format().FrameBytes()));
    // At 44100 Hz a clock of 0.1 seconds gives 4410 frames. With buffers of 1024 frames, four are
    // filled (4096 frames); the fifth would need 5120 and stays queued, while the position becomes
    // 4410.
    const double clockFrames = clock_->Seconds() * Format().rate + kFrameTolerance;
    while (running_ && !queue_.empty() && !Failed() &&
           static_cast<double>(framesDone_ + bufferFrames) <= clockFrames) {
      const int index = queue_.front();
      queue_.pop_front();
      Fill(Ring().Buffer(index));
      framesDone_ += bufferFrames;
      SetDone(index, true, Ring().bufferBytes);
    }
    std::uint64_t position = framesDone_;
    if (running_ && !queue_.empty() && clockFrames > static_cast<double>(framesDone_)) {
      // The limit keeps the position short of the end of a buffer that has not come back. It takes
      // effect when a failed read ends the loop above while the clock is further on.
      position = std::min(framesDone_ + bufferFrames - 1, static_cast<std::uint64_t>(clockFrames));
    }
    SetPosition(position);
  }

 protected:
  void CloseDevice() override {
    // From here on the clock can no longer call CatchUp on this stream.
    clock_->Leave(this);
    for (int index : queue_) SetDone(index, true, 0);
    queue_.clear();
    if (source_) source_->Close();
  }

 private:
  // Fills one whole buffer, first from the file, then with silence. With 1000 bytes left and a
  // buffer of 4096, it reads 1000 and sets the other 3096 to the silence byte; later buffers are
  // silence throughout.
  void Fill(std::uint8_t* buffer) {
    std::size_t filled = 0;
    if (source_ && sourceLeft_ > 0) {
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(sourceLeft_, Ring().bufferBytes));
      filled = source_->ReadSome(buffer, wanted);
      sourceLeft_ -= filled;
      if (filled < wanted) {
        // The file gave less than its header promised, or could not be read. Either way it is not
        // read again; only the second case fails the stream.
        sourceLeft_ = 0;
        if (!source_->Ok()) {
          Fail(source_->SystemError(), "cannot read " + Quoted(source_->Path()) + ": " +
                                           SystemText(source_->SystemError()));
        }
      }
    }
    // The byte comes from the format because unsigned samples do not rest at zero.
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
  // Time never goes back. With one output at 2.0 seconds, another reaching 1.5 leaves the clock at
  // 2.0.
  if (seconds <= seconds_) return;
  seconds_ = seconds;
  // The list must stay unchanged during this loop, so nothing that CatchUp leads to may join or
  // leave the clock.
  for (RenderInputStream* input : inputs_) input->CatchUp();
}

RenderPlatform::RenderPlatform(std::string renderPath, std::string inputPath,
                               std::vector<AudioDeviceInfo> outputs,
                               std::vector<AudioDeviceInfo> inputs)
    : AudioPlatform(std::move(outputs), std::move(inputs)),
      renderPath_(std::move(renderPath)),
      inputPath_(std::move(inputPath)),
      clock_(std::make_shared<Clock>()) {}

RenderPlatform::RenderPlatform(std::string renderPath, std::string inputPath,
                               std::function<DeviceSet()> readDevices)
    : AudioPlatform(std::move(readDevices)),
      renderPath_(std::move(renderPath)),
      inputPath_(std::move(inputPath)),
      clock_(std::make_shared<Clock>()) {}

RenderPlatform::~RenderPlatform() = default;

// The number goes before the last dot of the file name: "out/mix.wav" becomes "out/mix-2.wav". A
// dot in a directory or at the start of the name begins no extension, so "take.1/mix" becomes
// "take.1/mix-2" and ".wav" becomes ".wav-2".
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
    auto writer =
        CreateRunOutputWriter(files_, path, "rendered file", fileFormat, CreateWaveFileWriter);
    if (!writer->Ok()) {
      const std::string problem = CreationProblem(*writer);
      error = {writer->SystemError(), problem.empty() ? "cannot create " + Quoted(path) + ": " +
                                                            SystemText(writer->SystemError())
                                                      : problem};
      return nullptr;
    }
    // Counted only after the writer was made, so a failed open does not use up a number and the
    // next attempt gets the same path.
    ++outputsOpened_;
    return std::make_unique<RenderOutputStream>(name, format, ring, std::move(writer), clock_);
  }
  // Without an input path both stay empty, which makes the stream deliver silence.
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
    SoundFileInfo info;
    std::string problem;
    if (!ReadSoundFileHeader(inputPath_, info, problem)) {
      error = {EINVAL, problem};
      return nullptr;
    }
    AudioFormat fileFormat;
    // This rate serves only the message below, and the limit keeps the conversion within an int.
    // The comparison uses the unrounded `info.rate`, so a file at 44100.5 Hz does not pass for
    // 44100.
    fileFormat.rate = static_cast<int>(std::min(info.rate, 1e9));
    fileFormat.bitsPerSample = 8 * info.bytesPerSample;
    fileFormat.channels = info.channels;
    const bool sameFormat = info.rate == format.rate &&
                            fileFormat.bitsPerSample == format.bitsPerSample &&
                            fileFormat.channels == format.channels;
    if (!sameFormat) {
      error = {EINVAL, Quoted(inputPath_) + " has " + DescribeFormat(fileFormat) +
                           "; the input device records " + DescribeFormat(format)};
      return nullptr;
    }
    source->Seek(static_cast<std::uint64_t>(info.dataOffset));
    const auto frameBytes = static_cast<std::uint64_t>(format.FrameBytes());
    // Whole frames only: 1003 bytes of 4-byte frames give 1000, so the silence that follows starts
    // on a frame boundary.
    sourceBytes = static_cast<std::uint64_t>(info.dataLength) / frameBytes * frameBytes;
  }
  return std::make_unique<RenderInputStream>(name, format, ring, std::move(source), sourceBytes,
                                             clock_);
}

}  // namespace kolt
