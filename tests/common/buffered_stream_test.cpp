/*
 * Exercises BufferedStream on real files, FIFOs and a device: buffering, seeking, reading and
 * writing mixed, a failure status that stays, and patching in place. Buffers are often just 16
 * bytes, so that short texts already cross their borders. Where the contents on disk matter,
 * ReadBack opens the file through a second stream, which cannot see bytes still held in the
 * writer's buffer.
 */
#include "common/buffered_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using common::BufferedStream;
using testing_support::ScratchDir;

std::string ReadBack(const std::string& path) {
  BufferedStream in(path, BufferedStream::Mode::Read, 64);
  // The string gets its full size first, since Read fills memory that must already exist. An empty
  // file gives an empty string.
  std::string text(in.Size(), '\0');
  in.Read(text.data(), text.size());
  return text;
}

TEST(BufferedStream, WritesAndReadsBackAcrossBufferBoundaries) {
  ScratchDir dir;
  const std::string path = dir.File("data.bin");
  std::vector<std::uint8_t> bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  {
    // This block ends the stream's life without a Close, so its destructor has to write out the
    // pending bytes before the file is opened again below.
    BufferedStream out(path, BufferedStream::Mode::Create, 2048);
    // One call larger than the buffer, followed by single bytes that start in the middle of a
    // buffer, at 3000 - 2048 = 952.
    out.Write(bytes.data(), 3000);
    for (std::size_t i = 3000; i < bytes.size(); ++i) out.WriteByte(bytes[i]);
    EXPECT_EQ(out.Position(), bytes.size());
    EXPECT_TRUE(out.Ok());
  }
  BufferedStream in(path, BufferedStream::Mode::Read, 2048);
  EXPECT_EQ(in.Size(), bytes.size());
  std::vector<std::uint8_t> back(bytes.size());
  // The split at 5000 differs from the 3000 used for writing, so reads and writes do not line up.
  in.Read(back.data(), 5000);
  for (std::size_t i = 5000; i < back.size(); ++i) back[i] = in.ReadByte();
  EXPECT_TRUE(in.Ok());
  EXPECT_EQ(back, bytes);
}

// Byte by byte, the buffer refilled many times, after a seek back into bytes still pending
// in the buffer of a file being written, and at the end.
TEST(BufferedStream, ReadNextByteReadsWhatReadSomeReads) {
  ScratchDir dir;
  const std::string path = dir.File("bytes.bin");
  BufferedStream file(path, BufferedStream::Mode::Create, 16);
  std::string written;
  for (int i = 0; i < 100; ++i) written.push_back(static_cast<char>('a' + i % 26));
  file.WriteText(written);
  file.Seek(90);
  std::string read;
  std::uint8_t byte = 0;
  while (file.ReadNextByte(byte)) read.push_back(static_cast<char>(byte));
  EXPECT_EQ(read, written.substr(90));
  file.Seek(0);
  read.clear();
  while (file.ReadNextByte(byte)) read.push_back(static_cast<char>(byte));
  EXPECT_EQ(read, written);
  // Reaching the end is no failure for ReadNextByte: it returns false, the position stays at 100
  // and the status stays good.
  EXPECT_EQ(file.Position(), written.size());
  EXPECT_TRUE(file.Ok());
  // Byte 3 was 'd' on writing; the 'X' that replaces it has to be visible before it is flushed.
  file.Seek(3);
  file.WriteText("XY");
  file.Seek(3);
  ASSERT_TRUE(file.ReadNextByte(byte));
  EXPECT_EQ(byte, 'X') << "a byte still to be written";
}

TEST(BufferedStream, ReadingPastTheEndFailsAndTheStatusStays) {
  ScratchDir dir;
  const std::string path = dir.Write("short.bin", "abc");
  BufferedStream in(path, BufferedStream::Mode::Read, 4096);
  // The marker 'x' shows that Read clears what it could not fill: three bytes arrive and the other
  // two requested become zero.
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  in.Read(buffer, 5);
  EXPECT_EQ(in.GetStatus(), BufferedStream::kReadFailed);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0\0", 5));
  in.Seek(0);
  EXPECT_EQ(in.ReadByte(), 0) << "a failed stream reads nothing";
  EXPECT_EQ(in.GetStatus(), BufferedStream::kReadFailed);
}

