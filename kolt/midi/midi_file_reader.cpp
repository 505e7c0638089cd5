#include "kolt/midi/midi_file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "common/byte_order.h"
#include "common/printable_text.h"
#include "kolt/audio/chunk_stream.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"

namespace kolt {

std::uint32_t MidiEvents::AddBlock(std::string bytes) {
  if (bytes.empty()) return 0;
  blocks_.push_back(std::move(bytes));
  return static_cast<std::uint32_t>(blocks_.size());
}

std::string_view MidiEvents::Block(const MidiEvent& event) const {
  const bool hasBlock = event.StatusByte == kSystemExclusiveStatus ||
                        (event.StatusByte == kMetaStatus && event.Channel != kMetaTempo);
  if (!hasBlock || event.Payload == 0 || event.Payload > blocks_.size()) return {};
  return blocks_[event.Payload - 1];
}

MidiUsage ComputeMidiUsage(const MidiEvents& events) {
  MidiUsage usage;
  usage.ProgramsUsed.set(0);
  for (const MidiEvent& event : events) {
    switch (event.Kind()) {
      case 0x90:
        usage.NotesUsed.set(event.FirstData());
        break;
      case 0xC0:
        usage.ProgramsUsed.set(event.FirstData());
        break;
      default:
        break;
    }
    if (event.Kind() != 0xF0) usage.ChannelsUsed |= static_cast<std::uint16_t>(1u << event.Channel);
  }
  return usage;
}

namespace {

constexpr std::size_t kStreamBufferSize = 4096;
constexpr std::uint32_t kLongestMetaEvent = 32767;
constexpr std::uint32_t kTempoLength = 3;
constexpr std::uint8_t kEndOfSystemExclusive = 0xF7;
constexpr std::uint8_t kNoPendingByte = 0xFF;
constexpr std::uint8_t kLargestDataByte = 0x7F;

enum class TrackEnd { EndOfTrack, ChunkEnd, Unreadable };

// Reads the events of track chunks. The running status lives as long as the reader, so it is
// kept across meta events and from one track to the next; the running time starts at 0 with
// every track.
class TrackReader {
 public:
  TrackReader(common::BufferedStream& stream, MidiEvents& events)
      : stream_(stream), events_(events) {}

  // Appends the events from the current position up to the file position `end` (exclusive) to
  // the event list, until an end-of-track event or `end`. Events before one that cannot be
  // read stay in the list.
  TrackEnd ReadTrack(std::uint64_t end) {
    end_ = end;
    runningTime_ = 0;
    for (;;) {
      if (stream_.Position() >= end_) {
        return stream_.Ok() ? TrackEnd::ChunkEnd : TrackEnd::Unreadable;
      }
      MidiEvent event;
      std::string block;
      if (!ReadEvent(event, block)) return TrackEnd::Unreadable;
      if (event.IsMeta(kMetaEndOfTrack)) return TrackEnd::EndOfTrack;
      if (!block.empty()) event.Payload = events_.AddBlock(std::move(block));
      Append(event);
    }
  }

 private:
  bool ReadByte(std::uint8_t& value) {
    if (stream_.Position() >= end_) return false;
    value = stream_.ReadByte();
    return stream_.Ok();
  }

  // A data byte of a message: the pending byte of running status first, then the stream. A
  // value above 127 is taken as 127, so every data value stays inside the tables indexed by it.
  bool ReadDataByte(std::uint8_t& value) {
    if (pendingByte_ != kNoPendingByte) {
      value = pendingByte_;
      pendingByte_ = kNoPendingByte;
      return true;
    }
    if (!ReadByte(value)) return false;
    value = std::min(value, kLargestDataByte);
    return true;
  }

  // A variable-length quantity of at most four bytes, 7 bits each, high bits first.
  bool ReadQuantity(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t byte = 0;
      if (!ReadByte(byte)) return false;
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return true;
  }

  bool ReadBlock(std::uint32_t length, std::string& block) {
    if (end_ - stream_.Position() < length) return false;
    block.assign(length, '\0');
    stream_.Read(block.data(), length);
    return stream_.Ok();
  }

  bool ReadEvent(MidiEvent& event, std::string& block) {
    std::uint32_t delta = 0;
    if (!ReadQuantity(delta)) return false;
    runningTime_ += delta;
    if (runningTime_ > std::numeric_limits<std::int32_t>::max()) return false;
    event.Time = static_cast<std::int32_t>(runningTime_);

    std::uint8_t status = 0;
    if (!ReadByte(status)) return false;
    pendingByte_ = kNoPendingByte;
    if (status < 0x80) {
      pendingByte_ = status;
      status = runningStatus_;
    } else if (status != kMetaStatus) {
      runningStatus_ = status;
    }
    event.Channel = status & 0x0F;
    event.StatusByte = status;
    return ReadData(event, block);
  }

