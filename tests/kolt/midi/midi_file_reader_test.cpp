/*
 * Writes small MIDI files byte by byte into a scratch folder, loads them with kolt::LoadMidiFile
 * and checks the merged events, the header, the usage summary and the text sent to standard output
 * and standard error. Loads that should succeed go through LoadFile or LoadBytes, loads that
 * should fail through LoadFailure; these capture both streams around the call. Event lists are
 * compared as text: the Describe overloads turn loaded events and expected ones into the same
 * notation, so a mismatch can be read directly. Four tables drive parameterized tests, from
 * readable tracks through tracks with a bad event and damaged files to files that cannot be used
 * at all.
 */
#include "kolt/midi/midi_file_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "kolt/base/compile_error.h"
#include "midi_bytes.h"
#include "scratch_dir.h"

namespace {

using kolt::MidiEvent;
using kolt::MidiEvents;
using kolt::MidiFile;
using midi_testing::Bytes;
using midi_testing::Chunk;
using midi_testing::HeaderChunk;
using midi_testing::kEndOfTrack;
using midi_testing::TrackChunk;
using testing_support::ScratchDir;

// What one load wrote besides the file it read.
struct Loaded {
  MidiFile file;
  std::string out;
  // Warnings land here and the progress line in out, so an empty err means that the load found
  // nothing to complain about.
  std::string err;
};

// GoogleTest allows one capturer per stream at a time, so both captures must be ended on the way
// out, also when the load throws. The handler throws away what was captured and passes the
// exception on; without it the next capture in this process would abort.
Loaded LoadFile(const std::string& path) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Loaded loaded;
  try {
    loaded.file = kolt::LoadMidiFile(path);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  loaded.out = testing::internal::GetCapturedStdout();
  loaded.err = testing::internal::GetCapturedStderr();
  return loaded;
}

// For tests that do not need the path. Those whose expected text contains it write the file
// themselves and call LoadFile.
Loaded LoadBytes(const ScratchDir& dir, const std::string& bytes) {
  return LoadFile(dir.Write("test.mid", bytes));
}

// The payload of a message with two data bytes: the first in bits 0 to 7, the second in bits 8 to
// 15. Pair(60, 64) is 60 + 64 * 256 = 16444.
std::uint32_t Pair(int first, int second) {
  return static_cast<std::uint32_t>(first | (second << 8));
}

// System exclusive events and meta events carry a data block. Tempo, meta type 0x51, is the
// exception: its value is in the payload. For a meta event the channel argument holds the meta
// type, which is why it is compared with 0x51 here.
bool HasBlock(int status, int channel) {
  return status == 0xF0 || (status == 0xFF && channel != 0x51);
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  // The loop variable is unsigned so that a byte such as 0xF7 gives "f7". As a signed char it
  // would be widened to a negative int and print as ffff..., cut off by the small buffer.
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// One event as "time:status/channel:payload", the payload shown as the hex of its data block
// where the event has one.
std::string Describe(std::int32_t time, int status, int channel, std::uint32_t payload,
                     const std::string& block) {
  char text[64];
  std::snprintf(text, sizeof text, "%d:%02x/%d:", time, status, channel);
  // Where there is a block, the payload is left out of the text and so is never compared; the 0 in
  // such expected rows is only a filler. A text event "hi" at tick 16 becomes "16:ff/1:[6869]", a
  // note-on of 60 with velocity 64 at tick 0 becomes "0:90/0:16444".
  return text + (HasBlock(status, channel) ? "[" + Hex(block) + "]" : std::to_string(payload));
}

// Each event ends in a space, exactly as in the overload for expected events. The two must stay
// alike, since the tests compare their results as whole strings.
std::string Describe(const MidiEvents& events) {
  std::string text;
  for (const MidiEvent& event : events) {
    text += Describe(event.Time, event.StatusByte, event.Channel, event.Payload,
                     std::string(events.Block(event))) +
            " ";
  }
  return text;
}

// One row of an expected event list. For status 0xFF the channel is the meta type, and for system
// common messages it is the low four bits of the status, so 0xF2 has channel 2.
struct Expected {
  std::int32_t time;
  int status;
  int channel;
  std::uint32_t payload;
  std::string block;
};

std::string Describe(const std::vector<Expected>& events) {
  std::string text;
  for (const Expected& e : events) {
    text += Describe(e.time, e.status, e.channel, e.payload, e.block) + " ";
  }
  return text;
}

// A format 0 file with one track and 96 ticks per quarter note. The caller adds the end-of-track
// event, so that a case can also leave it out.
std::string OneTrackFile(const std::string& events) {
  return HeaderChunk(0, 1, 96) + TrackChunk(events);
}

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits only.
struct TrackCase {
  const char* name;
  std::string events;
  std::vector<Expected> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const TrackCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadsTrackEvents : public testing::TestWithParam<TrackCase> {};

TEST_P(ReadsTrackEvents, AsTheFileHoldsThem) {
  ScratchDir dir;
  const Loaded loaded = LoadBytes(dir, OneTrackFile(GetParam().events));
  // An empty error stream is part of each case: a clamped data byte or a track without an
  // end-of-track event must not cause a warning.
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(Describe(*loaded.file.Events), Describe(GetParam().expected));
}

const std::string kHi = "hi";

// Times add up from variable-length quantities of seven bits per byte: 0x81 0x00 is 128, so the
// second note of VariableLengthTimes is at 127 + 128 = 255, and 0x81 0x80 0x80 0x00 adds 2097152
// to give 2097407. A fourth byte ends a quantity even with its top bit set. Pitch bends are one
// 14-bit number, low part first: 0x00 0x40 is 64 * 128 = 8192. System exclusive data runs up to
// 0xF7, which is dropped, while the byte right after 0xF0 stays in the block. End-of-track events
// are not in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsTrackEvents,
    testing::Values(
        TrackCase{"RunningStatus",
                  Bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40}) + kEndOfTrack,
                  {{0, 0x90, 0, Pair(60, 64), ""}, {0, 0x90, 0, Pair(62, 64), ""}}},
        TrackCase{
            "MetaEventKeepsRunningStatus",
            Bytes({0x00, 0x91, 0x3C, 0x40, 0x10, 0xFF, 0x01, 0x02, 'h', 'i', 0x05, 0x3E, 0x00}) +
                kEndOfTrack,
            {{0, 0x91, 1, Pair(60, 64), ""},
             {16, 0xFF, 0x01, 0, kHi},
             {21, 0x91, 1, Pair(62, 0), ""}}},
        TrackCase{"Tempo",
                  Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + kEndOfTrack,
                  {{0, 0xFF, 0x51, 500000, ""}}},
        TrackCase{"PitchBends",
                  Bytes({0x00, 0xE0, 0x00, 0x40, 0x00, 0xE3, 0x7F, 0x7F, 0x00, 0xE0, 0x01, 0x00}) +
                      kEndOfTrack,
                  {{0, 0xE0, 0, 8192, ""}, {0, 0xE3, 3, 16383, ""}, {0, 0xE0, 0, 1, ""}}},
        TrackCase{"OneAndTwoDataByteMessages",
                  Bytes({0x00, 0xC5, 0x07, 0x00, 0xD5, 0x30, 0x00, 0xA5, 0x3C, 0x10, 0x00, 0xB2,
                         0x07, 0x64, 0x00, 0x8F, 0x3C, 0x00}) +
                      kEndOfTrack,
                  {{0, 0xC5, 5, 7, ""},
                   {0, 0xD5, 5, 0x30, ""},
                   {0, 0xA5, 5, Pair(0x3C, 0x10), ""},
                   {0, 0xB2, 2, Pair(7, 100), ""},
                   {0, 0x8F, 15, Pair(60, 0), ""}}},
        TrackCase{"VariableLengthTimes",
                  Bytes({0x7F, 0x90, 0x3C, 0x40, 0x81, 0x00, 0x3C, 0x00, 0x81, 0x80, 0x80, 0x00,
                         0x3C, 0x40}) +
                      kEndOfTrack,
                  {{127, 0x90, 0, Pair(60, 64), ""},
                   {255, 0x90, 0, Pair(60, 0), ""},
                   {2097407, 0x90, 0, Pair(60, 64), ""}}},
        TrackCase{"FourthQuantityByteEndsTheQuantity",
                  Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0x3C, 0x40}) + kEndOfTrack,
                  {{268435455, 0x90, 0, Pair(60, 64), ""}}},
        TrackCase{
            "SystemExclusive",
            Bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0xF7}) + kEndOfTrack,
            {{0, 0xF0, 0, 0, Bytes({0x05, 0x7E, 0x7F, 0x09, 0x01})}, {0, 0xF0, 0, 0, ""}}},
        TrackCase{"SystemCommonMessages",
                  Bytes({0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00, 0xF6}) + kEndOfTrack,
                  {{0, 0xF2, 2, Pair(1, 2), ""}, {0, 0xF3, 3, 5, ""}, {0, 0xF6, 6, 0, ""}}},
        TrackCase{"DataBytesAbove127AreTakenAs127",
                  Bytes({0x00, 0x90, 0x3C, 0xCC, 0x00, 0xE0, 0xFF, 0x80}) + kEndOfTrack,
                  {{0, 0x90, 0, Pair(60, 127), ""}, {0, 0xE0, 0, 16383, ""}}},
        TrackCase{"MetaBlocksAndEmptyMetaEvents",
                  Bytes({0x00, 0xFF, 0x05, 0x00, 0x00, 0xFF, 0x7F, 0x01, 0x2A}) + kEndOfTrack,
                  {{0, 0xFF, 0x05, 0, ""}, {0, 0xFF, 0x7F, 0, "*"}}},
        TrackCase{
            "EndOfTrackEndsTheTrackInsideItsChunk",
            Bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x01, 0x00, 0x00, 0x90, 0x3E, 0x40}),
            {{0, 0x90, 0, Pair(60, 64), ""}}},
        TrackCase{"TrackWithoutEndOfTrackEndsWithItsChunk",
                  Bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}),
                  {{0, 0x90, 0, Pair(60, 64), ""}, {96, 0x80, 0, Pair(60, 0), ""}}}),
    [](const testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// Division 0xE728 has its top bit set, so this also checks that the header field keeps it as 59176
// and not as a negative 16-bit number.
TEST(LoadMidiFile, ReportsTheFileOnStandardOutputAndReadsTheHeader) {
  ScratchDir dir;
  const std::string path = dir.Write(
      "two.mid", HeaderChunk(1, 2, 0xE728) + TrackChunk(kEndOfTrack) + TrackChunk(kEndOfTrack));
  const Loaded loaded = LoadFile(path);
  EXPECT_EQ(loaded.out, "Reading midi file " + path + "\n");
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.file.Header.FileFormat, 1);
  EXPECT_EQ(loaded.file.Header.TrackCount, 2);
  EXPECT_EQ(loaded.file.Header.Division, 0xE728) << "a time-code division is a tick count";
}

