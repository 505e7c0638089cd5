#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/sound_file_writer.h"
#include "kolt/audio/wave_device.h"

namespace kolt {

// Records from a device of the platform into the ring. Open queues all eight buffers in index
// order; once started, the platform fills them in that order, and Process returns each filled
// buffer to the platform after writing it to the recording file, if one is attached. The
// generated code reads the ring in place; Process never copies it.
//
// The recording file receives the recorded bytes in the device format, except that 8-bit
// samples are handed to it signed (top bit flipped): a bare file keeps them so, a WAV file
// (see CreateRecordingFile) stores them unsigned again, as WAV data are.
class WaveInDevice : public WaveDevice {
 public:
  // Recorded data go to the file in writes of at most this many bytes.
  static constexpr std::size_t kRecordingWriteBytes = 32768;

  WaveInDevice(AudioPlatform& platform, std::size_t deviceId);
  ~WaveInDevice() override;

  bool Open(std::int32_t frames, double rate, int bytesPerSample, int channelShift) override;
  // Starts recording. False for a device that is not open (Status unchanged, so 0 for one
  // never opened) or that the platform cannot start (Status and FailureText say why).
  bool Start(std::int32_t unused) override;
  // Stops recording; the queued buffers stay queued.
  bool Stop() override;
  bool Pause() override { return Stop(); }
  bool Restart() override { return Start(-1); }
  // Services every buffer the platform has filled, in index order, at most eight per call:
  // writes its recorded bytes to the recording file and queues it again. True when it
  // handled at least one. After a platform failure it writes what came back once, queues
  // nothing, and answers false from then on.
  bool Process() override;
  // The input's clock is the reference the output is moved to: nothing to do.
  bool SetPosition(float) override { return false; }
  // Stops recording, writes the buffers that came back and were not yet serviced (the last
  // one with the count the platform reports), then releases the device and the ring.
  bool Close() override;

  // The format to create the recording file in, for the open device.
  SoundFormat RecordingFileFormat() const;
  // A WAV file when `path` ends in ".wav" (any case), bare sample data otherwise; the
  // caller owns it and attaches it with Attach.
  std::unique_ptr<SoundFileWriter> CreateRecordingFile(const std::string& path) const;

 private:
  // Writes buffer Current's recorded bytes to the recording file; false when it holds none.
  bool TakeRecordedBuffer();
  void WriteRecording(const std::uint8_t* bytes, std::size_t count);

  std::vector<std::uint8_t> scratch_;
  // Set once the buffers a failed platform gave back have been written.
  bool failureServiced_ = false;
};

}  // namespace kolt
