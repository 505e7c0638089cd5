/*
 * Builds small modules in memory, converts them through ConvertBytes and compares the resulting
 * tracks, table entries, progress dots and end time with worked values. Cell takes pattern, row,
 * channel, period and instrument, then an effect and its parameter. Track 0 holds the tempo and
 * title, and instrument tracks follow from 1. A row lasts 12 ticks, so a full pattern of 64 rows
 * takes 768, and most expected times are the row number times 12. Without a transpose or fixed
 * note, kPeriodC1, kPeriodC2 and kPeriodD2 become keys 36, 48 and 50. A note ends as a note_on
 * with velocity 0.
 */
#include "tanvex/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tanvex/tanvex_error.h"
#include "tests/tanvex/conversion_helper.h"
#include "tests/tanvex/module_builder.h"

namespace tanvex {
namespace {

using tanvex_test::ConvertBytes;
using tanvex_test::Describe;
using tanvex_test::Hex;
using tanvex_test::kPeriodC1;
using tanvex_test::kPeriodC2;
using tanvex_test::kPeriodD2;
using tanvex_test::ModuleBuilder;
using Lines = std::vector<std::string>;

// The events of a track after its name.
Lines Events(const EventTrack& track) {
  // A track whose instrument has an empty name starts without a name event, so the first line is
  // removed only when it really is one.
  Lines lines = Describe(track);
  if (!lines.empty() && lines[0].find(" track_name ") != std::string::npos) {
    lines.erase(lines.begin());
  }
  return lines;
}

// Volume 64 would double to 128, one more than a MIDI velocity can hold, so it and larger values
// give 127.
TEST(Velocity, DoublesUpTo63) {
  const int cases[][2] = {{0, 0}, {1, 2}, {40, 80}, {63, 126}, {64, 127}, {255, 127}};
  for (const auto& c : cases) EXPECT_EQ(Velocity(c[0]), c[1]) << c[0];
}

// The second position starts at 768, so its row 63 falls at 768 + 63 * 12 = 1524. Each MOD channel
// still holds a note at the end, and both are ended at 1536. The progress text gains one dot for
// each position played.
TEST(Conversion, TwoPositionsEndWithNoteOffsAtTick1536) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Title("Two")
                                             .Instrument(1, "piano", 10, 64)
                                             .Orders({0, 1})
                                             .Cell(0, 0, 0, kPeriodC2, 1)
                                             .Cell(1, 63, 1, kPeriodD2, 1)
                                             .Bytes());
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->progress, "..");
  EXPECT_EQ(converted->converter->CurrentTime(), 1536);
  ASSERT_EQ(converted->Tracks().size(), 2u);
  EXPECT_EQ(Describe(converted->Tracks()[0]), (Lines{"0 tempo 458752", "0 text " + Hex("Two")}));
  EXPECT_EQ(Describe(converted->Tracks()[1]),
            (Lines{"0 track_name " + Hex("piano"), "0 program 0 0", "0 note_on 0 48 127",
                   "1524 note_on 0 50 127", "1536 note_on 0 48 0", "1536 note_on 0 50 0"}));
}

// Rows 0 to 10 are played, including the row with the break, so the next pattern starts at 11 * 12
// = 132 and ends at 132 + 768 = 900. The note in row 11 is not reached. The break parameter 0x20
// does not move the starting row: the note in row 0 of the next pattern is still played.
TEST(Conversion, PatternBreakInRow10StartsTheNextPatternAfter11Rows) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Instrument(1, "", 10, 64)
                                             .Orders({0, 1})
                                             .Cell(0, 10, 2, 0, 0, 0xD, 0x20)
                                             .Cell(0, 11, 0, kPeriodC1, 1)
                                             .Cell(1, 0, 0, kPeriodC2, 1)
                                             .Bytes());
  ASSERT_TRUE(converted);
  EXPECT_EQ(Events(converted->Tracks()[1]),
            (Lines{"132 program 0 0", "132 note_on 0 48 127", "900 note_on 0 48 0"}));
}