// Program 0 counts as used before any event is read, so a file without program changes still names
// one program. With no tracks announced, finding none is no reason for a warning.
TEST(LoadMidiFile, HeaderWithoutTracksGivesAnEmptyListAndProgramZero) {
  ScratchDir dir;
  const Loaded loaded = LoadBytes(dir, HeaderChunk(0, 0, 96));
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(loaded.file.Events->Count(), 0u);
  EXPECT_EQ(loaded.file.Usage.ProgramsUsed.count(), 1u);
  EXPECT_TRUE(loaded.file.Usage.ProgramsUsed.test(0));
  EXPECT_TRUE(loaded.file.Usage.NotesUsed.none());
  EXPECT_EQ(loaded.file.Usage.ChannelsUsed, 0);
}

// The deltas put track 1 at ticks 0, 10, 10 and 30, track 2 at 0, 10 and 20, and track 3 at 5 and
// 30. At tick 10 both events of track 1 come before the one of track 2: ties go to the earlier
// track, and within a track the order of the file stays.
TEST(LoadMidiFile, MergesTracksByTimeAndKeepsTrackOrderOnEqualTimes) {
  ScratchDir dir;
  // Each event's note names it: tens digit = track, units = its place in the track.
  const std::string first =
      Bytes({0x00, 0x90, 11, 1, 0x0A, 0x90, 12, 1, 0x00, 0x90, 13, 1, 0x14, 0x90, 14, 1}) +
      kEndOfTrack;
  const std::string second =
      Bytes({0x00, 0x91, 21, 1, 0x0A, 0x91, 22, 1, 0x0A, 0x91, 23, 1}) + kEndOfTrack;
  const std::string third = Bytes({0x05, 0x92, 31, 1, 0x19, 0x92, 32, 1}) + kEndOfTrack;
  const Loaded loaded = LoadBytes(
      dir, HeaderChunk(1, 3, 96) + TrackChunk(first) + TrackChunk(second) + TrackChunk(third));
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(Describe(*loaded.file.Events), Describe({{0, 0x90, 0, Pair(11, 1), ""},
                                                     {0, 0x91, 1, Pair(21, 1), ""},
                                                     {5, 0x92, 2, Pair(31, 1), ""},
                                                     {10, 0x90, 0, Pair(12, 1), ""},
                                                     {10, 0x90, 0, Pair(13, 1), ""},
                                                     {10, 0x91, 1, Pair(22, 1), ""},
                                                     {20, 0x91, 1, Pair(23, 1), ""},
                                                     {30, 0x90, 0, Pair(14, 1), ""},
                                                     {30, 0x92, 2, Pair(32, 1), ""}}));
}

