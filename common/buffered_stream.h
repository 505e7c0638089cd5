#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

// A file stream with a buffer of its own. Its status becomes non-zero at the first failure
// (open, read past the end, seek, write) and stays so; every later operation then does nothing,
// reads give zero bytes. Every file of both programs is read or written through it.
class BufferedStream {
 public:
  enum class Mode {
    Read,    // an existing file, read only
    Create,  // created or truncated, read and write
    Update,  // an existing file, read and write
    // A file that must not exist yet, read and write; a symbolic link of that name is never
    // followed. Fails with EEXIST when the name is taken.
    CreateNew,
    // Created or truncated, write only; a pipe, FIFO or socket, or a device that cannot seek,
    // is written as a stream: in order, without seeks. A FIFO that no process reads fails with
    // ENXIO instead of waiting for a reader. /dev/stdout and its kind (/dev/fd/N) that stand
    // for a socket, which cannot be opened by name, write the descriptor itself.
    CreateOrStream,
  };

  enum Status : int {
    kOk = 0,
    kOpenFailed = -2,
    kReadFailed = -3,
    kWriteFailed = -4,
    kSeekFailed = -5,
  };

  BufferedStream(const std::string& path, Mode mode, std::size_t bufferSize);
  ~BufferedStream();

  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  int GetStatus() const { return status_; }
  bool Ok() const { return status_ == kOk; }
  // The system's error number of the first failure, 0 when there was none.
  int SystemError() const { return systemError_; }
  const std::string& Path() const { return path_; }

  // Reads exactly `count` bytes; fewer available is a failure and the rest is zero-filled.
  void Read(void* destination, std::size_t count);
  // Reads up to `count` bytes and returns how many were read; reaching the end is no failure.
  std::size_t ReadSome(void* destination, std::size_t count);
  std::uint8_t ReadByte();
  // The next byte into `byte`, as ReadSome(&byte, 1) == 1 answers, without a call while it is in
  // the buffer: the preprocessor reads its sources this way, a byte at a time.
  bool ReadNextByte(std::uint8_t& byte) {
    if (dirty_ || status_ != kOk || position_ < bufferStart_ ||
        position_ - bufferStart_ >= bufferFill_) {
      return ReadSome(&byte, 1) == 1;
    }
    byte = buffer_[static_cast<std::size_t>(position_ - bufferStart_)];
    ++position_;
    return true;
  }
  void Write(const void* source, std::size_t count);
  void WriteByte(std::uint8_t value);
  void WriteText(const std::string& text) { Write(text.data(), text.size()); }

  void Seek(std::uint64_t position);
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size();

  // Writes pending bytes to the file.
  void Flush();
  // Writes `count` bytes at `position` straight to the file, after the pending bytes, without
  // moving the position: how a header is brought up to date while the file grows. Works also
  // after a failure, so that a file can be mended when its writes stopped; a failure of its own
  // becomes the status when there was none. Answers whether the bytes were written.
  bool WriteAt(std::uint64_t position, const void* source, std::size_t count);
  // Cuts the file to `size` bytes, pending bytes included, also after a failure; answers
  // whether it worked.
  bool Truncate(std::uint64_t size);
  // Flushes and closes; a failure to write the last bytes shows in the status.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // True for a file written as a stream (Mode::CreateOrStream): WriteAt, Truncate and Seek fail
  // on it with ESPIPE, and a write after its reader went away fails with EPIPE.
  bool IsSequential() const { return sequential_; }

 private:
  void Fail(int status, int systemError);
  bool FillBuffer();
  bool FlushWrites();
  // One write of up to `count` bytes at `at`, or at the end of a stream.
  ssize_t WriteSome(const void* source, std::size_t count, std::uint64_t at);

  std::string path_;
  int fd_ = -1;
  int status_ = kOk;
  int systemError_ = 0;
  std::vector<std::uint8_t> buffer_;
  // The buffer holds file bytes [bufferStart_, bufferStart_ + bufferFill_) when reading, or
  // pending bytes to write at bufferStart_ when `dirty_`.
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferFill_ = 0;
  bool dirty_ = false;
  bool sequential_ = false;
  std::uint64_t position_ = 0;
};

}  // namespace common