// A speed s gives the tempo (s + 1) * 65536, so 6 gives 458752 and 3 gives 262144. Speed 255 would
// give 16777216, which does not fit the 24 bits of a MIDI tempo, and is held at 16777215. The
// first speed command is written even though it equals the starting tempo; the repeated 6 in row 1
// and the second 3 in row 2 add nothing. Rows stay 12 ticks apart whatever the speed is.
TEST(Conversion, SpeedsBecomeTempoEventsOnlyWhenTheyChange) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Title("Speeds")
                                             .Cell(0, 0, 0, 0, 0, 0xF, 6)
                                             .Cell(0, 1, 1, 0, 0, 0xF, 6)
                                             .Cell(0, 2, 0, 0, 0, 0xF, 3)
                                             .Cell(0, 2, 3, 0, 0, 0xF, 3)
                                             .Cell(0, 3, 2, 0, 0, 0xF, 0)
                                             .Cell(0, 4, 2, 0, 0, 0xF, 255)
                                             .Cell(0, 5, 2, 0, 0, 0xF, 254)
                                             .Cell(0, 6, 2, 0, 0, 0xF, 31)
                                             .Bytes());
  ASSERT_TRUE(converted);
  ASSERT_EQ(converted->Tracks().size(), 1u);
  EXPECT_EQ(
      Describe(converted->Tracks()[0]),
      (Lines{"0 tempo 458752", "0 text " + Hex("Speeds"), "0 tempo 458752", "24 tempo 262144",
             "36 tempo 65536", "48 tempo 16777215", "60 tempo 16711680", "72 tempo 2097152"}));
}

// If the order at tick 12 were reversed, the note-off would silence the note that has just
// started, since both use the same key and MIDI channel.
TEST(Conversion, NoteOffComesBeforeTheNoteOnOfTheSameTime) {
  testing_support::ScratchDir scratch;
  auto again = ConvertBytes(scratch, ModuleBuilder()
                                         .Instrument(1, "", 10, 64)
                                         .Cell(0, 0, 0, kPeriodC2, 1)
                                         .Cell(0, 1, 0, kPeriodC2, 1)
                                         .Bytes());
  ASSERT_TRUE(again);
  EXPECT_EQ(Events(again->Tracks()[1]),
            (Lines{"0 program 0 0", "0 note_on 0 48 127", "12 note_on 0 48 0",
                   "12 note_on 0 48 127", "768 note_on 0 48 0"}));

  // MOD channel 0 bends into the future; the repeated note of channel 1 at the same time
  // must still end the old note before starting the new one.
  auto bent = ConvertBytes(scratch, ModuleBuilder()
                                        .Instrument(1, "", 10, 64)
                                        .Cell(0, 0, 0, kPeriodC2, 1)
                                        .Cell(0, 0, 1, kPeriodD2, 1)
                                        .Cell(0, 1, 0, 0, 0, 0x1, 0)
                                        .Cell(0, 1, 1, kPeriodD2, 1)
                                        .Bytes());
  ASSERT_TRUE(bent);
  // The bend in row 1 produces events at 12, 16 and 20 before MOD channel 1 of that row is
  // handled. The notes of tick 12 must therefore be placed ahead of the two later bends, with the
  // note-off still first.
  EXPECT_EQ(
      Events(bent->Tracks()[1]),
      (Lines{"0 program 0 0", "0 note_on 0 48 127", "0 note_on 0 50 127", "12 pitch_bend 0 8192",
             "12 note_on 0 50 0", "12 note_on 0 50 127", "16 pitch_bend 0 8196",
             "20 pitch_bend 0 8200", "768 note_on 0 48 0", "768 note_on 0 50 0"}));
}

