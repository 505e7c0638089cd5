/*
 * Plays and records through ALSA and lists its PCM devices. OpenStream opens and configures a
 * non-blocking device and hands it to an AlsaStream, which starts a thread of its own. The program
 * queues buffer indexes with Submit and sends requests with Ask; the stream thread answers the
 * requests, moves frames between the ring's buffers and the device chunk by chunk, and marks
 * buffers done. An eventfd wakes it when it sleeps. The mutex guards the queue, the request fields
 * and the flags both threads use, while the device itself is left to the stream thread until it
 * has been joined.
 */
#include "kolt/audio/alsa_platform.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kolt/audio/alsa_library.h"

namespace kolt {

namespace {

using Clock = std::chrono::steady_clock;

// A stream with this name is paced by the clock, since the null device takes and gives frames
// without waiting.
constexpr const char* kNullDevice = "null";
constexpr const char* kDefaultDevice = "default";

// ALSA allocates the text and the caller frees it. A field the hint lacks comes back as null and
// becomes an empty string.
std::string TakeHint(void* hint, const char* field) {
  char* value = snd_device_name_get_hint(hint, field);
  std::string text = value ? value : "";
  std::free(value);
  return text;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string DeviceText(const std::string& name, const std::string& what, int error) {
  return "sound device \"" + name + "\": " + what + ": " + snd_strerror(error);
}

// Requests the program thread makes of the stream thread; each is carried out before the
// call that made it returns.
enum class Request { None, Start, Stop, Reset, Quit };

// One open device with its thread. Buffers are handled in the order they were submitted, and a
// partly transferred buffer stays at the front of queue_ with its progress in offset_. Playback
// runs from the moment the stream is opened; recording waits for Start.
class AlsaStream : public AudioStream {
 public:
  AlsaStream(AudioDirection direction, const std::string& name, const AudioFormat& format,
             const BufferRing& ring, snd_pcm_t* pcm, snd_pcm_uframes_t periodFrames, int wakeFd)
      : AudioStream(direction, name, format, ring),
        pcm_(pcm),
        wakeFd_(wakeFd),
        paced_(name == kNullDevice),
        frameBytes_(static_cast<std::size_t>(format.FrameBytes())),
        running_(direction == AudioDirection::Output) {
    // A paced stream moves about 2 ms at a time: 44100 / 500 gives 88 frames. Other devices get
    // one period at a time. The lower limit of 1 keeps Transfer from asking for no frames for
    // ever.
    chunkFrames_ = paced_ ? std::max<std::size_t>(1, static_cast<std::size_t>(format.rate) / 500)
                          : std::max<std::size_t>(1, periodFrames);
    // Started in the body, when every member is ready: thread_ is declared before the mutex and
    // the queue that Run uses, so starting it in the initializer list would be too early.
    thread_ = std::thread([this] { Run(); });
  }

  ~AlsaStream() override { Close(); }

  bool Start() override { return Ask(Request::Start); }
  bool Stop() override { return Ask(Request::Stop); }
  bool Reset() override { return Ask(Request::Reset); }

  // Refuses a closed or failed stream, an index outside the ring and a buffer that is still
  // queued. A stopped stream does accept buffers; they wait in the queue until it is started.
  bool Submit(int index) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (IsClosed() || !ValidIndex(index) || !IsDone(index) || Failed()) return false;
      SetDone(index, false);
      queue_.push_back(index);
      playedOut_ = false;
    }
    // Done after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    Wake();
    return true;
  }

  bool IsPlayedOut() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return playedOut_;
  }

 protected:
  // The order matters: the thread polls wakeFd_ and uses pcm_, so both are closed only after it
  // has answered Quit and been joined.
  void CloseDevice() override {
    Ask(Request::Quit);
    thread_.join();
    snd_pcm_close(pcm_);
    ::close(wakeFd_);
  }

 private:
  bool Output() const { return Direction() == AudioDirection::Output; }

  // The eventfd stays readable until it is read, so a wake sent just before the thread starts to
  // wait is not lost. A write can fail only when the counter is full, and then the descriptor is
  // readable anyway.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }

  // Hands a request to the stream thread and blocks until it is answered. Each request has a
  // number: the seventh waits until answeredSerial_ reaches 7, so an earlier answer cannot be
  // taken for its own. The wait releases the mutex, which Run needs in order to answer.
  bool Ask(Request request) {
    std::unique_lock<std::mutex> lock(mutex_);
    // After Quit there is no thread left to answer, and waiting would never end.
    if (quit_) return false;
    request_ = request;
    ++requestSerial_;
    const std::uint64_t serial = requestSerial_;
    Wake();
    answered_.wait(lock, [&] { return answeredSerial_ >= serial; });
    return answer_;
  }

  // Waits until the program wakes the thread, the device is ready (when `withDevice`) or the
  // timeout passes (none when negative).
  void Wait(std::chrono::nanoseconds timeout, bool withDevice) {
    // The first entry is the wake descriptor; the other 15 are room for the device's own.
    pollfd fds[16];
    fds[0] = {wakeFd_, POLLIN, 0};
    nfds_t count = 1;
    if (withDevice) {
      const int got = snd_pcm_poll_descriptors(pcm_, fds + 1, 15);
      if (got > 0) count += static_cast<nfds_t>(got);
    }
    timespec limit{};
    timespec* limitPointer = nullptr;
    // ppoll takes seconds and nanoseconds: 2.5 ms becomes 0 and 2500000. A null pointer makes it
    // wait without limit.
    if (timeout.count() >= 0) {
      limit.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
      limit.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
      limitPointer = &limit;
    }
    // A timeout and an interrupted wait look the same to the caller, which goes round the loop and
    // checks its state again.
    if (::ppoll(fds, count, limitPointer, nullptr) <= 0) return;
    // One read sets the counter back to zero, however many wakes have piled up.
    if (fds[0].revents & POLLIN) {
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
      return;
    }
    // Some devices signal their descriptors for other reasons than being ready; a short pause
    // then keeps the retry from spinning.
    unsigned short events = 0;
    if (count > 1 && snd_pcm_poll_descriptors_revents(pcm_, fds + 1, count - 1, &events) == 0 &&
        events == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Each round first answers a waiting request, then picks the front buffer, both under the lock.
  // The transfer itself runs without it, so Submit and IsPlayedOut need not wait for the device.
  // The index stays valid meanwhile because only this thread removes entries from the queue.
  void Run() {
    for (;;) {
      int index = -1;
      std::size_t offset = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answeredSerial_ != requestSerial_) {
          answer_ = Carry(request_);
          answeredSerial_ = requestSerial_;
          answered_.notify_all();
        }
        // Checked after the answer is given, so the caller of Quit is released before the thread
        // ends.
        if (quit_) return;
        if (running_ && !queue_.empty() && !Failed()) {
          index = queue_.front();
          offset = offset_;
        }
      }
      if (index < 0) {
        Idle();
        continue;
      }
      if (!clockRunning_) BeginTransfer();
      const std::size_t frames = Transfer(index, offset);
      // Zero frames means that nothing moved; the next round tries the same place again, after
      // looking for requests.
      if (frames > 0) Advance(index, frames);
    }
  }

  // Called with the lock held.
  bool Carry(Request request) {
    switch (request) {
      case Request::Start:
        return CarryStart();
      case Request::Stop:
        return CarryStop();
      case Request::Reset:
        return CarryReset();
      case Request::Quit:
        snd_pcm_drop(pcm_);
        quit_ = true;
        return true;
      case Request::None:
        break;
    }
    return false;
  }