  bool ReadData(MidiEvent& event, std::string& block) {
    switch (event.StatusByte < 0xF0 ? event.Kind() : event.StatusByte) {
      case 0x80:
      case 0x90:
      case 0xA0:
      case 0xB0:
      case 0xF2:
        return ReadTwoDataBytes(event, false);
      case 0xC0:
      case 0xD0:
      case 0xF3:
        return ReadOneDataByte(event);
      case 0xE0:
        return ReadTwoDataBytes(event, true);
      case kSystemExclusiveStatus:
        return ReadSystemExclusive(block);
      case kMetaStatus:
        return ReadMeta(event, block);
      case 0xF4:
      case 0xF5:
      case 0xF6:
      case 0xF7:
      case 0xF8:
      case 0xF9:
      case 0xFA:
      case 0xFB:
      case 0xFC:
      case 0xFD:
      case 0xFE:
        return true;
      default:  // 0xF1, or running status before any status byte
        return false;
    }
  }

  bool ReadOneDataByte(MidiEvent& event) {
    std::uint8_t first = 0;
    if (!ReadDataByte(first)) return false;
    event.Payload = first;
    return true;
  }

  bool ReadTwoDataBytes(MidiEvent& event, bool combineAsBend) {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    if (!ReadDataByte(first) || !ReadDataByte(second)) return false;
    event.Payload = combineAsBend ? second * 128u + first : first | (second << 8u);
    return true;
  }

  // The bytes up to the next 0xF7 become the block; the 0xF7 is consumed.
  bool ReadSystemExclusive(std::string& block) {
    if (pendingByte_ != kNoPendingByte) {
      block.push_back(static_cast<char>(pendingByte_));
      pendingByte_ = kNoPendingByte;
    }
    for (;;) {
      std::uint8_t byte = 0;
      if (!ReadByte(byte)) return false;
      if (byte == kEndOfSystemExclusive) return true;
      block.push_back(static_cast<char>(byte));
    }
  }

  bool ReadMeta(MidiEvent& event, std::string& block) {
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    if (!ReadByte(type) || !ReadQuantity(length)) return false;
    event.Channel = type;
    if (type == kMetaTempo) {
      std::uint8_t bytes[kTempoLength] = {};
      if (length != kTempoLength) return false;
      for (std::uint8_t& byte : bytes) {
        if (!ReadByte(byte)) return false;
      }
      event.Payload = (bytes[0] << 16u) | (bytes[1] << 8u) | bytes[2];
      return true;
    }
    if (length > kLongestMetaEvent) return false;
    return ReadBlock(length, block);
  }

  // The list grows geometrically while it is filled; LoadMidiFile trims it to its count.
  void Append(const MidiEvent& event) {
    if (events_.Count() == events_.Capacity()) {
      events_.SetCapacity(std::max(MidiEvents::kGrowthStep, 2 * events_.Capacity()));
    }
    events_.Append(event);
  }

