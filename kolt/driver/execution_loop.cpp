#include "kolt/driver/execution_loop.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kolt/audio/audio_device.h"
#include "kolt/audio/clock_sync.h"
#include "kolt/audio/device_lists.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/device_run.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/status_line.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

constexpr std::int16_t kFirstQualityCounter = -8;
constexpr std::int16_t kLowQualityAbove = 32;
// The start time is counted in samples at this rate, whatever the run's rate.
constexpr double kStartTimeRate = 22050.0;
// The code buffer's statuses map to the messages 2048 - status.
constexpr int kStatusMessageBase = 2048;

void PauseOneMillisecond() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Starts every device of `devices`; one that is open but does not start is reported.
void StartDevices(const std::vector<AudioDevice*>& devices, Console& console) {
  for (AudioDevice* device : devices) {
    if (device->Start(-1) || !device->IsOpen()) continue;
    DeviceCaps caps;
    device->GetCaps(caps);
    std::string text = "Could not start device \"" + caps.name + "\"";
    if (device->Status() > 0) text += ": " + std::string(std::strerror(device->Status()));
    console.ReportWarning(text);
  }
}

class Loop {
 public:
  explicit Loop(ExecutionContext& context) : c_(context), code_(context.code) {
    if (!c_.pauseBetweenPolls) c_.pauseBetweenPolls = PauseOneMillisecond;
    if (!c_.tickCount) c_.tickCount = SystemTickCount;
  }

  ExecutionOutcome Run() {
    if (Start()) {
      for (;;) {
        if (CycleOnce()) break;
      }
    }
    End();
    return outcome_;
  }

 private:
  // Answers false when a device failed to start (reported).
  bool Start() {
    CheckForwards(c_.identifiers, code_);
    if (c_.devices.firstOutput != nullptr)
      c_.settings.SampleRate = c_.devices.firstOutput->GetRate();
    qualityCounter_ = kFirstQualityCounter;
    const std::int16_t status =
        code_.Prepare(c_.settings.BlockLength, static_cast<float>(c_.settings.SampleRate),
                      c_.settings.CodeOptions);
    if (!CheckStatus(status, c_.console)) CompileError(kStatusMessageBase - code_.status);
    const double startSample = std::nearbyint(kStartTimeRate * c_.settings.StartTime);
    if (startSample > 0.0 && startSample < 2147483647.0) {
      code_.Seek(static_cast<std::int32_t>(startSample));
    }
    framesToCover_ = FramesToCover(code_.sampleRate, c_.settings.StopSeconds);
    firstBlock_ = true;
    tickNow_ = tickPrevious_ = tickReady_ = c_.tickCount();
    // The program's statements opened its devices; the polls of every block look at those.
    for (AudioDevice* device : c_.devices.outputs) {
      if (device->IsOpen()) openOutputs_.push_back(device);
    }
    for (AudioDevice* device : c_.devices.inputs) {
      if (device->IsOpen()) openInputs_.push_back(device);
    }
    // Without an open device there is none to fail or to come late.
    checksDevices_ = c_.deviceRun != nullptr && (!openOutputs_.empty() || !openInputs_.empty());
    return StartDevicesOf(c_.devices.outputs, &DeviceRun::StartOutputs);
  }

  // Starts the output or the input devices; one that was opened and does not start ends the
  // run when the device side is known, else it is warned about.
  bool StartDevicesOf(const std::vector<AudioDevice*>& devices, bool (DeviceRun::*start)()) {
    if (c_.deviceRun == nullptr) {
      StartDevices(devices, c_.console);
      return true;
    }
    return (c_.deviceRun->*start)() || DeviceFailed();
  }

  // Reports the device that failed; answers false.
  bool DeviceFailed() {
    c_.console.ReportError(c_.deviceRun->Failure());
    outcome_.end = ExecutionEnd::DeviceFailed;
    return false;
  }

  std::int64_t FramesExecuted() const { return outcome_.blocksExecuted * c_.settings.BlockLength; }

  // The status line, or the progress line of a rendering run.
  std::string ProgressLine(double load) const {
    if (c_.deviceRun != nullptr && c_.deviceRun->Rendering()) {
      return c_.deviceRun->ProgressText(FramesExecuted(), code_.sampleRate);
    }
    return StatusText(load);
  }