  // Starting a running stream changes nothing and succeeds. For playback only a paused device
  // needs a call; otherwise the writes that follow, or Idle for a short tail, set it going.
  // Recording must be prepared and started here.
  bool CarryStart() {
    if (Failed()) return false;
    if (running_) return true;
    running_ = true;
    clockRunning_ = false;
    if (Output()) {
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm_, 0);
      return true;
    }
    int error = snd_pcm_prepare(pcm_);
    if (error == 0) error = snd_pcm_start(pcm_);
    if (error < 0) {
      running_ = false;
      Fail(-error, DeviceText(DeviceName(), "cannot start recording", error));
      return false;
    }
    return true;
  }

  bool CarryStop() {
    if (!running_) return true;
    running_ = false;
    clockRunning_ = false;
    if (Output()) {
      // Pausing keeps what the device holds, so playback goes on from the same point. A device
      // that is not running or cannot pause is emptied and prepared instead. In both cases the
      // queue and offset_ stay as they are.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm_, 1) == 0) return true;
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
      return true;
    }
    snd_pcm_drop(pcm_);
    // A recording buffer that is partly filled goes back at once with the bytes it holds; the
    // untouched ones stay queued for the next start.
    if (!queue_.empty() && offset_ > 0) {
      SetDone(queue_.front(), true, offset_);
      queue_.pop_front();
      offset_ = 0;
    }
    return true;
  }

  // Empties the device, hands back every buffer and sets the position to zero. Afterwards a
  // playback stream is running and a recording stream is stopped, as when newly opened.
  bool CarryReset() {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    running_ = Output();
    clockRunning_ = false;
    HandBackQueue();
    framesDone_ = 0;
    sinceStart_ = 0;
    SetPosition(0);
    return !Failed();
  }

  // Called with the lock held: every queued buffer goes back, the first with what it holds.
  void HandBackQueue() {
    bool first = true;
    // Only the first buffer can be partly filled: with three recording buffers queued and 400
    // bytes in the first, they go back with 400, 0 and 0. Playback buffers report 0.
    for (int index : queue_) {
      SetDone(index, true, !Output() && first ? offset_ : 0);
      first = false;
    }
    queue_.clear();
    offset_ = 0;
    playedOut_ = true;
  }

  // Takes the lock itself, so it must be called without it; the mutex is not recursive.
  // CarryStart, which runs under the lock, calls Fail directly.
  void FailRunning(const std::string& what, int error) {
    Fail(-error, DeviceText(DeviceName(), what, error));
    std::lock_guard<std::mutex> lock(mutex_);
    HandBackQueue();
  }

  // The first transfer after the queue ran dry, a start or a reset.
  void BeginTransfer() {
    clockRunning_ = true;
    // Pacing counts from a new moment, so time spent idle does not make the next chunks due at
    // once.
    epoch_ = Clock::now();
    sinceEpoch_ = 0;
    // A gap counts as late only if the queue ran dry after frames had moved since the opening or
    // the last reset; the very first buffer is never late.
    lateCounted_ = ranDry_ && sinceStart_ > 0;
    if (lateCounted_) CountLate();
    ranDry_ = false;
  }

  std::size_t Transfer(int index, std::size_t offset) {
    // Whole frames left in the buffer: 4096 bytes with 4000 done and 4 bytes a frame leave 24,
    // even if a chunk is larger.
    const std::size_t left = (Ring().bufferBytes - offset) / frameBytes_;
    const std::size_t frames = std::min(left, chunkFrames_);
    std::uint8_t* at = Ring().Buffer(index) + offset;
    if (paced_) {
      // The moment at which the chunk would have ended on a real device: with 880 frames since the
      // epoch and 88 more at 44100 Hz, 968 / 44100 or about 22 ms after it. Reckoning from the
      // epoch keeps small delays from adding up.
      const auto due =
          epoch_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                       static_cast<double>(sinceEpoch_ + frames) / Format().rate));
      const auto now = Clock::now();
      if (now < due) {
        // Returns without moving anything, so Run can answer a request that woke the thread; the
        // same chunk is then worked out again.
        Wait(due - now, false);
        return 0;
      }
      // The null device leaves a capture buffer as it was; a silent device gives silence.
      if (!Output()) std::memset(at, Format().SilenceByte(), frames * frameBytes_);
    }
    // The device is non-blocking: it may move fewer frames than asked, which Advance accounts for,
    // or answer -EAGAIN, which goes to Recover.
    const snd_pcm_sframes_t moved =
        Output() ? snd_pcm_writei(pcm_, at, frames) : snd_pcm_readi(pcm_, at, frames);
    if (moved >= 0) {
      // A paced device has taken the chunk when its time came, whatever the library says.
      return paced_ ? frames : static_cast<std::size_t>(moved);
    }
    return Recover(static_cast<int>(moved));
  }

  // Always answers 0, so offset_ does not move and the same frames are tried again after a
  // recovery.
  std::size_t Recover(int error) {
    if (error == -EAGAIN) {
      // Waits for the device to have room or data, or for a wake; the limit of 100 ms makes it try
      // again even without a signal.
      Wait(std::chrono::milliseconds(100), true);
      return 0;
    }
    // A device that ran dry while the queue was empty has been counted already.
    if (error == -EPIPE && !lateCounted_) CountLate();
    lateCounted_ = false;
    // Puts the device back in order after an overrun, underrun, suspend or interrupted call; any
    // other error comes back unchanged and ends the stream. The last argument keeps ALSA from
    // printing messages.
    const int recovered = snd_pcm_recover(pcm_, error, 1);
    if (recovered < 0) {
      FailRunning(Output() ? "playing failed" : "recording failed", recovered);
      return 0;
    }
    // Recovery can leave a recording device prepared but not running, and it would then deliver
    // nothing. Playback is set going again by later writes.
    if (!Output()) {
      const int started = snd_pcm_start(pcm_);
      if (started < 0) FailRunning("recording failed", started);
    }
    return 0;
  }

  // Books the moved frames and, when the buffer is complete, takes it off the queue and marks it
  // done. A recording buffer reports its full size, a playback buffer 0.
  void Advance(int index, std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    lateCounted_ = false;
    sinceEpoch_ += frames;
    sinceStart_ += frames;
    framesDone_ += frames;
    offset_ += frames * frameBytes_;
    if (offset_ >= Ring().bufferBytes) {
      queue_.pop_front();
      offset_ = 0;
      SetDone(index, true, Output() ? 0 : Ring().bufferBytes);
    }
    UpdatePosition();
  }

  // Called with the lock held.
  void UpdatePosition() {
    if (paced_ || !Output()) {
      SetPosition(framesDone_);
      return;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
    // Frames the device still holds have not been heard yet: 10000 written with a delay of 2205
    // gives position 7795. The minimum keeps the unsigned subtraction from going below zero.
    const auto pending = std::min<std::uint64_t>(framesDone_, static_cast<std::uint64_t>(delay));
    SetPosition(framesDone_ - pending);
  }

  // Nothing to transfer: let the device play out what it holds and keep the position fresh.
  void Idle() {
    bool pending = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Marks a dry queue only when transfers were under way, so a stopped stream or a second idle
      // round does not count as a new gap.
      if (running_ && queue_.empty() && clockRunning_) ranDry_ = true;
      clockRunning_ = false;
      if (Output() && !paced_) {
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        // Playback starts when the device's buffer is full; a short tail would never play.
        if (state == SND_PCM_STATE_PREPARED && framesDone_ > 0 && running_) snd_pcm_start(pcm_);
        // Played out: get ready for the next buffer, which BeginTransfer counts as late.
        if (state == SND_PCM_STATE_XRUN) snd_pcm_prepare(pcm_);
        // Read again, since the start or prepare above may have changed the state.
        const snd_pcm_state_t now = snd_pcm_state(pcm_);
        // A paused device still holds sound, so the stream does not count as played out until it
        // has been resumed and has finished.
        pending = now == SND_PCM_STATE_RUNNING || now == SND_PCM_STATE_PAUSED;
        UpdatePosition();
      }
      playedOut_ = queue_.empty() && !pending;
    }
    // While the device plays its rest, wakes every 5 ms to bring the position up to date and
    // notice the end. Otherwise sleeps until Submit or a request wakes it.
    Wait(pending ? std::chrono::nanoseconds(std::chrono::milliseconds(5))
                 : std::chrono::nanoseconds(-1),
         false);
  }

  snd_pcm_t* pcm_;
  int wakeFd_;
  bool paced_;
  std::size_t frameBytes_;
  std::size_t chunkFrames_ = 1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  Request request_ = Request::None;
  std::uint64_t requestSerial_ = 0;
  std::uint64_t answeredSerial_ = 0;
  bool answer_ = false;
  bool quit_ = false;
  std::deque<int> queue_;
  std::size_t offset_ = 0;  // bytes of the first queued buffer already transferred
  // Whether frames may move. Separate from clockRunning_, which tells whether transfers are under
  // way without a break.
  bool running_;
  bool playedOut_ = true;
  std::uint64_t framesDone_ = 0;

  // The stream thread's own: the pacing clock and whether the queue ran dry.
  bool clockRunning_ = false;
  bool ranDry_ = false;
  bool lateCounted_ = false;  // the current transfer began late and was counted
  Clock::time_point epoch_{};
  std::uint64_t sinceEpoch_ = 0;
  // Frames since the opening or the last reset; unlike sinceEpoch_, it is kept across gaps.
  std::uint64_t sinceStart_ = 0;
};

