#include "kolt/audio/sound_file_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "common/buffered_stream.h"
#include "common/byte_order.h"

namespace kolt {

namespace {

constexpr std::size_t kStreamBufferBytes = 4096;
constexpr std::uint64_t kWaveHeaderBytes = 44;
// The RIFF size field counts 36 header bytes, the data and a pad byte after odd data.
constexpr std::uint64_t kMaxWaveDataBytes = 0xFFFFFFFFull - 37;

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
      : stream_(path, common::BufferedStream::Mode::Create, kStreamBufferBytes),
        flipBytes_(flipBytes) {}

  void Write(const void* bytes, std::size_t count) override {
    if (closed_ || !Ok()) return;
    count = Admit(count);
    if (!flipBytes_) {
      stream_.Write(bytes, count);
      return;
    }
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

  void Close() override {
    if (closed_) return;
    closed_ = true;
    Finish(stream_);
    stream_.Close();
  }

  bool Ok() const override { return stream_.Ok() && ownError_ == 0; }
  int SystemError() const override { return ownError_ != 0 ? ownError_ : stream_.SystemError(); }
  const std::string& Path() const override { return stream_.Path(); }

 protected:
  // How many of `count` more bytes the file can take; a shortfall is kept as the failure.
  virtual std::size_t Admit(std::size_t count) { return count; }
  // Completes the file before it is closed.
  virtual void Finish(common::BufferedStream& stream) { (void)stream; }

  common::BufferedStream& Stream() { return stream_; }
  void FailWith(int error) {
    if (Ok()) ownError_ = error;
  }

 private:
  common::BufferedStream stream_;
  bool flipBytes_;
  bool closed_ = false;
  int ownError_ = 0;
};

class BareSampleWriter : public StreamWriter {
 public:
  BareSampleWriter(const std::string& path, const SoundFormat& format)
      : StreamWriter(path, format.bytesPerSample == 1 && format.dataIsUnsigned) {}
  ~BareSampleWriter() override { Close(); }
};

class WaveFileWriter : public StreamWriter {
 public:
  WaveFileWriter(const std::string& path, const SoundFormat& format)
      : StreamWriter(path, format.bytesPerSample == 1 && !format.dataIsUnsigned) {
    WriteHeader(format);
  }
  ~WaveFileWriter() override { Close(); }

 protected:
  std::size_t Admit(std::size_t count) override {
    const std::uint64_t room = kMaxWaveDataBytes - dataBytes_;
    if (count > room) {
      FailWith(EFBIG);
      count = static_cast<std::size_t>(room);
    }
    dataBytes_ += count;
    return count;
  }

  void Finish(common::BufferedStream& stream) override {
    if (!stream.Ok()) return;
    const std::uint64_t pad = dataBytes_ & 1;
    if (pad) stream.WriteByte(0);
    std::uint8_t size[4];
    common::StoreLittleEndian32(size, static_cast<std::uint32_t>(36 + dataBytes_ + pad));
    stream.Seek(4);
    stream.Write(size, 4);
    common::StoreLittleEndian32(size, static_cast<std::uint32_t>(dataBytes_));
    stream.Seek(40);
    stream.Write(size, 4);
  }

 private:
  void WriteHeader(const SoundFormat& format) {
    const auto rate = static_cast<std::uint32_t>(std::lround(format.rate));
    const auto blockAlign = static_cast<std::uint32_t>(format.bytesPerSample * format.channels);
    std::uint8_t header[kWaveHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                             'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
    common::StoreLittleEndian32(header + 4, 36);
    common::StoreLittleEndian16(header + 20, 1);
    common::StoreLittleEndian16(header + 22, static_cast<std::uint16_t>(format.channels));
    common::StoreLittleEndian32(header + 24, rate);
    common::StoreLittleEndian32(header + 28, rate * blockAlign);
    common::StoreLittleEndian16(header + 32, static_cast<std::uint16_t>(blockAlign));
    common::StoreLittleEndian16(header + 34, static_cast<std::uint16_t>(8 * format.bytesPerSample));
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    Stream().Write(header, sizeof header);
  }

  std::uint64_t dataBytes_ = 0;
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
  return std::make_unique<WaveFileWriter>(path, format);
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
