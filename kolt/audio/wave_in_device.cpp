/*
 * Moves recorded sound from a ring of platform buffers into an optional recording file. Open
 * queues the whole ring; Process and Close then share TakeRecordedBuffer to write out what came
 * back, stepping through the ring with current_. Process alone queues a buffer again. After a
 * platform failure, failureServiced_ keeps the buffers given back from being written a second
 * time.
 */
#include "kolt/audio/wave_in_device.h"

#include <algorithm>
#include <cerrno>

namespace kolt {

WaveInDevice::WaveInDevice(AudioPlatform& platform, std::size_t deviceId)
    : WaveDevice(platform, AudioDirection::Input, deviceId) {}

WaveInDevice::~WaveInDevice() {
  // Called here because the base class destructor could no longer reach this override.
  Close();
}

bool WaveInDevice::Open(std::int32_t frames, double rate, int bytesPerSample, int channelShift) {
  if (!OpenStream(frames, rate, bytesPerSample, channelShift)) return false;
  current_ = 0;
  failureServiced_ = false;
  // Only 8-bit sound needs the copy, so other formats get an empty one. WriteRecording never
  // handles more than the smaller of these two sizes at once, so the copy is always large enough.
  scratch_.assign(
      Format().bitsPerSample == 8 ? std::min<std::size_t>(BufferBytes(), kRecordingWriteBytes) : 0,
      0);
  for (int index = 0; index < kBufferCount; ++index) {
    if (!Stream()->Submit(index)) {
      // The device stays open; the caller reports the failure and closes it.
      const AudioError error = Stream()->Error();
      Fail(error.code != 0 ? error.code : EIO,
           error.text.empty() ? "sound device \"" + Name() + "\" refused a buffer" : error.text);
      return false;
    }
  }
  return true;
}

bool WaveInDevice::Start(std::int32_t) {
  if (!IsOpen() || IsStarted()) return false;
  if (!Stream()->Start()) {
    const AudioError error = Stream()->Error();
    Fail(
        error.code != 0 ? error.code : EIO,
        error.text.empty() ? "sound device \"" + Name() + "\" cannot start recording" : error.text);
    return false;
  }
  status_ = 0;
  isStarted_ = true;
  return true;
}

bool WaveInDevice::Stop() {
  if (!IsStarted()) return false;
  if (!Stream()->Stop()) {
    NoteStreamFailure();
    return false;
  }
  status_ = 0;
  isStarted_ = false;
  return true;
}

bool WaveInDevice::Process() {
  if (failureServiced_ || !IsBufferDone()) return false;
  // Remembering the start ends the loop after one lap, even if the platform refills buffers as
  // fast as they are queued again.
  const int start = current_;
  bool handled = false;
  while (IsBufferDone()) {
    // A buffer that came back empty was returned by a reset or a failure, not filled.
    if (!TakeRecordedBuffer()) break;
    if (!HasFailed() && !Stream()->Submit(current_)) NoteStreamFailure();
    AdvanceCurrent();
    handled = true;
    if (current_ == start) break;
  }
  // Checked after the loop, so that the filled buffers of a failed platform reach the file before
  // later calls are turned away.
  if (HasFailed()) {
    NoteStreamFailure();
    failureServiced_ = true;
  }
  return handled;
}

bool WaveInDevice::Close() {
  if (!IsOpen()) return false;
  if (IsStarted()) {
    Stream()->Stop();
    isStarted_ = false;
  }
  // This must come before CloseStream, which releases the ring the bytes are read from.
  if (!failureServiced_) {
    for (int i = 0; i < kBufferCount && Stream()->IsDone(current_) && TakeRecordedBuffer(); ++i)
      AdvanceCurrent();
  }
  Stream()->Reset();
  CloseStream();
  return true;
}

SoundFormat WaveInDevice::RecordingFileFormat() const {
  SoundFormat format;
  format.rate = GetRate();
  format.bytesPerSample = Format().bitsPerSample / 8;
  format.channels = Format().channels;
  format.dataIsUnsigned = false;
  return format;
}

std::unique_ptr<SoundFileWriter> WaveInDevice::CreateRecordingFile(const std::string& path) const {
  return CreateSoundFileWriter(path, RecordingFileFormat());
}

bool WaveInDevice::TakeRecordedBuffer() {
  const std::size_t count = std::min<std::size_t>(Stream()->RecordedBytes(current_), BufferBytes());
  if (count == 0) return false;
  WriteRecording(Buffer(current_), count);
  return true;
}

// Writes in chunks: 40000 bytes go out as 32768 and then 7232. Flipping the top bit turns the
// unsigned midpoint 0x80 into signed 0.
void WaveInDevice::WriteRecording(const std::uint8_t* bytes, std::size_t count) {
  SoundFileWriter* file = AttachedStream();
  if (!file) return;
  const bool flip = Format().bitsPerSample == 8;
  while (count > 0) {
    const std::size_t chunk = std::min(count, kRecordingWriteBytes);
    if (flip) {
      // The ring keeps the unsigned bytes the generated code reads.
      for (std::size_t i = 0; i < chunk; ++i) scratch_[i] = bytes[i] ^ 0x80;
      file->Write(scratch_.data(), chunk);
    } else {
      file->Write(bytes, chunk);
    }
    bytes += chunk;
    count -= chunk;
  }
}

}  // namespace kolt