// A driver without a limit may report the largest unsigned value; cast directly, 4294967295 would
// turn into -1.
int ClampedToInt(unsigned value) {
  return static_cast<int>(std::min<unsigned>(value, INT_MAX));
}

// Why the device `pcm` refused `format`, from what its driver says it takes; empty when the
// driver allows every part of the format.
std::string FormatRefusedBy(snd_pcm_t* pcm, const AudioFormat& format) {
  snd_pcm_hw_params_t* params = nullptr;
  if (snd_pcm_hw_params_malloc(&params) < 0) return {};
  DeviceFormatRange range;
  // Queries the full range of the device, before any choice narrows it. A query that fails leaves
  // the default of DeviceFormatRange in place.
  if (snd_pcm_hw_params_any(pcm, params) >= 0) {
    range.takes8Bit = snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_U8) == 0;
    range.takes16Bit = snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S16_LE) == 0;
    unsigned value = 0;
    int direction = 0;
    if (snd_pcm_hw_params_get_channels_min(params, &value) == 0)
      range.minChannels = ClampedToInt(value);
    if (snd_pcm_hw_params_get_channels_max(params, &value) == 0)
      range.maxChannels = ClampedToInt(value);
    if (snd_pcm_hw_params_get_rate_min(params, &value, &direction) == 0)
      range.minRate = ClampedToInt(value);
    if (snd_pcm_hw_params_get_rate_max(params, &value, &direction) == 0)
      range.maxRate = ClampedToInt(value);
  }
  snd_pcm_hw_params_free(params);
  return FormatRefusal(format, range);
}