  // One block; answers whether the loop ends.
  bool CycleOnce() {
    const std::int16_t status = code_.BuildBlock(code_.blockLength);
    if (!CheckStatus(status, c_.console)) {
      c_.console.ReportError(CompileMessage(kStatusMessageBase - status));
      outcome_.end = ExecutionEnd::BlockFailed;
      return true;
    }
    if (c_.blockBuilt) c_.blockBuilt(outcome_.blocksExecuted);
    // The status line, and the clock readings its load comes from, only where it is shown.
    const bool showProgress = c_.settings.KaraokeMode != 2 && c_.console.OutputIsTerminal();
    if (showProgress) {
      tickPrevious_ = tickNow_;
      tickNow_ = c_.tickCount();
      c_.console.ShowProgress(ProgressLine(BlockLoad(tickPrevious_, tickNow_, tickReady_)));
    }
    const bool waited = WaitForDevices();
    if (showProgress) tickReady_ = c_.tickCount();
    if (c_.settings.AdaptiveQuality) AdaptQuality(qualityCounter_, code_.options, waited);
    if (firstBlock_ && c_.firstBlockStarting) c_.firstBlockStarting();
    code_.Execute(c_.settings.BlockLength);
    ++outcome_.blocksExecuted;
    for (AudioDevice* device : openOutputs_) device->Process();
    if (checksDevices_ && !c_.deviceRun->CheckRunning()) return !DeviceFailed();
    if (firstBlock_) {
      firstBlock_ = false;
      if (!StartDevicesOf(c_.devices.inputs, &DeviceRun::StartInputs)) return true;
    }
    if (c_.devices.firstInput != nullptr && c_.devices.firstOutput != nullptr) KeepClocksTogether();
    if (c_.deviceRun != nullptr && c_.deviceRun->Rendering()) {
      c_.deviceRun->AfterBlock(FramesExecuted(), code_.sampleRate);
    }
    return Ended();
  }

  std::string StatusText(double load) const {
    StatusFields fields;
    fields.load = load;
    fields.codeSize = code_.CodeOffset();
    fields.qualityCounter = qualityCounter_;
    const AudioDevice* input = c_.devices.firstInput;
    const AudioDevice* output = c_.devices.firstOutput;
    if (input != nullptr && output != nullptr) {
      fields.clocks = StatusClocks{input->GetPosition(), output->GetPosition(),
                                   static_cast<float>(code_.samplePosition / code_.sampleRate)};
    }
    return FormatStatusLine(fields);
  }

  // Polls until every output device can take the block and no input device has buffers left
  // to service, or a key is pressed; answers whether it had to wait. The keys were polled at
  // the end of the last block, so they are polled again only while the devices keep it waiting.
  bool WaitForDevices() {
    bool waited = false;
    for (;;) {
      if (!OutputBusy() && !InputServiced()) return waited;
      if (c_.keys.KeyPressed()) return waited;
      waited = true;
      c_.pauseBetweenPolls();
    }
  }

  bool OutputBusy() const {
    for (AudioDevice* device : openOutputs_) {
      if (device->IsOpen() && !device->IsBufferDone()) return true;
    }
    return false;
  }

  bool InputServiced() const {
    for (AudioDevice* device : openInputs_) {
      if (device->Process()) return true;
    }
    return false;
  }

  void KeepClocksTogether() {
    SyncClocks(*c_.devices.firstInput, *c_.devices.firstOutput, code_.sampleRate,
               [this](std::int64_t samples) {
                 code_.Seek(static_cast<std::int32_t>(code_.samplePosition + samples));
               });
  }

  // Whether an output file may have failed in this block. A file fails only when it is
  // written: an outfile node that could not write raises the code buffer's outputFailed, and a
  // recording is written by an open input device. A file that fails otherwise is reported when
  // the files are closed.
  bool OutputMayHaveFailed() const { return code_.outputFailed || !openInputs_.empty(); }

