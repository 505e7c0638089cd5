#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kolt {

// Where an output node or a recording sends its sample bytes: a bare sample file, or a RIFF WAVE
// file whose header sizes are kept up to date while it is written and patched when it is closed.
// A file or device gets the bytes in writes of up to 64 KiB, gathered over many blocks; a pipe,
// FIFO or socket gets them once 4 KiB are waiting. Closing writes the rest.
class SoundFileWriter {
 public:
  virtual ~SoundFileWriter() = default;

  // Appends sample bytes exactly as the generated code stored them; 8-bit samples arrive
  // signed unless the writer was told they are unsigned.
  virtual void Write(const void* bytes, std::size_t count) = 0;
  // Flushes and closes, patching a header where there is one. Safe to call more than once.
  virtual void Close() = 0;
  // False after the first failure (creation or write); SystemError tells the reason.
  virtual bool Ok() const = 0;
  virtual int SystemError() const = 0;
  virtual const std::string& Path() const = 0;
};

struct SoundFormat {
  double rate = 22050.0;
  int bytesPerSample = 2;       // 1 or 2
  int channels = 1;             // 1 or 2
  bool dataIsUnsigned = false;  // 8-bit data that arrives already unsigned
};

// What made the creation of `writer` fail, as a line to go before the error that names the
// file, when the system's error number alone would mislead: a FIFO that no process reads.
// Empty otherwise.
std::string CreationProblem(const SoundFileWriter& writer);

// Creates a WAV writer when `path` ends in ".wav" (any case), a bare sample-data writer
// otherwise. The result's Ok() is false when the file cannot be created.
std::unique_ptr<SoundFileWriter> CreateSoundFileWriter(const std::string& path,
                                                       const SoundFormat& format);

// The most data bytes a WAV file holds: its RIFF size, 32 bits, counts 36 header bytes, the
// data and a pad byte after odd data.
constexpr std::uint64_t kMaxWaveDataBytes = 0xFFFFFFFFull - 37;

// A RIFF WAVE file of PCM data whatever the name: 8-bit samples are stored unsigned, flipped
// from signed data. A format with other than 1 or 2 bytes per sample or channels, or a rate
// that is not positive, creates no file and fails with EINVAL.
// The header is valid whenever the program stops, even by a kill: its sizes are brought up to
// date after the write that completes each second of sound (one header write, no more often,
// and no fsync), and after a failed write, when only the whole frames that reached the file
// are kept. Data beyond what the header's 32-bit sizes can count fails with EFBIG, the file
// ending at the last whole frame that fits.
std::unique_ptr<SoundFileWriter> CreateWaveFileWriter(const std::string& path,
                                                      const SoundFormat& format);
// The same with a lower size limit: at most `maxDataBytes` of data (at most kMaxWaveDataBytes),
// cut down to whole frames.
std::unique_ptr<SoundFileWriter> CreateCappedWaveFileWriter(const std::string& path,
                                                            const SoundFormat& format,
                                                            std::uint64_t maxDataBytes);
// Bare sample data whatever the name (a pipe as well): the bytes as given, except that 8-bit data
// marked unsigned is stored signed, the form the program reads raw sample files in. The rate is not
// used; other than 1 or 2 bytes per sample or channels fail with EINVAL.
std::unique_ptr<SoundFileWriter> CreateBareSampleWriter(const std::string& path,
                                                        const SoundFormat& format);

bool HasWaveExtension(const std::string& path);

}  // namespace kolt
