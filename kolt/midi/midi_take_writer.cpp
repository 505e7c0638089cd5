/*
 * Encodes delivered messages as track events in memory and writes them out in one of two ways,
 * chosen at creation by whether the descriptor can seek. A seekable file gets its head at once;
 * each update then overwrites the old end of track with the new events and a fresh end, and
 * patches the track size. Otherwise the events collect until Finish writes the take in one pass.
 * Adding, updating and finishing share the pending bytes and the descriptor, which is -1 once the
 * file is closed or a write has failed.
 */
#include "kolt/midi/midi_take_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/printable_text.h"

namespace kolt {

namespace {

constexpr std::uint64_t kHeaderBytes = 14;               // "MThd", its size, six bytes
constexpr std::uint64_t kTrackStart = kHeaderBytes + 8;  // after "MTrk" and its size
constexpr std::uint64_t kTrackSizeAt = kHeaderBytes + 4;
constexpr std::uint8_t kEndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};

void AppendBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A variable-length quantity: 7 bits a byte, high bits first, every byte but the last with its
// top bit set.
void AppendQuantity(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  // Five groups of 7 bits hold any 32-bit value. The low group is stored first and written last:
  // 200 splits into 0x48 and 0x01 and comes out as 0x81 0x48.
  std::uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count-- > 1) bytes.push_back(groups[count] | 0x80);
  bytes.push_back(groups[0]);
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other status is
// taken to carry two.
int DataBytesOf(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

std::uint16_t MidiTakeWriter::DivisionFor(double sampleRate) {
  // 48000 Hz gives 24000, and so does 96000 Hz with its two samples a tick. At one sample a tick
  // the result stays within 32767, because a set top bit would mark a time-code division in a MIDI
  // file.
  return static_cast<std::uint16_t>(std::lround(sampleRate / (2.0 * SamplesPerTick(sampleRate))));
}

int MidiTakeWriter::SamplesPerTick(double sampleRate) {
  return sampleRate > kWidestOneSampleRate ? 2 : 1;
}

std::unique_ptr<MidiTakeWriter> MidiTakeWriter::Create(const std::string& path,
                                                       const std::string& name, double sampleRate,
                                                       std::string& problem) {
  // Not blocking in the open: a FIFO without a reader is refused at once instead of holding the
  // run up.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    problem = "--midi-record: " + common::QuotedName(name) +
              " cannot be created: " + std::strerror(errno);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  std::unique_ptr<MidiTakeWriter> take(new MidiTakeWriter(name, fd, sampleRate, seekable));
  const std::vector<std::uint8_t> head = take->Head();
  // The tempo event already counts as track data: the head has 29 bytes and the track starts at
  // 22, so the count begins at 7.
  take->trackBytes_ = head.size() - kTrackStart;
  if (seekable && (!take->WriteAt(0, head) || !take->Update())) {
    problem = take->Problem();
    return nullptr;
  }
  return take;
}

MidiTakeWriter::MidiTakeWriter(std::string name, int fd, double sampleRate, bool seekable)
    : name_(std::move(name)),
      fd_(fd),
      division_(DivisionFor(sampleRate)),
      samplesPerTick_(SamplesPerTick(sampleRate)),
      seekable_(seekable) {}

MidiTakeWriter::~MidiTakeWriter() {
  Finish();
}

std::vector<std::uint8_t> MidiTakeWriter::Head() const {
  std::vector<std::uint8_t> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  AppendBigEndian(head, division_, 2);
  head.insert(head.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  head.insert(head.end(), {0x00, 0xFF, 0x51, 0x03});
  AppendBigEndian(head, kTempo, 3);
  return head;
}

void MidiTakeWriter::Add(std::int64_t sample, const MidiMessage& message) {
  // A delta cannot be negative, so the tick is held at the last one at least. With two samples a
  // tick, samples 100 and 101 both fall on tick 50 and the second gets delta 0.
  const std::int64_t tick = std::max<std::int64_t>(sample / samplesPerTick_, lastTick_);
  AppendQuantity(pending_, static_cast<std::uint32_t>(tick - lastTick_));
  lastTick_ = tick;
  pending_.push_back(message.status);
  // A data byte with its top bit set would be read as a status byte.
  pending_.push_back(message.data1 & 0x7F);
  if (DataBytesOf(message.status) == 2) pending_.push_back(message.data2 & 0x7F);
}

void MidiTakeWriter::UpdateWhenDue() {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  // With nothing pending, lastUpdate_ stays as it is, so a message after a long silence is written
  // at the next call.
  if (pending_.empty() || now - lastUpdate_ < std::chrono::duration<double>(kSecondsBetweenUpdates))
    return;
  lastUpdate_ = now;
  Update();
}

bool MidiTakeWriter::Update() {
  if (fd_ < 0) return false;
  if (!seekable_) return true;  // the events wait for the end
  // The new events and the end of the track go behind the events in the file first, then the
  // track's size takes them in.
  std::vector<std::uint8_t> tail = std::move(pending_);
  pending_.clear();
  // Counted before the end of track is appended, so that the next update starts on top of that end
  // and replaces it.
  const std::uint64_t events = tail.size();
  tail.insert(tail.end(), std::begin(kEndOfTrack), std::end(kEndOfTrack));
  if (!WriteAt(kTrackStart + trackBytes_, tail)) return false;
  trackBytes_ += events;
  std::vector<std::uint8_t> size;
  // The stored size includes the four bytes of the end of track: 7 + 4 = 11 before the first
  // message.
  AppendBigEndian(size, static_cast<std::uint32_t>(trackBytes_ + sizeof kEndOfTrack), 4);
  return WriteAt(kTrackSizeAt, size);
}

bool MidiTakeWriter::Finish() {
  // A repeated call, such as the destructor's after an explicit Finish, ends here and reports
  // whether an earlier write failed.
  if (fd_ < 0) return problem_.empty();
  const bool written = seekable_ ? Update() : WriteWhole();
  // A failed write has already closed the descriptor through Fail, so it must not be closed twice.
  const int closed = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  if (!written) return false;
  if (closed != 0) return Fail("cannot be written", errno);
  return true;
}

bool MidiTakeWriter::WriteWhole() {
  std::vector<std::uint8_t> bytes = Head();
  // Update leaves trackBytes_ alone for such a file, so it still holds just the tempo event's
  // bytes.
  const std::uint64_t events = trackBytes_ + pending_.size();
  bytes.insert(bytes.end(), pending_.begin(), pending_.end());
  bytes.insert(bytes.end(), std::begin(kEndOfTrack), std::end(kEndOfTrack));
  for (int i = 0; i < 4; ++i) {
    bytes[kTrackSizeAt + i] =
        static_cast<std::uint8_t>((events + sizeof kEndOfTrack) >> (8 * (3 - i)));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that accepts no bytes counts as a full disk; otherwise the loop could spin forever.
    if (wrote <= 0) return Fail("cannot be written", wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool MidiTakeWriter::WriteAt(std::uint64_t position, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write resumes at position + done.
    const ssize_t wrote = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(position + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return Fail("cannot be written", wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool MidiTakeWriter::Fail(const std::string& what, int error) {
  // The first failure's text is kept, as later ones may only follow from it.
  if (problem_.empty()) {
    problem_ =
        "--midi-record: " + common::QuotedName(name_) + " " + what + ": " + std::strerror(error);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

}  // namespace kolt
