/*
 * Plays and records audio in memory, on a clock that moves only through Advance. Submit queues the
 * index of a ring buffer; Advance then moves bytes from the front buffer to played_, or from feed_
 * into it, and marks a finished buffer done so that it can be submitted again. The platform keeps
 * plain pointers to streams that its callers own, so whichever goes first has to clear the link:
 * CloseDevice calls Forget, and the platform's destructor clears platform_.
 */
#include "kolt/audio/simulated_platform.h"

#include <algorithm>
#include <cstring>

namespace kolt {

namespace {

// The constructor of SimulatedPlatform spells out the same mapping in its loop, so the two must
// change together.
std::size_t Slot(AudioDirection direction) {
  return direction == AudioDirection::Output ? 0 : 1;
}

std::vector<AudioDeviceInfo> NamedDevices(const std::string& kind, int count) {
  std::vector<AudioDeviceInfo> devices;
  for (int i = 1; i <= count; ++i)
    devices.push_back({"Simulated " + kind + " " + std::to_string(i), ""});
  return devices;
}

}  // namespace

// An output runs from construction and plays buffers as soon as they are queued; an input records
// nothing until Start. Reset goes back to this same state.
SimulatedStream::SimulatedStream(SimulatedPlatform* platform, AudioDirection direction,
                                 const std::string& deviceName, const AudioFormat& format,
                                 const BufferRing& ring)
    : AudioStream(direction, deviceName, format, ring),
      platform_(platform),
      running_(direction == AudioDirection::Output) {}

// Close has to run here: in the base destructor a virtual call would no longer reach this class's
// CloseDevice, and the queue would be gone.
SimulatedStream::~SimulatedStream() {
  Close();
}

bool SimulatedStream::Start() {
  if (IsClosed() || Failed()) return false;
  // Code 0 means that no failure is set. A set one is cleared as it is used, so it is reported
  // once.
  if (startFailure_.code != 0) {
    Fail(startFailure_.code, startFailure_.text);
    startFailure_ = {};
    return false;
  }
  running_ = true;
  return true;
}

bool SimulatedStream::Stop() {
  if (IsClosed()) return false;
  running_ = false;
  // A partly recorded input buffer is handed back with the bytes it holds; untouched ones stay
  // queued. An output keeps offset_, so a later Start resumes in the middle of the buffer.
  if (Direction() == AudioDirection::Input && !queue_.empty() && offset_ > 0) {
    SetDone(queue_.front(), true, offset_);
    queue_.pop_front();
    offset_ = 0;
  }
  return true;
}

bool SimulatedStream::Reset() {
  if (IsClosed()) return false;
  HandBackQueue();
  running_ = Direction() == AudioDirection::Output;
  // With the frame count back at 0, a wait before the next first buffer does not count as
  // starvation.
  framesDone_ = 0;
  starved_ = false;
  SetPosition(0);
  return !Failed();
}

bool SimulatedStream::Submit(int index) {
  // Only a done buffer is accepted, which keeps an index from being in the queue twice.
  if (IsClosed() || !ValidIndex(index) || !IsDone(index) || Failed()) return false;
  SetDone(index, false);
  queue_.push_back(index);
  // One gap counts as one late buffer, however many Advance calls it lasted.
  if (starved_) {
    CountLate();
    starved_ = false;
  }
  return true;
}

void SimulatedStream::Feed(const std::vector<std::uint8_t>& bytes) {
  feed_.insert(feed_.end(), bytes.begin(), bytes.end());
}

void SimulatedStream::FailNow(AudioError error) {
  Fail(error.code, error.text);
  HandBackQueue();
}

// Only the front buffer can be partly filled, so for an input it reports offset_ bytes and the
// others 0; outputs report 0. offset_ is cleared last because the loop still reads it.
void SimulatedStream::HandBackQueue() {
  bool first = true;
  for (int index : queue_) {
    SetDone(index, true, Direction() == AudioDirection::Input && first ? offset_ : 0);
    first = false;
  }
  queue_.clear();
  offset_ = 0;
}

std::size_t SimulatedStream::FramesLeftInFront() const {
  return (Ring().bufferBytes - offset_) / static_cast<std::size_t>(Format().FrameBytes());
}

// Each pass handles at most what is left of the front buffer. With two queued buffers of 100
// frames, Advance(250) finishes both and has 50 frames left over, which sets starved_. A stream
// that has never moved a frame is not starved, and a stopped one returns before it can be.
void SimulatedStream::Advance(std::uint64_t frames) {
  if (!running_ || Failed() || IsClosed()) return;
  const auto frameBytes = static_cast<std::size_t>(Format().FrameBytes());
  while (frames > 0 && !queue_.empty()) {
    const int index = queue_.front();
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, FramesLeftInFront()));
    std::uint8_t* at = Ring().Buffer(index) + offset_;
    const std::size_t bytes = count * frameBytes;
    if (Direction() == AudioDirection::Output) {
      played_.insert(played_.end(), at, at + bytes);
    } else {
      for (std::size_t i = 0; i < bytes; ++i) {
        if (feed_.empty()) {
          at[i] = Format().SilenceByte();
        } else {
          at[i] = feed_.front();
          feed_.pop_front();
        }
      }
    }
    offset_ += bytes;
    frames -= count;
    framesDone_ += count;
    SetPosition(framesDone_);
    if (offset_ >= Ring().bufferBytes) {
      queue_.pop_front();
      offset_ = 0;
      SetDone(index, true, Direction() == AudioDirection::Input ? Ring().bufferBytes : 0);
    }
  }
  // The device wanted frames that no buffer held: a buffer that comes now comes late.
  if (frames > 0 && framesDone_ > 0) starved_ = true;
}