// A note takes the volume of its instrument, so 40 gives velocity 80, unless effect 0xC in the
// same cell replaces it: 0x20 is 32 and gives 64. Without a note, 0xC changes the sounding one by
// key pressure, so 0x30 gives 96. Volume 0 is written as a note_on with velocity 0 instead, as at
// tick 84. That note still gets its closing event at 768, and so does the note of instrument 3,
// which starts at velocity 0.
TEST(Conversion, VelocitiesComeFromVolumesAndVolumeEffects) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Instrument(1, "", 10, 40)
                                             .Instrument(2, "", 10, 64)
                                             .Instrument(3, "", 10, 0)
                                             .Instrument(4, "", 10, 63)
                                             .Cell(0, 0, 0, kPeriodC2, 1)
                                             .Cell(0, 1, 1, kPeriodC2, 2)
                                             .Cell(0, 2, 2, kPeriodC2, 3)
                                             .Cell(0, 3, 3, kPeriodC2, 4)
                                             .Cell(0, 4, 1, kPeriodC1, 2, 0xC, 0x20)
                                             .Cell(0, 5, 1, kPeriodC1, 2, 0xC, 0x7F)
                                             .Cell(0, 6, 1, 0, 0, 0xC, 0x30)
                                             .Cell(0, 7, 1, 0, 0, 0xC, 0x00)
                                             .Cell(0, 8, 0, 0, 0, 0xC, 0x41)
                                             .Bytes());
  ASSERT_TRUE(converted);
  const auto& tracks = converted->Tracks();
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(Events(tracks[1]), (Lines{"0 program 0 0", "0 note_on 0 48 80",
                                      "96 key_pressure 0 48 127", "768 note_on 0 48 0"}));
  EXPECT_EQ(Events(tracks[2]),
            (Lines{"12 program 1 1", "12 note_on 1 48 127", "48 note_on 1 48 0",
                   "48 note_on 1 36 64", "60 note_on 1 36 0", "60 note_on 1 36 127",
                   "72 key_pressure 1 36 96", "84 note_on 1 36 0", "768 note_on 1 36 0"}));
  EXPECT_EQ(Events(tracks[3]),
            (Lines{"24 program 2 2", "24 note_on 2 48 0", "768 note_on 2 48 0"}));
  EXPECT_EQ(Events(tracks[4]),
            (Lines{"36 program 3 3", "36 note_on 3 48 126", "768 note_on 3 48 0"}));
}

// The definition fixes instrument 2 to key 36, so C2 and C1 both sound as 36, and program 127
// replaces the 5 it asks for. Instrument 3 gets program 1, not 2, because the fixed-note
// instrument uses up no number in the sequence. The defined instrument receives track 1 first, and
// the other used instruments follow in numerical order.
TEST(Conversion, FixedNoteInstrumentsPlayTheirNoteWithProgram127) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch,
                                ModuleBuilder()
                                    .Instrument(1, "lead", 10, 64)
                                    .Instrument(2, "kick", 10, 64)
                                    .Instrument(3, "bass", 10, 64)
                                    .Cell(0, 0, 0, kPeriodC2, 1)
                                    .Cell(0, 0, 1, kPeriodC2, 2)
                                    .Cell(0, 1, 1, kPeriodC1, 2)
                                    .Cell(0, 2, 2, kPeriodC1, 3)
                                    .Bytes(),
                                "inst 2 note 36 prog 5\n");
  ASSERT_TRUE(converted);
  const InstrumentTable& table = converted->table;
  EXPECT_EQ(table.entries[1].program, 0);
  EXPECT_EQ(table.entries[2].program, 127);
  EXPECT_EQ(table.entries[3].program, 1);
  EXPECT_EQ(table.entries[2].track, 1);
  EXPECT_EQ(table.entries[1].track, 2);
  EXPECT_EQ(table.entries[3].track, 3);
  EXPECT_EQ(Describe(converted->Tracks()[1]),
            (Lines{"0 track_name " + Hex("kick"), "0 program 1 127", "0 note_on 1 36 127",
                   "12 note_on 1 36 0", "12 note_on 1 36 127", "768 note_on 1 36 0"}));
}

// Channels run from 0 to 15 and then start again, while programs keep counting, so instrument 17
// has channel 0 and program 16.
TEST(Conversion, SeventeenthInstrumentSharesChannelZero) {
  testing_support::ScratchDir scratch;
  ModuleBuilder builder;
  for (int i = 1; i <= 17; ++i) {
    std::string name = "i";
    name += std::to_string(i);
    builder.Instrument(i, name, 10, 64).Cell(0, i - 1, 0, kPeriodC2, i);
  }
  // Rows 17 to 19 alternate instruments 1 and 17 on MOD channel 1. Each change needs a new program
  // event, as at ticks 204, 216 and 228, or the note would sound with the program of the other
  // instrument. The note of instrument 17 from row 16 holds on MOD channel 0 until 768.
  builder.Cell(0, 17, 1, kPeriodC1, 1).Cell(0, 18, 1, kPeriodC1, 17).Cell(0, 19, 1, kPeriodC1, 1);
  auto converted = ConvertBytes(scratch, builder.Bytes());
  ASSERT_TRUE(converted);
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(converted->table.entries[i].channel, i - 1) << i;
    EXPECT_EQ(converted->table.entries[i].program, i - 1) << i;
  }
  EXPECT_EQ(converted->table.entries[17].channel, 0);
  EXPECT_EQ(converted->table.entries[17].program, 16);
  // Alternating on one MIDI channel sends the program every time.
  EXPECT_EQ(Events(converted->Tracks()[1]),
            (Lines{"0 program 0 0", "0 note_on 0 48 127", "12 note_on 0 48 0", "204 program 0 0",
                   "204 note_on 0 36 127", "216 note_on 0 36 0", "228 program 0 0",
                   "228 note_on 0 36 127", "768 note_on 0 36 0"}));
  EXPECT_EQ(Events(converted->Tracks()[17]),
            (Lines{"192 program 0 16", "192 note_on 0 48 127", "216 program 0 16",
                   "216 note_on 0 36 127", "228 note_on 0 36 0", "768 note_on 0 48 0"}));
}

