/*
 * Reads and writes a file through one buffer that holds either read-ahead or pending writes, with
 * dirty_ telling which. position_ is the caller's place in the file, while bufferStart_ and
 * bufferFill_ give the range the buffer covers; the two are matched up only at the next read or
 * write. Offsets are passed explicitly to pread and pwrite, except on outputs that cannot seek,
 * which are written strictly in order. The first failure stays in the status, and buffered reads,
 * writes and seeks do nothing after it.
 */
#include "common/buffered_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace common {

namespace {

int OpenFlags(BufferedStream::Mode mode) {
  switch (mode) {
    case BufferedStream::Mode::Read:
      return O_RDONLY;
    case BufferedStream::Mode::Create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case BufferedStream::Mode::Update:
      return O_RDWR;
    case BufferedStream::Mode::CreateNew:
      // O_EXCL makes the open fail when the name already exists, so an existing file is never
      // emptied or reused.
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case BufferedStream::Mode::CreateOrStream:
      // Write only: a FIFO opened for reading as well would be its own reader.
      return O_WRONLY | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N stands for, -1 for
// any other name.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string digits =
        path.substr(0, prefix.size()) == prefix ? path.substr(prefix.size()) : "";
    // At most six digits, so std::stoi below cannot go out of range; a bare "/dev/fd/" or a longer
    // path after the number is refused.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    return std::stoi(digits);
  }
  return -1;
}

// A socket cannot be opened by its name under /dev/fd, which fails with ENXIO: the descriptor
// is taken over instead.
int DuplicateNamedSocket(const std::string& path) {
  const int named = DescriptorNamed(path);
  struct stat info {};
  if (named < 0 || ::fstat(named, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
  // A duplicate, so closing this stream leaves the named descriptor open. Both share one open file
  // description, and with it the status flags changed later.
  return ::fcntl(named, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

// The buffer has at least 16 bytes: with none, Write would copy chunks of zero bytes and never
// finish.
BufferedStream::BufferedStream(const std::string& path, Mode mode, std::size_t bufferSize)
    : path_(path), buffer_(std::max<std::size_t>(bufferSize, 16)) {
  // Opened without blocking, so that a name that turns out to be a pipe cannot hang the program:
  // a FIFO without a reader fails with ENXIO. Only regular files and character devices are
  // streamed, and pipes and sockets where the mode takes them.
  fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0 && errno == ENXIO && mode == Mode::CreateOrStream) {
    fd_ = DuplicateNamedSocket(path);
    // The failed attempt may have changed errno, so the reason of the open itself is put back.
    if (fd_ < 0) errno = ENXIO;
  }
  if (fd_ < 0) {
    Fail(kOpenFailed, errno);
    return;
  }
  struct stat info {};
  const bool statted = ::fstat(fd_, &info) == 0;
  const bool takesStreams = mode == Mode::CreateOrStream;
  const bool streamable =
      statted && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) ||
                  (takesStreams && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))));
  if (!streamable) {
    // Recorded before the close, which could overwrite the errno that fstat left.
    Fail(kOpenFailed, !statted ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // From here on writes wait for a reader that is slower than the program.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Pipes and sockets answer lseek with ESPIPE; from then on the stream can only move forward.
  sequential_ = takesStreams && ::lseek(fd_, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

ssize_t BufferedStream::WriteSome(const void* source, std::size_t count, std::uint64_t at) {
  if (sequential_) return ::write(fd_, source, count);
  return ::pwrite(fd_, source, count, static_cast<off_t>(at));
}

BufferedStream::~BufferedStream() {
  Close();
}

// Keeps the first failure only, as later ones are often its consequences.
void BufferedStream::Fail(int status, int systemError) {
  if (status_ != kOk) return;
  status_ = status;
  systemError_ = systemError;
}

bool BufferedStream::FlushWrites() {
  if (!dirty_) return true;
  // Cleared before writing, so a failed flush is not tried again and its remaining bytes are
  // dropped.
  dirty_ = false;
  const std::uint8_t* data = buffer_.data();
  std::size_t left = bufferFill_;
  std::uint64_t at = bufferStart_;
  while (left > 0) {
    const ssize_t written = WriteSome(data, left, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns zero sets no errno, so it is reported as a full device.
      Fail(kWriteFailed, written < 0 ? errno : ENOSPC);
      bufferFill_ = 0;
      return false;
    }
    // A write may take only a part: of 100 bytes at offset 50, taking 60 leaves 40 to go at offset
    // 110.
    data += written;
    left -= static_cast<std::size_t>(written);
    at += static_cast<std::uint64_t>(written);
  }
  bufferFill_ = 0;
  return true;
}

// Pending writes go out first, because the read reuses their buffer. False means either a failure,
// which is recorded, or the end of the file, which is not.
bool BufferedStream::FillBuffer() {
  if (!FlushWrites()) return false;
  bufferStart_ = position_;
  bufferFill_ = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Fail(kReadFailed, errno);
      return false;
    }
    bufferFill_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

// Returns fewer bytes than asked for at the end of the file without recording a failure; Read is
// the strict form.
std::size_t BufferedStream::ReadSome(void* destination, std::size_t count) {
  if (!Ok() || fd_ < 0) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    const bool inBuffer =
        !dirty_ && position_ >= bufferStart_ && position_ < bufferStart_ + bufferFill_;
    if (!inBuffer && !FillBuffer()) break;
    const std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
    const std::size_t chunk = std::min(count - done, bufferFill_ - offset);
    std::memcpy(out + done, buffer_.data() + offset, chunk);
    done += chunk;
    position_ += chunk;
  }
  return done;
}

void BufferedStream::Read(void* destination, std::size_t count) {
  const std::size_t got = ReadSome(destination, count);
  if (got < count) {
    // The caller gets zeros in place of missing bytes. Fail then changes nothing if a system error
    // was already recorded, so status code 0 marks a plain early end.
    std::memset(static_cast<std::uint8_t*>(destination) + got, 0, count - got);
    Fail(kReadFailed, 0);
  }
}

std::uint8_t BufferedStream::ReadByte() {
  std::uint8_t value = 0;
  Read(&value, 1);
  return value;
}

void BufferedStream::Write(const void* source, std::size_t count) {
  if (!Ok() || fd_ < 0) return;
  const auto* in = static_cast<const std::uint8_t*>(source);
  while (count > 0) {
    // Bytes are appended only where the pending ones end. After a seek, a full buffer or
    // read-ahead, a new run starts at position_: with a 16-byte buffer, 20 bytes written at 0
    // flush 16 and leave 4 pending from 16.
    const bool appendable =
        dirty_ && position_ == bufferStart_ + bufferFill_ && bufferFill_ < buffer_.size();
    if (!appendable) {
      if (!FlushWrites()) return;
      bufferStart_ = position_;
      bufferFill_ = 0;
      dirty_ = true;
    }
    const std::size_t chunk = std::min(count, buffer_.size() - bufferFill_);
    std::memcpy(buffer_.data() + bufferFill_, in, chunk);
    bufferFill_ += chunk;
    position_ += chunk;
    in += chunk;
    count -= chunk;
  }
}

void BufferedStream::WriteByte(std::uint8_t value) {
  Write(&value, 1);
}

void BufferedStream::Seek(std::uint64_t position) {
  if (!Ok() || fd_ < 0) return;
  // File offsets are signed 64-bit, so a larger position would turn negative in the casts to
  // off_t.
  if (position > static_cast<std::uint64_t>(INT64_MAX)) {
    Fail(kSeekFailed, EINVAL);
    return;
  }
  if (sequential_ && position != position_) {
    Fail(kSeekFailed, ESPIPE);
    return;
  }
  position_ = position;
}

std::uint64_t BufferedStream::Size() {
  if (fd_ < 0) return 0;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    Fail(kReadFailed, errno);
    return 0;
  }
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  // Counts pending writes too: a file of 100 bytes with pending bytes from 90 to 120 has size 120.
  if (dirty_) size = std::max(size, bufferStart_ + bufferFill_);
  return size;
}

void BufferedStream::Flush() {
  if (fd_ >= 0 && Ok()) FlushWrites();
}

// Writes past the buffer without moving position_. Pending writes go out first so that these bytes
// land on top of them; after an earlier failure that flush is skipped, but the write is still
// made.
bool BufferedStream::WriteAt(std::uint64_t position, const void* source, std::size_t count) {
  if (fd_ < 0) return false;
  if (sequential_) {
    Fail(kWriteFailed, ESPIPE);
    return false;
  }
  if (Ok() && !FlushWrites()) return false;
  if (!dirty_) bufferFill_ = 0;  // read-ahead may hold the old bytes
  const auto* data = static_cast<const std::uint8_t*>(source);
  while (count > 0) {
    const ssize_t written = ::pwrite(fd_, data, count, static_cast<off_t>(position));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(kWriteFailed, written < 0 ? errno : ENOSPC);
      return false;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
    position += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool BufferedStream::Truncate(std::uint64_t size) {
  if (fd_ < 0) return false;
  if (sequential_) {
    Fail(kWriteFailed, ESPIPE);
    return false;
  }
  // Pending writes go out before the cut, or a later flush could lengthen the file again.
  if (Ok() && !FlushWrites()) return false;
  if (!dirty_) bufferFill_ = 0;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    Fail(kWriteFailed, errno);
    return false;
  }
  return true;
}

// Further calls do nothing, so the destructor may follow an explicit Close. Call it before reading
// the final status, since the last flush and the close itself can still fail.
void BufferedStream::Close() {
  if (fd_ < 0) return;
  Flush();
  if (::close(fd_) != 0 && errno != EINTR) Fail(kWriteFailed, errno);
  fd_ = -1;
}

}  // namespace common