// The second track starts with a data byte, 0x3E, and takes its status 0x92 from the last message
// of the first track. Only a file with no earlier status at all makes such a start unreadable, as
// the case RunningStatusBeforeAnyStatusByte shows.
TEST(LoadMidiFile, RunningStatusCarriesIntoTheNextTrack) {
  ScratchDir dir;
  const Loaded loaded = LoadBytes(
      dir, HeaderChunk(1, 2, 96) + TrackChunk(Bytes({0x00, 0x92, 0x3C, 0x40}) + kEndOfTrack) +
               TrackChunk(Bytes({0x01, 0x3E, 0x40}) + kEndOfTrack));
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(Describe(*loaded.file.Events),
            Describe({{0, 0x92, 2, Pair(60, 64), ""}, {1, 0x92, 2, Pair(62, 64), ""}}));
}

TEST(LoadMidiFile, ComputesTheUsageFromChannelMessagesOnly) {
  ScratchDir dir;
  const Loaded loaded =
      LoadBytes(dir, OneTrackFile(Bytes({0x00, 0xC5, 0x07,        // program 7 on channel 5
                                         0x00, 0x90, 0x3C, 0x00,  // note on 60, velocity 0
                                         0x00, 0x93, 0x3D, 0x40,  // note on 61 on channel 3
                                         0x00, 0x84, 0x3E, 0x00,  // note off 62 on channel 4
                                         0x00, 0xA6, 0x3F, 0x10,  // key pressure 63 on channel 6
                                         0x00, 0xFF, 0x01, 0x00,  // meta type 1 is no channel 1
                                         0x00, 0xF2, 0x00, 0x00,  // nor is system common 0xF2 one
                                         0x00, 0xF0, 0xF7}) +
                                  kEndOfTrack));
  // Note-ons alone mark notes, so 62 from the note-off and 63 from the key pressure are missing
  // from NotesUsed although their channels count. Program 0 is there without a program change,
  // next to the 7 that the file selects.
  const kolt::MidiUsage& usage = loaded.file.Usage;
  EXPECT_EQ(usage.ProgramsUsed.count(), 2u);
  EXPECT_TRUE(usage.ProgramsUsed.test(0));
  EXPECT_TRUE(usage.ProgramsUsed.test(7));
  EXPECT_EQ(usage.NotesUsed.count(), 2u);
  EXPECT_TRUE(usage.NotesUsed.test(60)) << "a note-on of velocity 0 counts";
  EXPECT_TRUE(usage.NotesUsed.test(61));
  // Bits 0, 3, 4, 5 and 6 give 121. Bit 1 would mean that the meta type was taken for a channel,
  // bit 2 that the low half of 0xF2 was.
  EXPECT_EQ(usage.ChannelsUsed, (1 << 0) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 6));
}

