#include "kolt/audio/sound_file_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include "common/buffered_stream.h"
#include "common/byte_order.h"
#include "common/printable_text.h"

namespace kolt {

namespace {

// Files and devices gather this much before they write, so that blocks of a few hundred
// frames do not cost a system call each; the once-a-second header update, a failure and the
// close write what is gathered.
constexpr std::size_t kGatheredBytes = 64 * 1024;
// A pipe or FIFO is written as soon as this much is waiting, so that its reader gets the sound
// as it comes.
constexpr std::size_t kStreamedBytes = 4096;
constexpr std::uint64_t kWaveHeaderBytes = 44;

bool HasValidLayout(const SoundFormat& format) {
  return (format.bytesPerSample == 1 || format.bytesPerSample == 2) &&
         (format.channels == 1 || format.channels == 2);
}

bool HasValidRate(const SoundFormat& format) {
  return format.rate >= 0.5 && format.rate < 4294967295.0 / 4;
}

// Writes through a buffered stream, flipping the top bit of 8-bit samples on the way when the
// file keeps them in the other sign convention than they arrive in.
class StreamWriter : public SoundFileWriter {
 public:
  StreamWriter(const std::string& path, bool flipBytes)
      : stream_(path, common::BufferedStream::Mode::CreateOrStream, kGatheredBytes),
        flipBytes_(flipBytes) {}

  // Bare data as it comes; a WAV file counts it as well.
  void Write(const void* bytes, std::size_t count) override {
    if (Writable()) Store(bytes, count);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    Finish();
    stream_.Close();
  }

  bool Ok() const final { return stream_.Ok() && ownError_ == 0; }
  int SystemError() const override { return ownError_ != 0 ? ownError_ : stream_.SystemError(); }
  const std::string& Path() const override { return stream_.Path(); }

 protected:
  // Completes the file before it is closed.
  virtual void Finish() {}

  bool Writable() const { return !closed_ && Ok(); }
  // Writes `count` bytes on, flipped where the file wants them so, and hands a stream's bytes to
  // its reader once enough wait.
  void Store(const void* bytes, std::size_t count) {
    if (flipBytes_) {
      StoreFlipped(bytes, count);
    } else {
      stream_.Write(bytes, count);
    }
    if (stream_.IsSequential()) HandOnToTheReader(count);
  }
  common::BufferedStream& Stream() { return stream_; }
  void FailWith(int error) {
    if (Ok()) ownError_ = error;
  }

 private:
  void HandOnToTheReader(std::size_t count) {
    waitingBytes_ += count;
    if (waitingBytes_ < kStreamedBytes) return;
    waitingBytes_ = 0;
    stream_.Flush();
  }

  void StoreFlipped(const void* bytes, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::uint8_t scratch[1024];
    while (count > 0) {
      const std::size_t chunk = std::min(count, sizeof scratch);
      for (std::size_t i = 0; i < chunk; ++i) scratch[i] = in[i] ^ 0x80;
      stream_.Write(scratch, chunk);
      in += chunk;
      count -= chunk;
    }
  }

  common::BufferedStream stream_;
  bool flipBytes_;
  bool closed_ = false;
  int ownError_ = 0;
  // Bytes of a stream not yet handed to the system.
  std::size_t waitingBytes_ = 0;
};

class BareSampleWriter final : public StreamWriter {
 public:
  BareSampleWriter(const std::string& path, const SoundFormat& format)
      : StreamWriter(path, format.bytesPerSample == 1 && format.dataIsUnsigned) {}
  ~BareSampleWriter() override { Close(); }
};

// Keeps its header true to the file while it grows: the sizes count the whole frames on disk
// after every second of sound, after a failed write and at the size limit, so that whatever
// ends the program, even a kill, leaves a file that reads up to its last update. A stream (a
// pipe) cannot be gone back over: its header, written first, holds the sizes 0xFFFFFFFF that
// mean "up to the end of the stream", and is never patched; odd data gets no pad byte there.
class WaveFileWriter final : public StreamWriter {
 public:
  WaveFileWriter(const std::string& path, const SoundFormat& format, std::uint64_t maxDataBytes)
      : StreamWriter(path, format.bytesPerSample == 1 && !format.dataIsUnsigned),
        frameBytes_(static_cast<std::uint64_t>(format.bytesPerSample * format.channels)),
        maxDataBytes_(std::min(maxDataBytes, kMaxWaveDataBytes) / frameBytes_ * frameBytes_) {
    // On disk at once: a file stopped before its first second of sound reads as empty.
    WriteHeader(format, Stream().IsSequential());
    Stream().Flush();
    bytesPerSecond_ = common::LoadLittleEndian32(header_ + 28);
  }
  ~WaveFileWriter() override { Close(); }

  void Write(const void* bytes, std::size_t count) override {
    if (!Writable()) return;
    count = Admit(count);
    Store(bytes, count);
    Written();
  }

 protected:
  void Finish() override {
    if (Stream().IsSequential()) return;
    if (Ok()) {
      const std::uint64_t pad = dataBytes_ & 1;
      if (pad) Stream().WriteByte(0);
      StoreSizes(dataBytes_, pad);
    }
    if (!Ok()) KeepWholeFramesOnDisk();
  }