// Each row with effect 0x1 or 0x2 gives three bends, 4 ticks apart, that move by 4 up or down. The
// parameter does not change the step: 0x33 and 0 act alike. The first bend is written at the
// centre, 8192, before any step is taken. The new note in row 3 does not reset the bend, which
// goes on from 8224 to 8228.
TEST(Conversion, PortamentoBendsInStepsOfFour) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Instrument(1, "", 10, 64)
                                             .Instrument(2, "", 10, 64)
                                             .Cell(0, 0, 0, kPeriodC2, 1, 0x1, 0x33)
                                             .Cell(0, 1, 0, 0, 0, 0x1, 0)
                                             .Cell(0, 2, 0, 0, 0, 0x1, 0)
                                             .Cell(0, 0, 1, kPeriodC2, 2, 0x2, 0)
                                             .Cell(0, 1, 1, 0, 0, 0x2, 0)
                                             .Cell(0, 3, 0, kPeriodC1, 1, 0x1, 0)
                                             .Cell(0, 0, 3, 0, 0, 0x1, 0)
                                             .Bytes());
  ASSERT_TRUE(converted);
  Lines up;
  Lines down;
  for (const std::string& line : Events(converted->Tracks()[1])) {
    if (line.find("pitch_bend") != std::string::npos) up.push_back(line);
  }
  for (const std::string& line : Events(converted->Tracks()[2])) {
    if (line.find("pitch_bend") != std::string::npos) down.push_back(line);
  }
  EXPECT_EQ(up, (Lines{"0 pitch_bend 0 8192", "4 pitch_bend 0 8196", "8 pitch_bend 0 8200",
                       "12 pitch_bend 0 8204", "16 pitch_bend 0 8208", "20 pitch_bend 0 8212",
                       "24 pitch_bend 0 8216", "28 pitch_bend 0 8220", "32 pitch_bend 0 8224",
                       "36 pitch_bend 0 8228", "40 pitch_bend 0 8232", "44 pitch_bend 0 8236"}));
  EXPECT_EQ(down, (Lines{"0 pitch_bend 1 8192", "4 pitch_bend 1 8188", "8 pitch_bend 1 8184",
                         "12 pitch_bend 1 8180", "16 pitch_bend 1 8176", "20 pitch_bend 1 8172"}));
}

// Without a period no new note starts, even when the cell names another instrument. The volume
// 0x10 in row 2 therefore reaches the held note as key pressure 32. Instrument 2 still counts as
// used and gets a track, but that track has no events, not even a program.
TEST(Conversion, CellWithInstrumentButNoPeriodKeepsTheNote) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch, ModuleBuilder()
                                             .Instrument(1, "", 10, 64)
                                             .Instrument(2, "", 10, 64)
                                             .Cell(0, 0, 0, kPeriodC2, 1)
                                             .Cell(0, 1, 0, 0, 1)
                                             .Cell(0, 2, 0, 0, 1, 0xC, 0x10)
                                             .Cell(0, 3, 0, 0, 2)
                                             .Bytes());
  ASSERT_TRUE(converted);
  EXPECT_TRUE(converted->table.entries[2].used);
  ASSERT_EQ(converted->Tracks().size(), 3u);
  EXPECT_EQ(Events(converted->Tracks()[1]),
            (Lines{"0 program 0 0", "0 note_on 0 48 127", "24 key_pressure 0 48 32",
                   "768 note_on 0 48 0"}));
  EXPECT_EQ(Events(converted->Tracks()[2]), Lines{});
}