// The length bytes 0x81 0xFF 0x7F mean 16384 + 127 * 128 + 127 = 32767. One byte more is refused,
// which the case MetaEventLongerThanAllowed covers with 0x82 0x80 0x00 = 32768.
TEST(LoadMidiFile, KeepsMetaBlocksUpToTheLongestAllowed) {
  ScratchDir dir;
  const std::string text(32767, 'x');
  const Loaded loaded = LoadBytes(
      dir, OneTrackFile(Bytes({0x00, 0xFF, 0x01, 0x81, 0xFF, 0x7F}) + text + kEndOfTrack));
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  ASSERT_EQ(loaded.file.Events->Count(), 1u);
  EXPECT_EQ(loaded.file.Events->Block(loaded.file.Events->At(0)), text);
}

// The 80000 events in total are more than a 16-bit count or index can hold, and each track alone
// stays below that limit, so the merged list is what is tested.
TEST(LoadMidiFile, ReadsMoreThan65535EventsInMergedOrder) {
  ScratchDir dir;
  // Track 1 plays at even ticks, track 2 at odd ticks.
  constexpr int kPerTrack = 40000;
  std::string even = Bytes({0x00, 0x90, 0x3C, 0x40});
  std::string odd = Bytes({0x01, 0x91, 0x3C, 0x40});
  // Only the first note of each track has a status byte; the rest rely on running status and a
  // delta of 2. Event i of the merged list therefore falls at tick i, on channel 0 for even and
  // channel 1 for odd i.
  for (int i = 1; i < kPerTrack; ++i) {
    even += Bytes({0x02, 0x3C, 0x40});
    odd += Bytes({0x02, 0x3C, 0x40});
  }
  const Loaded loaded = LoadBytes(
      dir, HeaderChunk(1, 2, 96) + TrackChunk(even + kEndOfTrack) + TrackChunk(odd + kEndOfTrack));
  ASSERT_TRUE(loaded.file.Events);
  const MidiEvents& events = *loaded.file.Events;
  ASSERT_EQ(events.Count(), 2u * kPerTrack);
  // Misplaced events are counted instead of checked one by one, so a broken merge gives one
  // failure and not tens of thousands.
  int misplaced = 0;
  for (std::size_t i = 0; i < events.Count(); ++i) {
    if (events.At(i).Time != static_cast<std::int32_t>(i) || events.At(i).Channel != i % 2) {
      ++misplaced;
    }
  }
  EXPECT_EQ(misplaced, 0);
}