// The device's own buffer: twice one of the ring's buffers, within 10 to 100 ms.
unsigned LatencyMicroseconds(const AudioFormat& format, const BufferRing& ring) {
  const double bufferSeconds =
      static_cast<double>(ring.bufferBytes / static_cast<std::size_t>(format.FrameBytes())) /
      format.rate;
  // Buffers of 1024 frames at 44100 Hz last about 23.2 ms, which gives about 46440 microseconds.
  // Buffers of 100 frames would give 4535 and are raised to 10000; 4410 frames would give 200000
  // and are cut to 100000.
  return static_cast<unsigned>(std::clamp(2e6 * bufferSeconds, 10000.0, 100000.0));
}

}  // namespace

std::vector<AlsaDeviceHint> ReadAlsaDeviceHints() {
  std::vector<AlsaDeviceHint> hints;
  if (!AlsaLibraryLoaded()) return hints;
  void** list = nullptr;
  // Card -1 asks for the devices of all cards, including those that belong to none.
  if (snd_device_name_hint(-1, "pcm", &list) < 0 || list == nullptr) return hints;
  for (void** hint = list; *hint != nullptr; ++hint) {
    AlsaDeviceHint entry;
    entry.name = TakeHint(*hint, "NAME");
    entry.description = OneLine(TakeHint(*hint, "DESC"));
    const std::string direction = TakeHint(*hint, "IOID");
    // A hint without a direction stands for a device that does both.
    entry.output = direction.empty() || direction == "Output";
    entry.input = direction.empty() || direction == "Input";
    if (!entry.name.empty()) hints.push_back(std::move(entry));
  }
  snd_device_name_free_hint(list);
  return hints;
}

