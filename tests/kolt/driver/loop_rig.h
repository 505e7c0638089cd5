#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/audio/audio_device.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/execution_loop.h"
#include "kolt/driver/key_source.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/value_nodes.h"

namespace testing_support {

// An output file kept in memory, which can be told to fail from its n-th write on.
class MemoryWriter : public kolt::SoundFileWriter {
 public:
  explicit MemoryWriter(std::string path) : path_(std::move(path)) {}
  void Write(const void* bytes, std::size_t count) override {
    if (!ok_) return;
    if (failAtWrite >= 0 && writes >= failAtWrite) {
      ok_ = false;
      return;
    }
    ++writes;
    data.append(static_cast<const char*>(bytes), count);
  }
  void Close() override { ++closes; }
  bool Ok() const override { return ok_; }
  int SystemError() const override { return ok_ ? 0 : ENOSPC; }
  const std::string& Path() const override { return path_; }

  std::string data;
  int writes = 0;
  int closes = 0;
  int failAtWrite = -1;

 private:
  std::string path_;
  bool ok_ = true;
};

// Keys pressed at a chosen poll: the n-th call of KeyPressed and every later one see a key until
// it is read.
class ScriptedKeys : public kolt::KeySource {
 public:
  bool KeyPressed() override {
    ++polls;
    return Waiting();
  }
  int ReadKey() override {
    if (!Waiting()) return -1;
    ++keysRead;
    return 'q';
  }

  int pressAtPoll = -1;
  int polls = 0;
  int keysRead = 0;

 private:
  bool Waiting() const { return pressAtPoll > 0 && polls >= pressAtPoll && keysRead == 0; }
};

// A device that logs what the loop asks of it. An output is busy for `busyPolls` polls of
// IsBufferDone per block; an input has `recordedBuffers` buffers to service per block.
class FakeDevice : public kolt::AudioDevice {
 public:
  FakeDevice(std::string name, std::vector<std::string>& log, bool open, double rate = 22050.0)
      : name_(std::move(name)), log_(log), rate_(rate) {
    isOpen_ = open;
  }

  bool Start(std::int32_t unused) override {
    log_.push_back("start " + name_ + " " + std::to_string(unused));
    if (!isOpen_ || failStart) {
      status_ = failStart ? EBUSY : 0;
      return false;
    }
    isStarted_ = true;
    return true;
  }
  bool Stop() override { return true; }
  bool Pause() override { return true; }
  bool Restart() override { return true; }
  bool Process() override {
    log_.push_back("process " + name_);
    if (recordedLeft_ > 0) {
      --recordedLeft_;
      return true;
    }
    recordedLeft_ = -1;
    return false;
  }
  bool IsBufferDone() const override {
    if (busyLeft_ < 0) busyLeft_ = busyPolls;
    if (busyLeft_ > 0) {
      --busyLeft_;
      return false;
    }
    busyLeft_ = -1;
    return true;
  }
  float GetPosition() const override { return position; }
  bool SetPosition(float seconds) override {
    log_.push_back("position " + name_);
    position = seconds;
    return true;
  }
  bool GetCaps(kolt::DeviceCaps& caps) const override {
    caps.name = name_;
    return true;
  }
  bool Open(std::int32_t, double, int, int) override { return isOpen_ = true; }
  bool Close() override {
    log_.push_back("close " + name_);
    const bool was = isOpen_;
    isOpen_ = false;
    return was;
  }
  double AdjustRate(double rate) const override { return rate; }
  double GetRate() const override { return rate_; }
  bool Attach(kolt::SoundFileWriter*) override { return true; }

  // The buffers of the next block to service, for an input.
  void Record(int buffers) { recordedLeft_ = buffers; }

  int busyPolls = 0;
  bool failStart = false;
  float position = 0.0f;

 private:
  std::string name_;
  std::vector<std::string>& log_;
  double rate_;
  mutable int busyLeft_ = -1;
  int recordedLeft_ = -1;
};

// A node that remembers how far Seek moved it, and can make every block fail.
class ProbeNode : public kolt::SignalNode {
 public:
  explicit ProbeNode(kolt::CodeBuffer& owner) : SignalNode(owner) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::Abs; }
  void AllocateState() override {
    SignalNode::AllocateState();
    for (int part : extraState) owner.AllocStateBytes(part);
  }
  void Skip(std::int32_t samples) override { skipped.push_back(samples); }
  void Resolve() override {
    if (failBlocks) owner.status = kolt::CodeBuffer::kProgramTooComplex;
  }

  std::vector<std::int32_t> skipped;
  bool failBlocks = false;
  // Parts of state reserved besides the value slot.
  std::vector<int> extraState;
};

// The execution loop over a small graph: optional constant outputs into memory files, fake
// devices, scripted keys and a clock that advances 10 ms at every reading.
struct LoopRig {
  LoopRig() {
    settings.BlockLength = 64;
    settings.StopSeconds = 64.0 * 3 / 22050.0;
  }

  MemoryWriter& AddOutput(std::int32_t value, int width = 2) {
    kolt::SoundFormat format;
    format.bytesPerSample = width;
    std::unique_ptr<kolt::SoundFileWriter> file = outputs.Create("out.raw", format);
    auto* memory = static_cast<MemoryWriter*>(file.get());
    kolt::SignalNode* constant = code.Make<kolt::ConstantNode>(value);
    code.Make<kolt::OutFileNode>(std::move(file), std::vector<kolt::SignalNode*>{constant}, width);
    return *memory;
  }

  FakeDevice& AddDevice(std::vector<kolt::AudioDevice*>& list, const std::string& name, bool open,
                        double rate = 22050.0) {
    fakes.push_back(std::make_unique<FakeDevice>(name, log, open, rate));
    list.push_back(fakes.back().get());
    return *fakes.back();
  }

  kolt::ExecutionOutcome Run() {
    kolt::ExecutionContext context{
        code,    settings,          identifiers, devices,
        outputs, console.Console(), keys,        [this] { return tick += 10; },
        [] {}};
    return kolt::ExecuteProgram(context);
  }

  kolt::SampleMemory samples;
  kolt::CodeBuffer code{samples, kolt::BackendKind::Interpreter};
  kolt::RunSettings settings;
  kolt::IdentifierTable identifiers;
  kolt::LoopDevices devices;
  kolt::OutputFiles outputs{[](const std::string& name, const kolt::SoundFormat&) {
    return std::unique_ptr<kolt::SoundFileWriter>(new MemoryWriter(name));
  }};
  CapturedConsole console{true};
  ScriptedKeys keys;
  std::uint32_t tick = 1000;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<FakeDevice>> fakes;
};

}  // namespace testing_support