TEST(BufferedStream, ReadSomeStopsAtTheEndWithoutFailing) {
  ScratchDir dir;
  BufferedStream in(dir.Write("short.bin", "abcd"), BufferedStream::Mode::Read, 2);
  char buffer[8] = {};
  // Four bytes through a buffer of two need more than one refill, and the count returned tells the
  // caller where the data ends.
  EXPECT_EQ(in.ReadSome(buffer, 8), 4u);
  EXPECT_TRUE(in.Ok());
  EXPECT_EQ(std::string(buffer), "abcd");
}

TEST(BufferedStream, OpeningAMissingFileOrAFolderFails) {
  ScratchDir dir;
  BufferedStream missing(dir.File("none"), BufferedStream::Mode::Read, 2048);
  EXPECT_EQ(missing.GetStatus(), BufferedStream::kOpenFailed);
  EXPECT_NE(missing.SystemError(), 0);
  BufferedStream folder(dir.Path().string(), BufferedStream::Mode::Read, 2048);
  EXPECT_EQ(folder.GetStatus(), BufferedStream::kOpenFailed);
}

TEST(BufferedStream, APipeIsRefusedInsteadOfBlocking) {
  ScratchDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // No process holds the other end, and a plain blocking open for reading would wait here for a
  // writer.
  BufferedStream pipe(path, BufferedStream::Mode::Read, 2048);
  EXPECT_EQ(pipe.GetStatus(), BufferedStream::kOpenFailed);
}

// Mode::CreateOrStream takes a FIFO only while a process reads it, and then writes it in order
// (a seek back, a header patch or a cut is refused with ESPIPE); once its reader has gone the
// next write fails with EPIPE, SIGPIPE being ignored. A regular file stays a file it can seek.
TEST(BufferedStream, AFifoIsWrittenAsAStreamWhileItHasAReader) {
  ScratchDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  BufferedStream unread(path, BufferedStream::Mode::CreateOrStream, 16);
  EXPECT_EQ(unread.GetStatus(), BufferedStream::kOpenFailed);
  EXPECT_EQ(unread.SystemError(), ENXIO);

  // O_NONBLOCK lets the read end open at once although there is no writer yet. The reader must
  // exist before the next stream is opened, or that would fail with ENXIO like the one above.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  BufferedStream out(path, BufferedStream::Mode::CreateOrStream, 16);
  ASSERT_TRUE(out.Ok()) << out.SystemError();
  EXPECT_TRUE(out.IsSequential());
  // Twenty bytes exceed the buffer of 16, so both a full buffer and the explicit Flush send data
  // into the pipe.
  out.WriteText("0123456789abcdefghij");
  out.Flush();
  EXPECT_TRUE(out.Ok());
  char got[32] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 20);
  EXPECT_EQ(std::string(got, 20), "0123456789abcdefghij");
  EXPECT_FALSE(out.WriteAt(0, "XY", 2));
  EXPECT_EQ(out.SystemError(), ESPIPE);

  // Opened while the reader is still there, as opening must succeed and only the later write may
  // fail.
  BufferedStream gone(path, BufferedStream::Mode::CreateOrStream, 16);
  ASSERT_TRUE(gone.Ok());
  ::close(reader);
  // By default SIGPIPE would kill the test program before EPIPE could be seen. The previous
  // handling is restored right after the flush.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  gone.WriteText("lost");
  gone.Flush();
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(gone.GetStatus(), BufferedStream::kWriteFailed);
  EXPECT_EQ(gone.SystemError(), EPIPE);

  BufferedStream file(dir.File("file"), BufferedStream::Mode::CreateOrStream, 16);
  EXPECT_FALSE(file.IsSequential());
  file.WriteText("abcd");
  EXPECT_TRUE(file.WriteAt(0, "X", 1));
  file.Close();
  EXPECT_EQ(ReadBack(dir.File("file")), "Xbcd");
}

