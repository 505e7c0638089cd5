#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kolt {

// Where an output node or a recording sends its sample bytes: a bare sample file, or a RIFF WAVE
// file whose header sizes are patched when it is closed.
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
  int bytesPerSample = 2;  // 1 or 2
  int channels = 1;        // 1 or 2
  bool dataIsUnsigned = false;  // 8-bit data that arrives already unsigned
};

// Creates a WAV writer when `path` ends in ".wav" (any case), a bare sample-data writer
// otherwise. The result's Ok() is false when the file cannot be created.
std::unique_ptr<SoundFileWriter> CreateSoundFileWriter(const std::string& path,
                                                       const SoundFormat& format);

}  // namespace kolt