// The header chunk is 9 bytes long and its last three are skipped. Chunks of 9 and 5 bytes also
// show that no padding follows an odd size: the next chunk starts right after the declared bytes.
// Skipped chunks do not count towards the two announced tracks, or a warning would appear.
TEST(LoadMidiFile, SkipsChunksOfOtherIdentifiersAroundTheTracks) {
  ScratchDir dir;
  const std::string longHeader =
      Chunk("MThd", Bytes({0x00, 0x01, 0x00, 0x02, 0x00, 0x60, 0x12, 0x34, 0x56}));
  const Loaded loaded =
      LoadBytes(dir, Chunk("JUNK", "ab") + longHeader + Chunk("XFIH", "vendor") +
                         TrackChunk(Bytes({0x00, 0x90, 0x3C, 0x40}) + kEndOfTrack) +
                         Chunk("pad!", std::string(5, '\0')) +
                         TrackChunk(Bytes({0x00, 0x91, 0x3E, 0x40}) + kEndOfTrack));
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(Describe(*loaded.file.Events),
            Describe({{0, 0x90, 0, Pair(60, 64), ""}, {0, 0x91, 1, Pair(62, 64), ""}}));
}

TEST(LoadMidiFile, ReadsTheNextTrackFromTheDeclaredEndOfTheChunk) {
  ScratchDir dir;
  // Bytes after the end-of-track event that would read as a chunk header if reading went on
  // right after the event.
  const std::string trailing = "MTrk" + midi_testing::BigEndian32(4) + Bytes({0x00, 0x93, 1, 1});
  // Read from right after the end-of-track event, the trailing bytes would pass for a whole track
  // with a message on channel 3, and it would take the place of the second announced track.
  const Loaded loaded =
      LoadBytes(dir, HeaderChunk(1, 2, 96) +
                         TrackChunk(Bytes({0x00, 0x90, 0x3C, 0x40}) + kEndOfTrack + trailing) +
                         TrackChunk(Bytes({0x00, 0x91, 0x3E, 0x40}) + kEndOfTrack));
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(Describe(*loaded.file.Events),
            Describe({{0, 0x90, 0, Pair(60, 64), ""}, {0, 0x91, 1, Pair(62, 64), ""}}));
}

struct UnreadableCase {
  const char* name;
  std::string firstTrack;  // its first `kept` events can be read, the next one cannot
  std::size_t kept;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
  *out << c.name;
}

class UnreadableEvent : public testing::TestWithParam<UnreadableCase> {};

// The damage must stay within its track: the events before the bad one are kept and the following
// track is read in full. The warning counts tracks from 1.
TEST_P(UnreadableEvent, EndsItsTrackWithAWarningAndReadingGoesOn) {
  ScratchDir dir;
  const std::string path =
      dir.Write("bad.mid", HeaderChunk(1, 2, 96) + TrackChunk(GetParam().firstTrack) +
                               TrackChunk(Bytes({0x00, 0x91, 0x3E, 0x40}) + kEndOfTrack));
  const Loaded loaded = LoadFile(path);
  EXPECT_EQ(loaded.err, "Warning: track 1 of midi file \"" + path +
                            "\" cannot be read to its end; its later events are dropped\n");
  ASSERT_TRUE(loaded.file.Events);
  const MidiEvents& events = *loaded.file.Events;
  // The added one is the single event of the second track.
  ASSERT_EQ(events.Count(), GetParam().kept + 1);
  std::size_t fromFirstTrack = 0;
  bool secondTrackRead = false;
  for (const MidiEvent& event : events) {
    // Status 0x91 tells the tracks apart, so a case's first track must not use it; the cases use
    // 0x90 for the notes that are kept.
    if (event.StatusByte == 0x91) {
      secondTrackRead = event.Time == 0 && event.Payload == Pair(62, 64);
    } else {
      ++fromFirstTrack;
    }
  }
  EXPECT_TRUE(secondTrackRead);
  EXPECT_EQ(fromFirstTrack, GetParam().kept);
}