  // Reports output files that failed in this block; a failure, a covered time or a key ends
  // the loop.
  bool Ended() {
    if (OutputMayHaveFailed() && ReportFailedOutputs()) {
      outcome_.end = ExecutionEnd::OutputFailed;
      return true;
    }
    if (FramesExecuted() >= framesToCover_) {
      outcome_.end = ExecutionEnd::TimeCovered;
      return true;
    }
    if (!c_.settings.StopSeconds && c_.songEnded && c_.songEnded(code_.samplePosition)) {
      outcome_.end = ExecutionEnd::SongEnded;
      return true;
    }
    outcome_.end = ExecutionEnd::KeyPressed;
    return c_.keys.KeyPressed();
  }

  // Reports the output files that failed since the last report; answers whether one did.
  bool ReportFailedOutputs() {
    bool failed = false;
    for (SoundFileWriter* file : c_.outputFiles.TakeNewFailures()) {
      c_.console.ReportError(OutputFailureText(*file));
      failed = true;
    }
    return failed;
  }

  void End() {
    if (c_.keys.KeyPressed()) c_.keys.ReadKey();
    for (AudioDevice* device : c_.devices.inputs) device->Close();
    // A run that covered its time or its song lets the outputs play what they hold; a key
    // stops that too.
    const bool ranToItsEnd =
        outcome_.end == ExecutionEnd::TimeCovered || outcome_.end == ExecutionEnd::SongEnded;
    if (ranToItsEnd && c_.deviceRun != nullptr && !c_.deviceRun->PlayOut([this] {
          if (c_.keys.KeyPressed()) return false;
          c_.pauseBetweenPolls();
          return true;
        })) {
      DeviceFailed();
    }
    for (AudioDevice* device : c_.devices.outputs) device->Close();
  }

  ExecutionContext& c_;
  CodeBuffer& code_;
  ExecutionOutcome outcome_;
  std::int16_t qualityCounter_ = kFirstQualityCounter;
  bool firstBlock_ = true;
  // The frames that cover the --seconds time; INT64_MAX without one.
  std::int64_t framesToCover_ = INT64_MAX;
  // Whether a device was open when the run started, so that each block checks the devices.
  bool checksDevices_ = false;
  // The devices open when the run started.
  std::vector<AudioDevice*> openOutputs_;
  std::vector<AudioDevice*> openInputs_;
  std::uint64_t tickNow_ = 0;
  std::uint64_t tickPrevious_ = 0;
  std::uint64_t tickReady_ = 0;
};

}  // namespace

LoopDevices DevicesOf(const DeviceLists& lists) {
  LoopDevices devices;
  for (const auto& device : lists.WaveOutDevices) devices.outputs.push_back(device.get());
  for (const auto& device : lists.WaveInDevices) devices.inputs.push_back(device.get());
  devices.firstOutput = lists.FirstOpenedOutput;
  devices.firstInput = lists.FirstOpenedInput;
  return devices;
}

std::uint64_t SystemTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void AdaptQuality(std::int16_t& counter, std::uint16_t& options, bool waited) {
  if (!waited) {
    if (counter < INT16_MAX) ++counter;
  } else if (counter > 0) {
    --counter;
  }
  if (counter > kLowQualityAbove) options = static_cast<std::uint16_t>(options & ~HighQuality);
  if (counter == 0) options = static_cast<std::uint16_t>(options | HighQuality);
}

namespace {

// The frames that cover `seconds`, with a little slack, so that a time given as a whole number
// of blocks is not missed by rounding.
double FramesNeeded(double sampleRate, double seconds) {
  return seconds * sampleRate * (1.0 - 1e-12);
}

}  // namespace

bool TimeCovered(std::int64_t framesExecuted, double sampleRate, std::optional<double> seconds) {
  if (!seconds) return false;
  return static_cast<double>(framesExecuted) >= FramesNeeded(sampleRate, *seconds);
}

std::int64_t FramesToCover(double sampleRate, std::optional<double> seconds) {
  if (!seconds) return INT64_MAX;
  const double needed = FramesNeeded(sampleRate, *seconds);
  // Far beyond any run, and a time that is not a number, are never covered.
  if (!(needed < 1e18)) return INT64_MAX;
  return needed <= 0.0 ? 0 : static_cast<std::int64_t>(std::ceil(needed));
}

ExecutionOutcome ExecuteProgram(ExecutionContext& context) {
  Loop loop(context);
  return loop.Run();
}

}  // namespace kolt