 private:
  // How many of `count` more bytes the file can take; a shortfall is kept as the failure.
  std::size_t Admit(std::size_t count) {
    const std::uint64_t room = maxDataBytes_ - dataBytes_;
    if (count > room) {
      FailWith(EFBIG);
      count = static_cast<std::size_t>(room);
    }
    dataBytes_ += count;
    return count;
  }

  // Follows every write that was let through, failed or not.
  void Written() {
    if (Stream().IsSequential()) return;
    if (Ok() && dataBytes_ - countedBytes_ >= bytesPerSecond_) {
      // Counts the whole frames so far, once they are in the file.
      countedBytes_ = dataBytes_;
      StoreSizes(dataBytes_ / frameBytes_ * frameBytes_, 0);
    }
    if (!Ok()) KeepWholeFramesOnDisk();
  }

  void WriteHeader(const SoundFormat& format, bool sizesUnknown) {
    const auto rate = static_cast<std::uint32_t>(std::lround(format.rate));
    const auto blockAlign = static_cast<std::uint32_t>(frameBytes_);
    std::uint8_t* header = header_;
    std::memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
    const std::uint32_t unknown = 0xFFFFFFFF;
    common::StoreLittleEndian32(header + 4, sizesUnknown ? unknown : 36);
    common::StoreLittleEndian32(header + 16, 16);
    common::StoreLittleEndian16(header + 20, 1);
    common::StoreLittleEndian16(header + 22, static_cast<std::uint16_t>(format.channels));
    common::StoreLittleEndian32(header + 24, rate);
    common::StoreLittleEndian32(header + 28, rate * blockAlign);
    common::StoreLittleEndian16(header + 32, static_cast<std::uint16_t>(blockAlign));
    common::StoreLittleEndian16(header + 34, static_cast<std::uint16_t>(8 * format.bytesPerSample));
    std::memcpy(header + 36, "data\0\0\0\0", 8);
    if (sizesUnknown) common::StoreLittleEndian32(header + 40, unknown);
    Stream().Write(header, sizeof header_);
  }

  // After a failure: cuts a part of a frame that reached the disk and counts what is left.
  void KeepWholeFramesOnDisk() {
    if (mended_) return;
    mended_ = true;
    Stream().Flush();
    const std::uint64_t fileBytes = Stream().Size();
    const std::uint64_t onDisk = fileBytes > kWaveHeaderBytes ? fileBytes - kWaveHeaderBytes : 0;
    const std::uint64_t kept = std::min(onDisk, dataBytes_) / frameBytes_ * frameBytes_;
    if (kept < onDisk) Stream().Truncate(kWaveHeaderBytes + kept);
    StoreSizes(kept, 0);
  }

  // Writes the header after the data written so far. The RIFF size counts the rest of the
  // header, the data and the pad byte after odd data.
  void StoreSizes(std::uint64_t dataBytes, std::uint64_t pad) {
    common::StoreLittleEndian32(header_ + 4, static_cast<std::uint32_t>(36 + dataBytes + pad));
    common::StoreLittleEndian32(header_ + 40, static_cast<std::uint32_t>(dataBytes));
    Stream().WriteAt(0, header_, sizeof header_);
  }

  std::uint64_t frameBytes_;
  std::uint64_t maxDataBytes_;
  std::uint64_t bytesPerSecond_ = 0;
  std::uint8_t header_[kWaveHeaderBytes] = {};
  std::uint64_t dataBytes_ = 0;
  std::uint64_t countedBytes_ = 0;  // data bytes at the last update of the sizes
  bool mended_ = false;
};

// Stands for a writer whose format could not be written: it creates nothing and says why.
class RefusedWriter : public SoundFileWriter {
 public:
  explicit RefusedWriter(const std::string& path) : path_(path) {}
  void Write(const void*, std::size_t) override {}
  void Close() override {}
  bool Ok() const override { return false; }
  int SystemError() const override { return EINVAL; }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string CreationProblem(const SoundFileWriter& writer) {
  struct stat info {};
  const bool fifo = ::stat(writer.Path().c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  if (writer.SystemError() == ENXIO && fifo) {
    return common::QuotedName(writer.Path()) + " is a FIFO that no program reads";
  }
  return {};
}

bool HasWaveExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

std::unique_ptr<SoundFileWriter> CreateWaveFileWriter(const std::string& path,
                                                      const SoundFormat& format) {
  if (!HasValidLayout(format) || !HasValidRate(format))
    return std::make_unique<RefusedWriter>(path);
  return std::make_unique<WaveFileWriter>(path, format, kMaxWaveDataBytes);
}

std::unique_ptr<SoundFileWriter> CreateCappedWaveFileWriter(const std::string& path,
                                                            const SoundFormat& format,
                                                            std::uint64_t maxDataBytes) {
  if (!HasValidLayout(format) || !HasValidRate(format))
    return std::make_unique<RefusedWriter>(path);
  return std::make_unique<WaveFileWriter>(path, format, maxDataBytes);
}

std::unique_ptr<SoundFileWriter> CreateBareSampleWriter(const std::string& path,
                                                        const SoundFormat& format) {
  if (!HasValidLayout(format)) return std::make_unique<RefusedWriter>(path);
  return std::make_unique<BareSampleWriter>(path, format);
}

std::unique_ptr<SoundFileWriter> CreateSoundFileWriter(const std::string& path,
                                                       const SoundFormat& format) {
  return HasWaveExtension(path) ? CreateWaveFileWriter(path, format)
                                : CreateBareSampleWriter(path, format);
}

}  // namespace kolt