// platform_ is null when the platform was destroyed before the stream.
void SimulatedStream::CloseDevice() {
  HandBackQueue();
  running_ = false;
  if (platform_) platform_->Forget(this);
}

SimulatedPlatform::SimulatedPlatform(std::vector<AudioDeviceInfo> outputs,
                                     std::vector<AudioDeviceInfo> inputs)
    : AudioPlatform(std::move(outputs), std::move(inputs)) {
  // Both tables get one entry per device, which Stream and OpenStream rely on. The counts come
  // from Devices because the parameters have already been moved from.
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::size_t count =
        Devices(slot == 0 ? AudioDirection::Output : AudioDirection::Input).size();
    open_[slot].assign(count, nullptr);
    openFailures_[slot].assign(count, AudioError{});
  }
}

SimulatedPlatform::SimulatedPlatform(int outputCount, int inputCount)
    : SimulatedPlatform(NamedDevices("output", outputCount), NamedDevices("input", inputCount)) {}

SimulatedPlatform::~SimulatedPlatform() {
  for (auto& streams : open_) {
    for (SimulatedStream* stream : streams) {
      if (stream) stream->platform_ = nullptr;
    }
  }
}

// Streams of different rates get the same number of frames, not the same time: 441 frames are 10
// ms at 44100 per second but 20 ms at 22050.
void SimulatedPlatform::Advance(std::uint64_t frames) {
  for (auto& streams : open_) {
    for (SimulatedStream* stream : streams) {
      if (stream) stream->Advance(frames);
    }
  }
}

SimulatedStream* SimulatedPlatform::Stream(AudioDirection direction, std::size_t index) const {
  const auto& streams = open_[Slot(direction)];
  return index < streams.size() ? streams[index] : nullptr;
}

void SimulatedPlatform::FailNextOpen(AudioDirection direction, std::size_t index,
                                     AudioError error) {
  auto& failures = openFailures_[Slot(direction)];
  if (index < failures.size()) failures[index] = std::move(error);
}

// `index` must name an existing device, as the tables are indexed directly. A failure set by
// FailNextOpen is used up by one call, and `error` is written only then.
std::unique_ptr<AudioStream> SimulatedPlatform::OpenStream(AudioDirection direction,
                                                           std::size_t index,
                                                           const AudioFormat& format,
                                                           const BufferRing& ring,
                                                           AudioError& error) {
  const std::size_t slot = Slot(direction);
  if (openFailures_[slot][index].code != 0) {
    error = openFailures_[slot][index];
    openFailures_[slot][index] = {};
    return nullptr;
  }
  auto stream = std::make_unique<SimulatedStream>(this, direction, Devices(direction)[index].name,
                                                  format, ring);
  open_[slot][index] = stream.get();
  return stream;
}

// Looks through both directions, since only the pointer is given; a stream that is not listed
// changes nothing.
void SimulatedPlatform::Forget(const SimulatedStream* stream) {
  for (auto& streams : open_) {
    for (SimulatedStream*& open : streams) {
      if (open == stream) open = nullptr;
    }
  }
}

}  // namespace kolt
