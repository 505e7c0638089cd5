/*
 * Looks after the sound devices during a run: it starts them, checks them for failures and late
 * buffers, and at the end waits for the outputs to play out. The checks work on a list of the
 * devices found open, which the start calls rebuild and the others build on first need. Steps that
 * can fail answer false and leave the text of the first failure in `failure_`. The free functions
 * at the end word failures, late buffers and render progress.
 */
#include "kolt/driver/device_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"

namespace kolt {

namespace {

template <typename Device>
bool AnyOpen(const std::vector<std::unique_ptr<Device>>& devices) {
  for (const auto& device : devices) {
    if (device->IsOpen()) return true;
  }
  return false;
}

}  // namespace

// The time that ProgressText measures starts here, not at StartOutputs.
DeviceRun::DeviceRun(DeviceLists& lists, RenderPlatform* render)
    : lists_(lists), render_(render), started_(std::chrono::steady_clock::now()) {}

bool DeviceRun::StartOutputs() {
  ListOpenDevices();
  for (auto& device : lists_.WaveOutDevices) {
    // A false answer from Start is a failure only when the device is open and still not started,
    // so closed devices are passed over.
    if (!device->Start(-1) && device->IsOpen() && !device->IsStarted()) return Fail(*device);
  }
  return true;
}

bool DeviceRun::StartInputs() {
  ListOpenDevices();
  for (auto& device : lists_.WaveInDevices) {
    if (!device->Start(-1) && device->IsOpen() && !device->IsStarted()) return Fail(*device);
  }
  return true;
}

void DeviceRun::ListOpenDevices() {
  // Cleared first, since StartOutputs and StartInputs both call this and would otherwise list a
  // device twice.
  openOutputs_.clear();
  openInputs_.clear();
  for (const auto& device : lists_.WaveOutDevices) {
    if (device->IsOpen()) openOutputs_.push_back(device.get());
  }
  for (const auto& device : lists_.WaveInDevices) {
    if (device->IsOpen()) openInputs_.push_back(device.get());
  }
  listed_ = true;
}

// Every block: only the devices that were open when the run started are looked at (a device is
// opened by the program's statements, before the run), and a device closed since is passed over.
bool DeviceRun::CheckRunning() {
  if (!listed_) ListOpenDevices();
  // Comes before the failure checks, so the late counts are up to date even when one of them
  // returns.
  NoteLateBuffers();
  for (const WaveDevice* device : openOutputs_) {
    if (device->IsOpen() && device->HasFailed()) return Fail(*device);
  }
  for (const WaveDevice* device : openInputs_) {
    if (device->IsOpen() && device->HasFailed()) return Fail(*device);
  }
  return true;
}

void DeviceRun::AfterBlock(std::int64_t framesExecuted, double sampleRate) {
  // With an output open the clock is not moved from here. Frames become seconds below, 8192 at
  // 22050 Hz giving about 0.37, so a rate of zero has to be turned away first.
  if (render_ == nullptr || sampleRate <= 0.0 || AnyOpen(lists_.WaveOutDevices)) return;
  render_->AdvanceClock(static_cast<double>(framesExecuted) / sampleRate);
}

bool DeviceRun::PlayOut(const std::function<bool()>& keepWaiting) {
  for (auto& device : lists_.WaveOutDevices) {
    if (!device->IsStarted()) continue;
    const bool playedOut = device->PlayOut(keepWaiting);
    NoteLateBuffers();
    if (!playedOut) return Fail(*device);
  }
  return true;
}

void DeviceRun::NoteLateBuffers() {
  if (!listed_) ListOpenDevices();
  std::uint64_t outputs = 0;
  std::uint64_t inputs = 0;
  for (const WaveDevice* device : openOutputs_) outputs += device->LateCount();
  for (const WaveDevice* device : openInputs_) inputs += device->LateCount();
  // Keeps the highest total seen: after a total of 5, a later sum of 2 leaves 5.
  lateOutputs_ = std::max(lateOutputs_, outputs);
  lateInputs_ = std::max(lateInputs_, inputs);
}

std::string DeviceRun::ProgressText(std::int64_t framesExecuted, double sampleRate) const {
  const double rendered = sampleRate > 0.0 ? static_cast<double>(framesExecuted) / sampleRate : 0.0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  return RenderProgressText(rendered, elapsed.count());
}

bool DeviceRun::Fail(const AudioDevice& device) {
  if (failure_.empty()) failure_ = DeviceFailureText(device);
  return false;
}

std::string DeviceFailureText(const AudioDevice& device) {
  if (const auto* wave = dynamic_cast<const WaveDevice*>(&device)) return wave->FailureText();
  DeviceCaps caps;
  device.GetCaps(caps);
  std::string text = "sound device \"" + caps.name + "\" failed";
  // A positive status is read as an errno value.
  if (device.Status() > 0) text += ": " + std::string(std::strerror(device.Status()));
  return text;
}

std::string LateBuffersText(std::uint64_t lateOutputs, std::uint64_t lateInputs) {
  const auto count = [](std::uint64_t buffers, const char* kind) {
    return std::to_string(buffers) + " " + kind + (buffers == 1 ? " buffer" : " buffers");
  };
  // One late output and three late inputs give "1 output buffer came late" and "3 input buffers
  // came late", joined by a semicolon; two zeros give an empty text without the hint.
  std::string text;
  if (lateOutputs > 0) text = count(lateOutputs, "output") + " came late: the sound had gaps";
  if (lateInputs > 0) {
    if (!text.empty()) text += "; ";
    text += count(lateInputs, "input") + " came late: the recording lost sound";
  }
  if (!text.empty()) text += " (a larger block length, -l, gives each block more time)";
  return text;
}

std::string RenderProgressText(double secondsRendered, double secondsElapsed) {
  char text[96];
  // 60 s rendered in 4 s read as 15.0 x real time; with no time elapsed the speed is left out, as
  // it would divide by zero.
  if (secondsElapsed > 0.0) {
    std::snprintf(text, sizeof text, "Rendered %9.1f s at %7.1f x real time", secondsRendered,
                  secondsRendered / secondsElapsed);
  } else {
    std::snprintf(text, sizeof text, "Rendered %9.1f s", secondsRendered);
  }
  return text;
}

}  // namespace kolt
