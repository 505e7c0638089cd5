/*
 * Checks the MIDI writer by its output: tracks or single numbers go to a scratch file, and the
 * bytes read back are compared with expected ones written out by hand. TrackBytes and Chunk serve
 * the single-track tests, the first producing the real chunk and the second framing the expected
 * body. One test sends a converted module through the writer, and the last covers paths and an
 * event time that must make it throw.
 */
#include "tanvex/midi_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"
#include "tanvex/tanvex_error.h"
#include "tests/tanvex/conversion_helper.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const std::string& path) {
  const std::string text = testing_support::ReadWholeFile(path);
  return Bytes(text.begin(), text.end());
}

// data holds the first data byte in its low 8 bits and the second in the next 8: 0x30 | 80 << 8 is
// note 0x30 with velocity 80. Pitch bend differs, being a single 14-bit value.
TrackEvent Channel(std::int32_t time, std::uint8_t status, int channel, std::uint32_t data) {
  TrackEvent event;
  event.time = time;
  event.status = status;
  event.channel = static_cast<std::uint8_t>(channel);
  event.data = data;
  return event;
}

// A meta event keeps its type in the channel field, and a tempo sits in data instead of text.
TrackEvent Meta(std::int32_t time, std::uint8_t type, const std::string& text,
                std::uint32_t data = 0) {
  TrackEvent event;
  event.time = time;
  event.status = kMetaEvent;
  event.channel = type;
  event.text = text;
  event.data = data;
  return event;
}

// The bytes of one track chunk holding `events`.
Bytes TrackBytes(const testing_support::ScratchDir& scratch,
                 const std::vector<TrackEvent>& events) {
  std::vector<EventTrack> tracks(1);
  for (const TrackEvent& event : events) tracks[0].Insert(event);
  const std::string path = scratch.File("one.mid");
  WriteMidiFile(path, tracks);
  const Bytes bytes = FileBytes(path);
  // The header chunk takes 14 bytes: 4 for the tag, 4 for the length and 6 of content.
  return Bytes(bytes.begin() + 14, bytes.end());
}

// The length is big-endian and just its low 16 bits are filled in, so body must stay below 65536
// bytes.
Bytes Chunk(const Bytes& body) {
  Bytes chunk(8 + body.size());
  const std::uint8_t header[8] = {'M',
                                  'T',
                                  'r',
                                  'k',
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(body.size() >> 8),
                                  static_cast<std::uint8_t>(body.size())};
  std::copy(header, header + 8, chunk.begin());
  std::copy(body.begin(), body.end(), chunk.begin() + 8);
  return chunk;
}

// A number is cut into 7-bit groups, highest first, with the top bit set on every byte but the
// last: 0x2000 is 64 * 128 + 0, so 0xC0 0x00. Four bytes hold at most 0x0FFFFFFF; above that, and
// below zero, WriteVarLen returns false and the file stays empty.
TEST(MidiWriter, WritesVariableLengthNumbers) {
  testing_support::ScratchDir scratch;
  const struct {
    std::int64_t value;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {0, true, {0x00}},
      {0x7F, true, {0x7F}},
      {0x80, true, {0x81, 0x00}},
      {0x2000, true, {0xC0, 0x00}},
      {0x3FFF, true, {0xFF, 0x7F}},
      {0x4000, true, {0x81, 0x80, 0x00}},
      {0x1FFFFF, true, {0xFF, 0xFF, 0x7F}},
      {0x200000, true, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, true, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, false, {}},
      {-1, false, {}},
  };
  for (const auto& c : cases) {
    const std::string path = scratch.File("varlen");
    {
      MidiWriter writer(path);
      EXPECT_EQ(writer.WriteVarLen(c.value), c.ok) << c.value;
      EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(FileBytes(path), c.bytes) << c.value;
  }
}

TEST(MidiWriter, HeaderIsFormatOneWithDivision48) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch.File("h.mid");
  WriteMidiFile(path, std::vector<EventTrack>(3));
  const Bytes bytes = FileBytes(path);
  const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 48};
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14), header);
  // An empty track still holds its end-of-track event.
  const Bytes empty = Chunk({0x00, 0xFF, 0x2F, 0x00});
  Bytes expected = header;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), empty.begin(), empty.end());
  EXPECT_EQ(bytes, expected);
}