TEST(BufferedStream, SeekBackAndOverwriteInTheMiddle) {
  ScratchDir dir;
  const std::string path = dir.File("patch.bin");
  {
    BufferedStream out(path, BufferedStream::Mode::Create, 16);
    out.WriteText("0123456789abcdefghij");
    out.Seek(4);
    out.WriteText("XY");
    out.Seek(18);
    // Offset 18 holds 'i', since 'a' stands at 10. The stream was created for writing, yet reads
    // work between its writes.
    EXPECT_EQ(out.ReadByte(), 'i');
    out.Seek(0);
    char head[6] = {};
    out.Read(head, 6);
    EXPECT_EQ(std::string(head, 6), "0123XY");
  }
  BufferedStream in(path, BufferedStream::Mode::Read, 16);
  char all[20] = {};
  in.Read(all, 20);
  EXPECT_EQ(std::string(all, 20), "0123XY6789abcdefghij");
}

TEST(BufferedStream, WriteErrorIsReported) {
  // On Linux this device opens normally and refuses each write with ENOSPC. A hundred bytes are
  // more than the buffer holds, so the error arises without a real disk being full.
  BufferedStream full("/dev/full", BufferedStream::Mode::Update, 16);
  ASSERT_TRUE(full.Ok());
  full.WriteText(std::string(100, 'a'));
  full.Flush();
  EXPECT_EQ(full.GetStatus(), BufferedStream::kWriteFailed);
  EXPECT_NE(full.SystemError(), 0);
}

// A header patched while the file grows: WriteAt lands after the pending bytes and leaves the
// position where the next bytes go; Truncate cuts the file, pending bytes included.
TEST(BufferedStream, WriteAtAndTruncateWorkBesideTheBufferedBytes) {
  ScratchDir dir;
  const std::string path = dir.File("grow.bin");
  BufferedStream out(path, BufferedStream::Mode::Create, 16);
  out.WriteText("....abcdefghijklmnopqrstuvwxyz");  // more than a buffer, some still pending
  EXPECT_TRUE(out.WriteAt(0, "HEAD", 4));
  // Four dots and 26 letters make 30; the patch at offset 0 must not move the place where "01234"
  // goes.
  EXPECT_EQ(out.Position(), 30u);
  out.WriteText("01234");
  out.Flush();
  EXPECT_EQ(ReadBack(path), "HEADabcdefghijklmnopqrstuvwxyz01234");
  out.WriteText("56");
  // The file would have 37 bytes. The cut at 33 drops the pending "56" as well as the "34" that
  // was already flushed.
  EXPECT_TRUE(out.Truncate(33));
  EXPECT_EQ(ReadBack(path), "HEADabcdefghijklmnopqrstuvwxyz012");
  EXPECT_TRUE(out.Ok());
}

// After a failed write nothing else is written, but a file can still be mended in place.
TEST(BufferedStream, WriteAtStillWritesAfterAFailure) {
  ScratchDir dir;
  const std::string path = dir.Write("mend.bin", "0123456789");
  BufferedStream out(path, BufferedStream::Mode::Update, 16);
  // This offset is one more than a signed 64-bit file offset can hold, which gives a failure that
  // leaves the file's contents alone.
  out.Seek(INT64_MAX + 1ull);
  EXPECT_EQ(out.GetStatus(), BufferedStream::kSeekFailed);
  out.WriteText("lost");
  EXPECT_TRUE(out.WriteAt(2, "ab", 2));
  EXPECT_TRUE(out.Truncate(6));
  EXPECT_EQ(out.GetStatus(), BufferedStream::kSeekFailed) << "the first failure stays";
  // "lost" has vanished, while the patch made "01ab456789" and the cut left its first six bytes.
  EXPECT_EQ(ReadBack(path), "01ab45");
}

}  // namespace