// Playing ends on a jump to a position already played or past the end of the orders. In the first
// case 4 rows and then 8 rows are played: 12 * 12 = 144. In the last, the break on channel 1
// overrides the jump on channel 0, so position 1 is played in full: 12 + 768 + 12 = 792. Its third
// position repeats pattern 0 without ending the song, so it is positions that count, not patterns.
TEST(Conversion, PlayingStopsAtTheSongLoop) {
  testing_support::ScratchDir scratch;
  const struct {
    std::string what;
    std::string bytes;
    std::string progress;
    std::int32_t endTime;
  } cases[] = {
      {"jump back to the start",
       ModuleBuilder()
           .Orders({0, 1})
           .Cell(0, 3, 0, 0, 0, 0xB, 1)
           .Cell(1, 7, 1, 0, 0, 0xB, 0)
           .Bytes(),
       "..", 144},
      {"jump to itself", ModuleBuilder().Orders({0}).Cell(0, 0, 2, 0, 0, 0xB, 0).Bytes(), ".", 12},
      {"jump past the end", ModuleBuilder().Orders({0, 0}).Cell(0, 1, 2, 0, 0, 0xB, 9).Bytes(), ".",
       24},
      {"jump forward skips a position",
       ModuleBuilder().Orders({0, 1, 2}).Cell(0, 0, 0, 0, 0, 0xB, 2).StoredPatterns(3).Bytes(),
       "..", 12 + 768},
      {"break and jump, the later channel wins",
       ModuleBuilder()
           .Orders({0, 1, 0})
           .Cell(0, 0, 0, 0, 0, 0xB, 2)
           .Cell(0, 0, 1, 0, 0, 0xD, 0)
           .Bytes(),
       "...", 792},
  };
  for (const auto& c : cases) {
    auto converted = ConvertBytes(scratch, c.bytes);
    ASSERT_TRUE(converted) << c.what;
    EXPECT_EQ(converted->progress, c.progress) << c.what;
    EXPECT_EQ(converted->converter->CurrentTime(), c.endTime) << c.what;
  }
}

// The note is key 48, so transposing by 79 reaches 127 and by -48 reaches 0, the two ends of the
// MIDI range; one step further is refused. A fixed note is not transposed, which is why 127 with a
// transpose of 127 passes.
TEST(Conversion, NotesOutsideTheMidiRangeAreRejected) {
  testing_support::ScratchDir scratch;
  const std::string bytes =
      ModuleBuilder().Instrument(1, "", 10, 64).Cell(0, 0, 0, kPeriodC2, 1).Bytes();
  const struct {
    std::string definition;
    bool fails;
  } cases[] = {{"inst 1 transpose 79", false},
               {"inst 1 transpose 80", true},
               {"inst 1 transpose -48", false},
               {"inst 1 transpose -49", true},
               {"inst 1 transpose 127 note 127", false}};
  for (const auto& c : cases) {
    if (c.fails) {
      // The exception is caught by hand because its text is checked as well: it must name the
      // instrument at fault.
      try {
        ConvertBytes(scratch, bytes, c.definition);
        ADD_FAILURE() << c.definition << " was accepted";
      } catch (const TanvexError& error) {
        EXPECT_NE(std::string(error.what()).find("Instrument 1"), std::string::npos);
      }
    } else {
      EXPECT_NO_THROW(ConvertBytes(scratch, bytes, c.definition)) << c.definition;
    }
  }
}