TEST(MidiWriter, UsesRunningStatusForRepeatedChannelStatus) {
  testing_support::ScratchDir scratch;
  // The status byte is dropped when status and channel both repeat, so the note on channel 2
  // writes 0x92 after 0x91. Times are stored as differences: from 12 to 140 is 128, which takes
  // two bytes.
  const Bytes bytes =
      TrackBytes(scratch, {Meta(0, kMetaTrackName, "ab"), Channel(0, kProgramChange, 1, 5),
                           Channel(0, kNoteOn, 1, 0x30 | 80 << 8), Channel(12, kNoteOn, 1, 0x30),
                           Channel(12, kNoteOn, 2, 0x32 | 100 << 8),
                           Channel(140, kKeyPressure, 2, 0x32 | 7 << 8),
                           Channel(140, kKeyPressure, 2, 0x33 | 8 << 8),
                           Channel(141, kPitchBend, 2, 0x2004), Channel(141, kPitchBend, 2, 0x3FFF),
                           Meta(141, kMetaText, ""), Channel(142, kPitchBend, 2, 0)});
  EXPECT_EQ(bytes, Chunk({0x00, 0xFF, 0x03, 0x02, 'a',  'b',  // track name
                          0x00, 0xC1, 0x05,                   // program change
                          0x00, 0x91, 0x30, 0x50,             // note on
                          0x0C, 0x30, 0x00,                   // running status
                          0x00, 0x92, 0x32, 0x64,             // another channel
                          0x81, 0x00, 0xA2, 0x32, 0x07,       // delta 128
                          0x00, 0x33, 0x08,                   // running status
                          0x01, 0xE2, 0x04, 0x40,             // 0x2004: low 7 bits, high 7 bits
                          0x00, 0x7F, 0x7F,                   //
                          0x00, 0xFF, 0x01, 0x00,             // text without text
                          0x01, 0xE2, 0x00, 0x00,             // status again after a meta event
                          0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiWriter, TempoWritesItsLow24Bits) {
  testing_support::ScratchDir scratch;
  // 0x12FFFFFF loses its top byte. The delta 300 is 2 * 128 + 44, hence 0x82 0x2C.
  const Bytes bytes = TrackBytes(
      scratch, {Meta(0, kMetaTempo, "", 0x70000), Meta(300, kMetaTempo, "", 0x12FFFFFF)});
  EXPECT_EQ(bytes, Chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0x00, 0x00, 0x82, 0x2C, 0xFF, 0x51, 0x03,
                          0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiWriter, TrackZeroStartsWithTempoAndTitle) {
  testing_support::ScratchDir scratch;
  auto converted = tanvex_test::ConvertBytes(scratch, tanvex_test::ModuleBuilder()
                                                          .Title("Tune")
                                                          .Instrument(1, "x", 10, 64)
                                                          .Cell(0, 0, 0, 428, 1)
                                                          .Bytes());
  ASSERT_TRUE(converted);
  const std::string path = scratch.File("t.mid");
  WriteMidiFile(path, converted->Tracks());
  const Bytes bytes = FileBytes(path);
  // The length 0x13 is 7 bytes of tempo, 8 of title and 4 of end-of-track. The next chunk's tag is
  // included, so track1 below begins at its length field.
  const Bytes start = {'M',  'T',  'r',  'k',  0,    0,    0,    0x13, 0x00, 0xFF, 0x51,
                       0x03, 0x07, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x04, 'T',  'u',  'n',
                       'e',  0x00, 0xFF, 0x2F, 0x00, 'M',  'T',  'r',  'k'};
  ASSERT_GE(bytes.size(), 14 + start.size());
  EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 14 + start.size()), start);
  // Track 1: name, program change, note on, then the note-off at 768 by running status.
  const Bytes track1 = {0,    0,    0,    0x14, 0x00, 0xFF, 0x03, 0x01, 'x',  0x00, 0xC0, 0x00,
                        0x00, 0x90, 0x30, 0x7F, 0x86, 0x00, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(Bytes(bytes.begin() + 14 + start.size(), bytes.end()), track1);

  std::string dump;
  MIDO_DUMP(scratch, path, dump);
  EXPECT_EQ(dump, tanvex_test::ExpectedDump(converted->Tracks()));
}

TEST(MidiWriter, FailuresAreReported) {
  testing_support::ScratchDir scratch;
  // The first path lies in a folder that does not exist. On Linux /dev/full opens but refuses data
  // with a no-space error, so that failure can show as late as the flush or close.
  for (const std::string& path : {scratch.File("no/such/folder/x.mid"), std::string("/dev/full")}) {
    try {
      WriteMidiFile(path, std::vector<EventTrack>(2));
      // FAIL would leave the test here; this lets the other path run too.
      ADD_FAILURE() << path;
    } catch (const TanvexError& error) {
      EXPECT_STREQ(error.what(), "Error writing MIDI file.");
    }
  }
  std::vector<EventTrack> tracks(1);
  // The time -5 makes a negative delta, which WriteVarLen refuses, and WriteMidiFile has to turn
  // that into an exception.
  tracks[0].Insert(Channel(-5, kNoteOn, 0, 0));
  EXPECT_THROW(WriteMidiFile(scratch.File("negative.mid"), tracks), TanvexError);
}

}  // namespace
}  // namespace tanvex
