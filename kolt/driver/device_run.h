#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kolt {

class AudioDevice;
class RenderPlatform;
class WaveDevice;
struct DeviceLists;

// The device side of the execution loop: starting the devices, noticing a device that failed,
// keeping the render clock, playing out at the end and the progress line of a rendering run.
// A device that fails (it cannot be started, or it stops working while playing) is reported
// once, as one line that names the device and gives the platform's reason, and the run is to
// end; devices never opened are passed over.
class DeviceRun {
 public:
  // `render` is the render platform under --render, else none.
  DeviceRun(DeviceLists& lists, RenderPlatform* render);

  bool Rendering() const { return render_ != nullptr; }

  // Starts every output device, in list order. False when an opened one does not start.
  bool StartOutputs();
  // Starts every input device (after the first block was handed over). False as above.
  bool StartInputs();
  // False once an opened device has failed while running. It also takes note of the buffers
  // that came late.
  bool CheckRunning();
  // The failure that made one of the calls above answer false.
  const std::string& Failure() const { return failure_; }
  // How often an open output device ran dry, or an input device overflowed, because a buffer
  // came late, as of the last CheckRunning or PlayOut (the counts survive the devices' closing).
  std::uint64_t LateOutputBuffers() const { return lateOutputs_; }
  std::uint64_t LateInputBuffers() const { return lateInputs_; }

  // After every block: a rendering run without an output device moves the render clock to
  // the graph's time, so that its input devices deliver as the graph consumes.
  void AfterBlock(std::int64_t framesExecuted, double sampleRate);

  // Lets every started output device play out what it holds, polling `keepWaiting` between
  // polls (false: stop at once, as after a key press). False when a device fails meanwhile.
  bool PlayOut(const std::function<bool()>& keepWaiting);

  // The progress line of a rendering run: the seconds rendered and the speed as a multiple of
  // real time since the run started (the construction of this object).
  std::string ProgressText(std::int64_t framesExecuted, double sampleRate) const;

 private:
  bool Fail(const AudioDevice& device);
  void NoteLateBuffers();
  // Lists the devices open now, which the checks of every block look at.
  void ListOpenDevices();

  DeviceLists& lists_;
  RenderPlatform* render_;
  std::string failure_;
  std::uint64_t lateOutputs_ = 0;
  std::uint64_t lateInputs_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::vector<WaveDevice*> openOutputs_;
  std::vector<WaveDevice*> openInputs_;
  bool listed_ = false;
};

// The line that reports a failed device: its name and the platform's reason.
std::string DeviceFailureText(const AudioDevice& device);

// The line at the end of a run that says how many buffers came late, so that the sound had gaps
// or the recording lost some; empty when none did.
std::string LateBuffersText(std::uint64_t lateOutputs, std::uint64_t lateInputs);

// The progress line of a rendering run, e.g. "Rendered    12.5 s at  48.3 x real time".
std::string RenderProgressText(double secondsRendered, double secondsElapsed);

}  // namespace kolt