// Puts the default device first, then the others in the order of the hints, then the null device.
// Hints that do not fit the direction and names already listed are left out, so "default" does not
// appear again in the second pass.
std::vector<AudioDeviceInfo> OrderAlsaDevices(const std::vector<AlsaDeviceHint>& hints,
                                              AudioDirection direction) {
  std::vector<AudioDeviceInfo> devices;
  auto listed = [&](const std::string& name) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const AudioDeviceInfo& device) { return device.name == name; });
  };
  auto fits = [&](const AlsaDeviceHint& hint) {
    return direction == AudioDirection::Output ? hint.output : hint.input;
  };
  for (const AlsaDeviceHint& hint : hints) {
    if (hint.name == kDefaultDevice && fits(hint) && !listed(hint.name))
      devices.push_back({hint.name, hint.description});
  }
  for (const AlsaDeviceHint& hint : hints) {
    if (hint.name != kNullDevice && fits(hint) && !listed(hint.name))
      devices.push_back({hint.name, hint.description});
  }
  // Added whether or not ALSA lists it, so the list has at least this entry even when the library
  // is missing. A description from the hints replaces the built-in one.
  AudioDeviceInfo null{kNullDevice, "Discards what is played, records silence"};
  for (const AlsaDeviceHint& hint : hints) {
    if (hint.name == kNullDevice && !hint.description.empty()) null.description = hint.description;
  }
  devices.push_back(null);
  return devices;
}

AudioPlatform::DeviceSet ReadAlsaDevices() {
  const std::vector<AlsaDeviceHint> hints = ReadAlsaDeviceHints();
  return {OrderAlsaDevices(hints, AudioDirection::Output),
          OrderAlsaDevices(hints, AudioDirection::Input)};
}

// Passes the function and not its result, which leaves it to the base class when the devices are
// read.
AlsaPlatform::AlsaPlatform() : AudioPlatform(ReadAlsaDevices) {}

AlsaPlatform::AlsaPlatform(const std::vector<AlsaDeviceHint>& hints)
    : AlsaPlatform(OrderAlsaDevices(hints, AudioDirection::Output),
                   OrderAlsaDevices(hints, AudioDirection::Input)) {}

AlsaPlatform::AlsaPlatform(std::vector<AudioDeviceInfo> outputs,
                           std::vector<AudioDeviceInfo> inputs)
    : AudioPlatform(std::move(outputs), std::move(inputs)) {}

std::unique_ptr<AudioStream> AlsaPlatform::OpenStream(AudioDirection direction, std::size_t index,
                                                      const AudioFormat& format,
                                                      const BufferRing& ring, AudioError& error) {
  // The index is not checked here; it must lie within the device list of this direction.
  const std::string& name = Devices(direction)[index].name;
  std::string problem;
  if (!AlsaLibraryLoaded(&problem)) {
    error = {ELIBACC, "sound device \"" + name + "\": cannot open: " + problem};
    return nullptr;
  }
  snd_pcm_t* pcm = nullptr;
  const snd_pcm_stream_t stream =
      direction == AudioDirection::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  // Non-blocking mode lets the stream thread see requests while the device is full or empty,
  // instead of being held inside a read or write.
  int result = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (result < 0) {
    error = {-result, DeviceText(name, "cannot open", result)};
    return nullptr;
  }
  const snd_pcm_format_t sampleFormat =
      format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  // The 1 allows ALSA to resample, so a rate the hardware lacks can still be accepted where the
  // device supports conversion.
  result = snd_pcm_set_params(
      pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(format.channels),
      static_cast<unsigned>(format.rate), 1, LatencyMicroseconds(format, ring));
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (result == 0) result = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (result < 0) {
    // Asked before the device is closed, since the answer comes from the open handle. If the
    // driver allows each part of the format, the message falls back on ALSA's own error text.
    const std::string refusal = FormatRefusedBy(pcm, format);
    const std::string what = "cannot take " + DescribeFormat(format);
    error = {-result, refusal.empty() ? DeviceText(name, what, result)
                                      : "sound device \"" + name + "\": " + what + ": " + refusal};
    snd_pcm_close(pcm);
    return nullptr;
  }
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    // Saved at once, because the calls that follow may change errno.
    const int reason = errno;
    error = {reason, "sound device \"" + name + "\": " + std::strerror(reason)};
    snd_pcm_close(pcm);
    return nullptr;
  }
  // The stream takes over both pcm and wakeFd and closes them in CloseDevice.
  return std::make_unique<AlsaStream>(direction, name, format, ring, pcm, periodFrames, wakeFd);
}

}  // namespace kolt