// Instrument 3 opens track 1 and sametrk puts instrument 2 on it; the track is called "two"
// because 2 is the lower number, although 3 is defined first. Instrument 5 is never played but is
// defined, so it keeps a track with just its name. Instrument 6 is played without a definition and
// gets the next track, 3.
TEST(Conversion, TracksAreNamedAfterTheirLowestInstrument) {
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(scratch,
                                ModuleBuilder()
                                    .Title("Names")
                                    .Instrument(2, "two", 10, 64)
                                    .Instrument(3, "three", 10, 64)
                                    .Instrument(5, "five", 10, 64)
                                    .Instrument(6, "six", 10, 64)
                                    .Cell(0, 0, 0, kPeriodC2, 3)
                                    .Cell(0, 0, 1, kPeriodC2, 2)
                                    .Cell(0, 0, 2, kPeriodC2, 6)
                                    .Bytes(),
                                "inst 3\ninst 2 sametrk\ninst 5 // never played\n");
  ASSERT_TRUE(converted);
  const auto& tracks = converted->Tracks();
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(Describe(tracks[0]), (Lines{"0 tempo 458752", "0 text " + Hex("Names")}));
  EXPECT_EQ(Describe(tracks[1])[0], "0 track_name " + Hex("two"));
  EXPECT_EQ(Describe(tracks[2]), Lines{"0 track_name " + Hex("five")});
  EXPECT_EQ(Describe(tracks[3])[0], "0 track_name " + Hex("six"));
  EXPECT_EQ(converted->table.entries[6].track, 3);
}

// Only 31-instrument modules have instrument numbers above 15; in a 15-instrument module such a
// cell names no instrument.
TEST(Conversion, InstrumentsAboveTheCountAreIgnored) {
  // The reader clears the instrument number in the cell but leaves the effect. No instrument
  // counts as used, so the tempo track is the only one.
  testing_support::ScratchDir scratch;
  auto converted = ConvertBytes(
      scratch,
      ModuleBuilder(15).Instrument(1, "", 10, 64).Cell(0, 0, 0, kPeriodC2, 17, 0xC, 0x20).Bytes());
  ASSERT_TRUE(converted);
  EXPECT_FALSE(converted->table.entries[17].used);
  EXPECT_EQ(converted->Tracks().size(), 1u);
  EXPECT_EQ(converted->module.Cell(0, 0, 0)[1], 0);
  EXPECT_EQ(converted->module.Cell(0, 0, 0)[2], 0xC);
}

// The count is of different MOD channels, not of notes: instrument 1 plays on channels 0 and 2,
// twice on the latter, and gets 2 voices. This replaces the defined values 7 and 0. With the
// option off those values stand, even the 0.
TEST(Conversion, VoicesComeFromChannelsUnlessTurnedOff) {
  testing_support::ScratchDir scratch;
  const std::string bytes = ModuleBuilder()
                                .Instrument(1, "", 10, 64)
                                .Instrument(2, "", 10, 64)
                                .Cell(0, 0, 0, kPeriodC2, 1)
                                .Cell(0, 5, 2, kPeriodC2, 1)
                                .Cell(0, 9, 2, kPeriodC2, 1)
                                .Cell(0, 1, 3, kPeriodC2, 2)
                                .Bytes();
  auto fromChannels = ConvertBytes(scratch, bytes, "inst 1 voices 7\ninst 2 voices 0\n", true);
  ASSERT_TRUE(fromChannels);
  EXPECT_EQ(fromChannels->table.entries[1].voices, 2);
  EXPECT_EQ(fromChannels->table.entries[2].voices, 1);
  auto asDefined = ConvertBytes(scratch, bytes, "inst 1 voices 7\ninst 2 voices 0\n", false);
  ASSERT_TRUE(asDefined);
  EXPECT_EQ(asDefined->table.entries[1].voices, 7);
  EXPECT_EQ(asDefined->table.entries[2].voices, 0);
}

// Each "inst 1" line opens a track of its own, so 32 lines fill the limit, and track 0 comes on
// top to make 33. Instrument 2 is played but not defined, so it would need one track more and the
// conversion throws.
TEST(Conversion, AtMost32TracksAreAllowed) {
  testing_support::ScratchDir scratch;
  std::string definition;
  for (int i = 0; i < 32; ++i) definition += "inst 1\n";
  const std::string oneInstrument =
      ModuleBuilder().Instrument(1, "", 10, 64).Cell(0, 0, 0, kPeriodC2, 1).Bytes();
  auto full = ConvertBytes(scratch, oneInstrument, definition);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Tracks().size(), 33u);
  const std::string twoInstruments = ModuleBuilder()
                                         .Instrument(1, "", 10, 64)
                                         .Instrument(2, "", 10, 64)
                                         .Cell(0, 0, 0, kPeriodC2, 1)
                                         .Cell(0, 0, 1, kPeriodC2, 2)
                                         .Bytes();
  EXPECT_THROW(ConvertBytes(scratch, twoInstruments, definition), TanvexError);
}

}  // namespace
}  // namespace tanvex