// Each delta is the largest quantity, 268435455. Eight of them reach 2147483640, just under the
// signed 32-bit limit of 2147483647, and the ninth passes it. After kNote this leaves 1 + 8 = 9
// readable events. The notes have no status byte and need the one kNote sets.
std::string NineLongDeltas() {
  std::string bytes;
  for (int i = 0; i < 9; ++i) bytes += Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x40});
  return bytes;
}

// A note-on at delta 0 that also sets the running status. In the tables it is the readable event
// ahead of the damage.
const std::string kNote = Bytes({0x00, 0x90, 0x3C, 0x40});

// An event is unreadable when it has no usable status, when its length is not allowed, or when it
// runs past the end of its chunk. In the last group another track follows directly, so there are
// more bytes in the file: a reader that ignored the chunk's end would take the M of the next MTrk
// as the missing velocity.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableEvent,
    testing::Values(
        UnreadableCase{"RunningStatusBeforeAnyStatusByte", Bytes({0x00, 0x3C, 0x40}) + kEndOfTrack,
                       0},
        UnreadableCase{"StatusF1", kNote + Bytes({0x00, 0xF1, 0x01}) + kEndOfTrack, 1},
        UnreadableCase{"MetaEventLongerThanAllowed",
                       kNote + Bytes({0x00, 0xFF, 0x01, 0x82, 0x80, 0x00}) +
                           std::string(32768, 'x') + kEndOfTrack,
                       1},
        UnreadableCase{
            "TempoOfLengthFour",
            kNote + Bytes({0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00}) + kEndOfTrack, 1},
        UnreadableCase{"MessageCrossingTheChunkEnd", kNote + Bytes({0x00, 0x90, 0x3C}), 1},
        UnreadableCase{"QuantityCrossingTheChunkEnd", kNote + Bytes({0x81}), 1},
        UnreadableCase{"MetaBlockCrossingTheChunkEnd",
                       kNote + Bytes({0x00, 0xFF, 0x01, 0x10, 'a', 'b'}), 1},
        UnreadableCase{"SystemExclusiveWithoutEndBeforeTheChunkEnd",
                       kNote + Bytes({0x00, 0xF0, 0x01, 0x02, 0x03}), 1},
        UnreadableCase{"TimeBeyondTheSigned32BitRange", kNote + NineLongDeltas() + kEndOfTrack, 9}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// The tables are built before a scratch folder exists, so the warnings hold a placeholder that the
// test replaces once it knows the path. An empty text means that the load must be silent.
struct DamagedCase {
  const char* name;
  std::string bytes;
  std::size_t events;    // the events that can be read
  std::string warnings;  // with FILE for the file's path
};

void PrintTo(const DamagedCase& c, std::ostream* out) {
  *out << c.name;
}

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

// Replaces each FILE in the text, as a case may expect two warnings. The search starts again at
// the front after each replacement, so the path itself must not contain FILE.
std::string ReplaceFile(std::string text, const std::string& path) {
  for (std::size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE")) {
    text.replace(at, 4, path);
  }
  return text;
}

TEST_P(DamagedFile, KeepsWhatCanBeReadAndWarns) {
  ScratchDir dir;
  const std::string path = dir.Write("damaged.mid", GetParam().bytes);
  const Loaded loaded = LoadFile(path);
  EXPECT_EQ(loaded.err, ReplaceFile(GetParam().warnings, path));
  ASSERT_TRUE(loaded.file.Events);
  EXPECT_EQ(loaded.file.Events->Count(), GetParam().events);
}

const std::string kCutShort =
    "Warning: track 1 of midi file \"FILE\" cannot be read to its end; its later events are "
    "dropped\n";

// The found tracks include one that was cut short, and its own warning comes first:
// TrackCutShortBeforeMissingTracks expects kCutShort and then 1 of 3.
std::string Missing(int found, int announced) {
  return "Warning: midi file \"FILE\" holds " + std::to_string(found) + " of the " +
         std::to_string(announced) + " tracks its header announces\n";
}

// A declared size beyond the end of the file is cut to what is there. That alone is no reason to
// warn: a track that reaches its end-of-track event is complete, and one that does not gets
// kCutShort, even if the file stops neatly between two events. 0xFFFFFFF8 is -8 as a signed 32-bit
// size; a track with it is read to the end of the file, while on another chunk it ends the search
// for tracks. The 1000 declared bytes of LongChunkBetweenTracks swallow the second track, hence 1
// of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    testing::Values(
        DamagedCase{"FileCutInsideAnEvent",
                    HeaderChunk(0, 1, 96) + Chunk("MTrk", kNote + Bytes({0x10, 0x80, 0x3C}), 100),
                    1, kCutShort},
        DamagedCase{"FileCutBetweenEvents",
                    HeaderChunk(0, 1, 96) + Chunk("MTrk", kNote + kNote, 100), 2, kCutShort},
        DamagedCase{"ChunkSizeTooLargeButTrackComplete",
                    HeaderChunk(0, 1, 96) + Chunk("MTrk", kNote + kEndOfTrack, 1000), 1, ""},
        DamagedCase{"NegativeTrackSizeIsReadToTheFileEnd",
                    HeaderChunk(0, 1, 96) + Chunk("MTrk", kNote + kEndOfTrack, 0xFFFFFFF8), 1, ""},
        DamagedCase{
            "NegativeSizeOfAnotherChunk",
            HeaderChunk(0, 1, 96) + Chunk("XXXX", "", 0xFFFFFFF8) + TrackChunk(kNote + kEndOfTrack),
            0, Missing(0, 1)},
        DamagedCase{"FileCutInsideAChunkHeader",
                    HeaderChunk(1, 2, 96) + TrackChunk(kNote + kEndOfTrack) + "MTr", 1,
                    Missing(1, 2)},
        DamagedCase{"FewerTracksThanAnnounced",
                    HeaderChunk(1, 3, 96) + TrackChunk(kNote + kEndOfTrack), 1, Missing(1, 3)},
        DamagedCase{"TrackCutShortBeforeMissingTracks",
                    HeaderChunk(1, 3, 96) + Chunk("MTrk", kNote, 50), 1, kCutShort + Missing(1, 3)},
        DamagedCase{"TracksAnnouncedButNotThere", HeaderChunk(1, 65535, 96), 0, Missing(0, 65535)},
        DamagedCase{"LongChunkBetweenTracks",
                    HeaderChunk(1, 2, 96) + TrackChunk(kNote + kEndOfTrack) +
                        Chunk("XXXX", "abc", 1000) + TrackChunk(kNote + kEndOfTrack),
                    1, Missing(1, 2)}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// 65535 is the largest track count the header's 16-bit field can announce.
TEST(LoadMidiFile, Reads65535TracksInTimeOrder) {
  ScratchDir dir;
  std::string bytes = HeaderChunk(1, 65535, 96);
  // The delta falls from one track to the next and starts over after each hundred, so the order in
  // the file is not the order in time. It stays at most 99 and so fits a one-byte quantity.
  // Counted from 0, track 35 is the first with (65535 - 35) % 100 = 0, and among equal times the
  // earliest track leads.
  for (int track = 0; track < 65535; ++track) {
    bytes +=
        TrackChunk(Bytes({(65535 - track) % 100, 0x90 | (track % 16), 0x3C, 0x40}) + kEndOfTrack);
  }
  const Loaded loaded = LoadBytes(dir, bytes);
  EXPECT_EQ(loaded.err, "");
  ASSERT_TRUE(loaded.file.Events);
  const MidiEvents& events = *loaded.file.Events;
  ASSERT_EQ(events.Count(), 65535u);
  int disordered = 0;
  for (std::size_t i = 1; i < events.Count(); ++i) {
    if (events.At(i).Time < events.At(i - 1).Time) ++disordered;
  }
  EXPECT_EQ(disordered, 0);
  EXPECT_EQ(events.At(0).Time, 0);
  EXPECT_EQ(events.At(0).Channel, 35 % 16) << "track 35 is the first at tick 0";
}

// The problem text starts with a space because it is put directly after the closing quote of the
// path.
struct UnusableCase {
  const char* name;
  std::string bytes;
  // The line before the error, after the quoted file name.
  std::string problem;
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
  *out << c.name;
}

// What a load that fails wrote, and the compile error it raised.
struct Failed {
  // Stays -1 if the load raises no compile error, so a load that wrongly succeeds fails the check
  // for code 2.
  int code = -1;
  std::string message;
  std::string out;
  std::string err;
};

// The counterpart of LoadFile: the failure is recorded instead of passed on, and the captured text
// is kept, because the lines written before the error are part of what is tested.
Failed LoadFailure(const std::string& path) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Failed failed;
  try {
    kolt::LoadMidiFile(path);
  } catch (const kolt::CompileFailure& failure) {
    failed.code = failure.Code();
    failed.message = failure.what();
  }
  failed.out = testing::internal::GetCapturedStdout();
  failed.err = testing::internal::GetCapturedStderr();
  return failed;
}

