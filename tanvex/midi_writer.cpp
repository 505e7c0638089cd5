/*
 * Serialises time-ordered event tracks into a MIDI file through one buffered stream. WriteMidiFile
 * drives the order of calls: the header, each track, then the close, with a false result turned
 * into an exception. The running status and the last event time are kept in the writer and
 * restarted for each track, so the bytes WriteEvent produces depend on the events written before
 * it in the same track.
 */
#include "tanvex/midi_writer.h"

#include "common/byte_order.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

constexpr std::int64_t kLargestVarLen = (1 << 28) - 1;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;

}  // namespace

MidiWriter::MidiWriter(const std::string& path)
    : stream_(path, common::BufferedStream::Mode::Create, 4096) {}

void MidiWriter::WriteBigEndian(std::uint32_t value, int bytes) {
  std::uint8_t buffer[4];
  common::StoreBigEndian(buffer, value, bytes);
  stream_.Write(buffer, static_cast<std::size_t>(bytes));
}

void MidiWriter::WriteChunkHeader(const char (&type)[5], std::uint32_t length) {
  stream_.Write(type, 4);
  WriteBigEndian(length, 4);
}

void MidiWriter::WriteHeader(int trackCount) {
  WriteChunkHeader("MThd", 6);
  WriteBigEndian(1, 2);
  WriteBigEndian(static_cast<std::uint32_t>(trackCount), 2);
  WriteBigEndian(kDivision, 2);
}

bool MidiWriter::WriteTrack(const EventTrack& track) {
  WriteChunkHeader("MTrk", 0);
  if (!stream_.Ok()) return false;
  const std::uint64_t start = stream_.Position();
  // No channel status byte is 0, so the first channel event of the track writes its status in
  // full.
  runningStatus_ = 0;
  lastTime_ = 0;
  for (const TrackEvent& event : track) {
    if (!WriteEvent(event)) return false;
  }
  WriteVarLen(0);
  stream_.WriteByte(kMetaEvent);
  stream_.WriteByte(kMetaEndOfTrack);
  WriteVarLen(0);
  const std::uint64_t end = stream_.Position();
  // The chunk length is known only now, and its four bytes lie just before start. For the first
  // track, after the 14-byte file header, start is 22 and the length goes to offset 18.
  stream_.Seek(start - 4);
  WriteBigEndian(static_cast<std::uint32_t>(end - start), 4);
  stream_.Seek(end);
  return stream_.Ok();
}

bool MidiWriter::WriteEvent(const TrackEvent& event) {
  // An event earlier than the one before it gives a negative delta, which WriteVarLen refuses, so
  // an unsorted track fails here.
  if (!WriteVarLen(static_cast<std::int64_t>(event.time) - lastTime_)) return false;
  lastTime_ = event.time;
  if (event.status == kMetaEvent) {
    // A meta event ends running status in a Standard MIDI File.
    stream_.WriteByte(kMetaEvent);
    runningStatus_ = 0;
    stream_.WriteByte(event.channel);
    if (event.channel == kMetaTempo) {
      WriteVarLen(3);
      WriteBigEndian(event.data & 0xFFFFFF, 3);
    } else {
      WriteVarLen(static_cast<std::int64_t>(event.text.size()));
      stream_.WriteText(event.text);
    }
    return stream_.Ok();
  }
  const std::uint8_t status =
      static_cast<std::uint8_t>((event.status & 0xF0) | (event.channel & 0x0F));
  if (status != runningStatus_) {
    stream_.WriteByte(status);
    runningStatus_ = status;
  }
  const std::uint8_t first = event.data & 0x7F;
  const std::uint8_t second = (event.data >> 8) & 0x7F;
  if (status < 0xC0) {
    stream_.WriteByte(first);
    stream_.WriteByte(second);
  } else if (status < 0xE0) {
    stream_.WriteByte(first);
  } else {
    stream_.WriteByte(first);
    // A pitch bend is one 14-bit value split into 7-bit halves, low half first: 0x2000 is written
    // as 0x00 0x40.
    stream_.WriteByte((event.data >> 7) & 0x7F);
  }
  return stream_.Ok();
}

bool MidiWriter::WriteVarLen(std::int64_t value) {
  if (value < 0 || value > kLargestVarLen) return false;
  std::uint8_t bytes[4];
  int count = 0;
  // Collects 7-bit groups from the lowest up and writes them in reverse, with the top bit set on
  // all but the last: 200 becomes 0x81 0x48. The range check above keeps the count within the
  // four-byte buffer.
  do {
    bytes[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value > 0);
  while (count > 1) stream_.WriteByte(bytes[--count] | 0x80);
  stream_.WriteByte(bytes[0]);
  return stream_.Ok();
}

bool MidiWriter::Close() {
  stream_.Close();
  return stream_.Ok();
}

void WriteMidiFile(const std::string& path, const std::vector<EventTrack>& tracks) {
  MidiWriter writer(path);
  writer.WriteHeader(static_cast<int>(tracks.size()));
  for (const EventTrack& track : tracks) {
    if (!writer.WriteTrack(track)) throw TanvexError("Error writing MIDI file.");
  }
  if (!writer.Close()) throw TanvexError("Error writing MIDI file.");
}

}  // namespace tanvex