  common::BufferedStream& stream_;
  MidiEvents& events_;
  std::uint8_t runningStatus_ = 0;
  std::uint8_t pendingByte_ = kNoPendingByte;
  std::int64_t runningTime_ = 0;
  std::uint64_t end_ = 0;
};

enum class ChunkFound {
  Whole,     // the chunk fits in the file
  CutShort,  // its declared size reaches past the end of the file
  None,      // the end of the file, a read failure, or a broken chunk of another identifier
};

// Reads chunk headers from the current position and skips chunks of other identifiers until
// one is `wanted`.
ChunkFound FindNextChunk(ChunkStream& stream, const char (&wanted)[5], ChunkHeader& header) {
  for (;;) {
    header = ChunkHeader();
    const std::uint64_t start = stream.Stream().Position();
    const bool fits = stream.ReadChunkHeader(header);
    const bool headerRead = stream.Ok() && stream.Stream().Position() == start + 8;
    if (!headerRead) return ChunkFound::None;
    if (!fits) return header.Is(wanted) ? ChunkFound::CutShort : ChunkFound::None;
    if (header.Is(wanted)) return ChunkFound::Whole;
    if (!stream.SkipChunk(header)) return ChunkFound::None;
  }
}

constexpr std::uint32_t kHeaderFieldBytes = 6;

enum class HeaderFound { Read, Missing, Unreadable };

// Reads the first "MThd" chunk; at most 6 bytes of it count, and a shorter chunk leaves the
// fields it lacks at 0. `chunkSize` is the size the chunk declares.
HeaderFound ReadHeader(ChunkStream& stream, MidiHeader& header, std::uint32_t& chunkSize) {
  ChunkHeader chunk;
  const ChunkFound found = FindNextChunk(stream, "MThd", chunk);
  chunkSize = chunk.size;
  // A file that ends inside the 8 bytes of an "MThd" chunk header is a header cut short.
  if (found == ChunkFound::None)
    return chunk.Is("MThd") ? HeaderFound::Unreadable : HeaderFound::Missing;
  if (found == ChunkFound::CutShort) return HeaderFound::Unreadable;
  std::uint8_t fields[kHeaderFieldBytes] = {};
  if (!stream.ReadChunkData(sizeof fields, fields, chunk) || !stream.Ok()) {
    return HeaderFound::Unreadable;
  }
  header.FileFormat = common::LoadBigEndian16(fields);
  header.TrackCount = common::LoadBigEndian16(fields + 2);
  header.Division = common::LoadBigEndian16(fields + 4);
  return HeaderFound::Read;
}

// The line before compile error 2 that says why a file that opened cannot be used, or empty
// when the header is usable.
std::string HeaderProblem(const std::string& fileName, std::uint64_t fileSize, HeaderFound found,
                          std::uint32_t chunkSize, const MidiHeader& header) {
  const std::string name = common::QuotedName(fileName);
  switch (found) {
    case HeaderFound::Missing:
      return name + (fileSize == 0 ? " is empty, not a MIDI file"
                                   : " is not a MIDI file (no MThd header)");
    case HeaderFound::Unreadable:
      return name + " is a MIDI file cut short inside its MThd header";
    case HeaderFound::Read:
      break;
  }
  if (header.Division != 0) return {};
  if (chunkSize < kHeaderFieldBytes) {
    return name + " has an MThd header of " + std::to_string(chunkSize) +
           " bytes, too short to give a division (it takes 6)";
  }
  return name + " has no usable division: its MThd header gives 0 ticks per quarter note";
}

void WarnTrackCutShort(Console& console, const std::string& fileName, int track) {
  console.ReportWarning("track " + std::to_string(track) + " of midi file " +
                        common::QuotedName(fileName) +
                        " cannot be read to its end; its later events are dropped");
}

void WarnTracksMissing(Console& console, const std::string& fileName, int found, int announced) {
  console.ReportWarning("midi file " + common::QuotedName(fileName) + " holds " +
                        std::to_string(found) + " of the " + std::to_string(announced) +
                        " tracks its header announces");
}

// Reads the announced tracks one after the other into `events`, in file order. Each track
// after the first starts at the end of the previous chunk as its header declares.
void ReadTracks(ChunkStream& stream, Console& console, const std::string& fileName, int trackCount,
                MidiEvents& events) {
  TrackReader reader(stream.Stream(), events);
  for (int track = 1; track <= trackCount; ++track) {
    ChunkHeader chunk;
    const ChunkFound found = FindNextChunk(stream, "MTrk", chunk);
    if (found == ChunkFound::None) {
      WarnTracksMissing(console, fileName, track - 1, trackCount);
      return;
    }
    if (found == ChunkFound::CutShort) {
      // What the file holds of the chunk is read; it is whole only when its end-of-track
      // event is there.
      if (reader.ReadTrack(stream.Stream().Size()) != TrackEnd::EndOfTrack) {
        WarnTrackCutShort(console, fileName, track);
      }
      if (track < trackCount) WarnTracksMissing(console, fileName, track, trackCount);
      return;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(chunk.dataPos) + chunk.size;
    if (reader.ReadTrack(end) == TrackEnd::Unreadable) WarnTrackCutShort(console, fileName, track);
    if (!stream.SkipChunk(chunk)) {
      if (track < trackCount) WarnTracksMissing(console, fileName, track, trackCount);
      return;
    }
  }
}

}  // namespace

MidiFile LoadMidiFile(const std::string& fileName) {
  return LoadMidiFile(fileName, StandardConsole());
}

MidiFile LoadMidiFile(const std::string& fileName, Console& console) {
  ChunkStream stream(fileName, kStreamBufferSize, true);
  if (!stream.Ok()) {
    // A file that is not there is the message alone; one that is there says why it failed.
    const int error = stream.Stream().SystemError();
    if (error != 0 && error != ENOENT) {
      console.ReportError(common::QuotedName(fileName) +
                          " cannot be read: " + std::strerror(error));
    }
    CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(fileName));
  }
  console.WriteLine("Reading midi file " + common::PrintableText(fileName));

  MidiFile file;
  file.Events = std::make_unique<MidiEvents>();
  std::uint32_t headerSize = 0;
  const HeaderFound header = ReadHeader(stream, file.Header, headerSize);
  // A file without a header chunk is no MIDI file, and one whose header gives no usable division
  // cannot be timed: both name the file as one that cannot be used, saying why on the line
  // before.
  const std::string problem =
      HeaderProblem(fileName, stream.Stream().Size(), header, headerSize, file.Header);
  if (!problem.empty()) {
    console.ReportError(problem);
    CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(fileName));
  }
  ReadTracks(stream, console, fileName, file.Header.TrackCount, *file.Events);
  stream.Stream().Close();

  MidiEvents& events = *file.Events;
  events.SetCapacity(events.Count());
  // The tracks lie one after the other and each is in time order, so a stable sort by time is
  // the merge that takes, among equal times, the event of the track read first.
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.Time < b.Time; });
  file.Usage = ComputeMidiUsage(events);
  return file;
}

}  // namespace kolt