// A file that is there but cannot be used keeps the message of a file that cannot be opened,
// and the line before it says what is wrong, so that nobody looks for a missing file.
class UnusableFile : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableFile, IsCompileErrorTwoAfterALineThatSaysWhy) {
  ScratchDir dir;
  const std::string path = dir.Write("unusable.mid", GetParam().bytes);
  const Failed failed = LoadFailure(path);
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.message, "Could not open file \"" + path + "\" at line 0");
  // The progress line is already out when the contents are found unusable, unlike with a folder or
  // a missing file.
  EXPECT_EQ(failed.out, "Reading midi file " + path + "\n");
  EXPECT_EQ(failed.err, "\"" + path + "\"" + GetParam().problem + "\n");
}

// The reasons depend on how far the reader gets. Chunks ahead of a header are skipped, so a wave
// file or a lone track ends as a file without MThd. A header whose declared bytes are not all
// there is cut short, whereas one that declares 4 bytes and has them is too short for a division.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFile,
    testing::Values(
        UnusableCase{"Empty", "", " is empty, not a MIDI file"},
        UnusableCase{"Text", "hello, world\n", " is not a MIDI file (no MThd header)"},
        UnusableCase{"TrackWithoutHeaderChunk", TrackChunk(kNote + kEndOfTrack),
                     " is not a MIDI file (no MThd header)"},
        UnusableCase{"WaveFile", "RIFF" + std::string(4, '\0') + "WAVE",
                     " is not a MIDI file (no MThd header)"},
        UnusableCase{"ChunkLongerThanTheFile", "RIFF" + midi_testing::BigEndian32(4000) + "WAVE",
                     " is not a MIDI file (no MThd header)"},
        UnusableCase{"HeaderCutShort", "MThd" + midi_testing::BigEndian32(6) + Bytes({0, 0, 0, 1}),
                     " is a MIDI file cut short inside its MThd header"},
        UnusableCase{"HeaderIdentifierOnly", "MThd",
                     " is a MIDI file cut short inside its MThd header"},
        UnusableCase{"HeaderWithoutDivision",
                     Chunk("MThd", Bytes({0, 0, 0, 1})) + TrackChunk(kNote + kEndOfTrack),
                     " has an MThd header of 4 bytes, too short to give a division (it takes 6)"},
        UnusableCase{"DivisionZero", HeaderChunk(0, 1, 0) + TrackChunk(kNote + kEndOfTrack),
                     " has no usable division: its MThd header gives 0 ticks per quarter note"}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

// The name holds an escape sequence that clears a terminal and a bell. The file is opened under
// its real name, but the three texts show each control byte as a backslash, an x and two
// upper-case hex digits.
TEST(LoadMidiFile, ANameWithControlBytesIsShownWithoutThem) {
  ScratchDir dir;
  const std::string path = dir.Write("bad\x1b[2Jname\x07.mid", "not midi");
  const std::string shown = dir.File("bad\\x1B[2Jname\\x07.mid");
  const Failed failed = LoadFailure(path);
  EXPECT_EQ(failed.out, "Reading midi file " + shown + "\n");
  EXPECT_EQ(failed.err, "\"" + shown + "\" is not a MIDI file (no MThd header)\n");
  EXPECT_EQ(failed.message, "Could not open file \"" + shown + "\" at line 0");
}

// A folder fails before the progress line, so standard output stays empty. The reason is the
// system's own error text, here in the wording of Unix-like systems.
TEST(LoadMidiFile, AFolderSaysWhyItCannotBeOpened) {
  ScratchDir dir;
  const std::string path = dir.Path().string();
  const Failed failed = LoadFailure(path);
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "\"" + path + "\" cannot be read: Is a directory\n");
}

// Code and message are the same as for an unusable file; only the empty error stream tells the two
// apart.
TEST(LoadMidiFile, MissingFileIsCompileErrorTwoBeforeAnyOutputAndWithoutAReason) {
  ScratchDir dir;
  const std::string path = dir.File("absent.mid");
  const Failed failed = LoadFailure(path);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "") << "a file that is not there needs no other word";
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.message, "Could not open file \"" + path + "\" at line 0");
}

}  // namespace
