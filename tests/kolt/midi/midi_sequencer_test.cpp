/*
 * Plays short songs through a MidiSequencer and compares what reaches the voice components with
 * the expected samples, values and order. The usual path is to add voices to a Rig, collect events
 * in a Song, call Start, run blocks, and then read the deliveries: from rig.log, from To for one
 * voice ("v") or one of its components ("v:91", the code in hex), or from PitchVoices for the
 * voices that took notes. Other tests call the parts beneath directly: the tick arithmetic, the
 * velocity table, the event texts, and the list of voice blocks whose order decides which voice
 * takes a note.
 */
#include "kolt/midi/midi_sequencer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "kolt/base/console.h"
#include "kolt/midi/component_codes.h"
#include "sequencer_rig.h"

namespace {

using kolt::MidiSequencer;
using sequencer_testing::ChannelEvent;
using sequencer_testing::Delivery;
using sequencer_testing::NoteOff;
using sequencer_testing::NoteOn;
using sequencer_testing::Rig;
using sequencer_testing::Song;
using sequencer_testing::Tempo;

// UntilNext rests at this value when no event is left. It is also where a tick distance too large
// for 32 bits is clamped.
constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();

// Tests compare the whole list rather than single entries, so a missing or surplus delivery fails
// them too.
std::vector<std::int64_t> Samples(const std::vector<Delivery>& deliveries) {
  std::vector<std::int64_t> samples;
  for (const Delivery& d : deliveries) samples.push_back(d.sample);
  return samples;
}

std::vector<double> Values(const std::vector<Delivery>& deliveries) {
  std::vector<double> values;
  for (const Delivery& d : deliveries) values.push_back(d.value);
  return values;
}

TEST(MidiSequencerTempo, StartsAtOneSecondPerQuarterNoteAndFollowsTempoEvents) {
  Rig rig;
  Song song;
  song.Add({Tempo(96, 500000), NoteOn(192, 0, 60)});
  MidiSequencer& sequencer = rig.Start(song, 96);
  // 22050 samples per second × 1 s per quarter note ÷ 96 ticks is 229.6875. A float holds that
  // exactly, so plain equality works here.
  EXPECT_EQ(sequencer.SamplesPerTick, 229.6875f);
  EXPECT_EQ(sequencer.UntilNext, 22050) << "the tempo event lies one quarter note in";
  // The new tempo applies once playback reaches its event at sample 22050. 500000 µs is half a
  // second per quarter note, so the samples per tick halve.
  rig.RunBlocks(3);
  EXPECT_EQ(sequencer.SamplesPerTick, 114.84375f);
}

struct DistanceCase {
  std::int64_t ticks;
  float samplesPerTick;
  std::int32_t samples;
};

TEST(MidiSequencerTempo, TickDistancesRoundToNearestTiesToEvenWithin32Bits) {
  // The ties show the rounding: 3 × 0.5 = 1.5 goes up to 2, 5 × 0.5 = 2.5 goes down to 2, and 7 ×
  // 0.5 = 3.5 goes up to 4. The last two products, 2^32 and -2^33, do not fit in 32 bits and are
  // clamped to the nearest limit; -kNever - 1 spells the lowest value without overflowing.
  const DistanceCase cases[] = {
      {1, 0.4f, 0},
      {3, 0.5f, 2},
      {5, 0.5f, 2},
      {7, 0.5f, 4},
      {96, 229.6875f, 22050},
      {1, 229.6875f, 230},
      {0, 229.6875f, 0},
      {1LL << 31, 2.0f, kNever},
      {-(1LL << 33), 1.0f, -kNever - 1},
  };
  for (const DistanceCase& c : cases) {
    EXPECT_EQ(kolt::TickDistanceInSamples(c.ticks, c.samplesPerTick), c.samples)
        << c.ticks << " ticks at " << c.samplesPerTick;
  }
}

TEST(MidiSequencerTempo, SamplesPerTickIsComputedInDoubleAndKeptAsFloat) {
  EXPECT_EQ(kolt::SamplesPerTickAt(22050.0, 1.0, 96), 229.6875f);
  EXPECT_EQ(kolt::SamplesPerTickAt(22050.0, 0.5, 96), 114.84375f);
  // The result, 44.1, has no exact float. The expected value is therefore computed in double and
  // narrowed once at the end; float arithmetic along the way could differ in the last bit.
  EXPECT_EQ(kolt::SamplesPerTickAt(44100.0, 0.6, 600), static_cast<float>(44100.0 * 0.6 / 600));
  // A division of 0 gives 0 samples per tick, not an infinite value.
  EXPECT_EQ(kolt::SamplesPerTickAt(22050.0, 1.0, 0), 0.0f);
}

TEST(MidiSequencerTempo, DistancesAreRoundedEachOnItsOwn) {
  // At 0.4 samples per tick every step of one tick rounds to 0 samples, so ticks 0 to 5 met one
  // tick at a time all fall on sample 0; the step of 5 ticks from there is 2 samples.
  Rig rig;
  rig.AddVoice("v", {kolt::kNoteOnVelocity});
  Song song;
  for (int tick = 0; tick <= 5; ++tick) song.Add(NoteOn(tick, 0, 60 + tick));
  song.Add(NoteOn(10, 0, 70));
  // The division is 55125, and 22050 ÷ 55125 gives 0.4. If positions were rounded from the start
  // of the song instead of step by step, tick 5 would fall on sample 2 and tick 10 on sample 4.
  rig.Start(song, 22050 * 5 / 2, 22050.0f);
  ASSERT_EQ(rig.sequencer->SamplesPerTick, 0.4f);
  rig.RunBlocks(1);
  EXPECT_EQ(Samples(rig.To("v")), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 2}));
}

TEST(MidiSequencerDelivery, EventsArriveAtTheirSampleOffsetsInTheBlock) {
  // A note on at sample 100 of the first block, its note off a whole block of 8192 samples
  // later: the note off comes with the next block, at offset 0.
  Rig rig(8192);
  rig.AddVoice("v", {kolt::kNoteOnVelocity, kolt::kNoteOffVelocity});
  Song song;
  // With no division passed to Start, one tick lasts one sample, so ticks can be read as samples.
  // Sample 8292 lies 100 samples into the second block, which starts at 8192, and 24581 lies 5
  // samples into the fourth, which starts at 24576.
  song.Add({NoteOn(100, 0, 60), NoteOff(100 + 8192, 0, 60), NoteOn(8192 * 3 + 5, 0, 62)});
  rig.Start(song);

  std::vector<std::int32_t> timesInBlock;
  for (int block = 0; block < 4; ++block) {
    // The log grows over the whole run. Remembering its size picks out the deliveries of this
    // block, whose start is then subtracted to get the offset.
    const std::size_t before = rig.log.size();
    rig.RunBlocks(1);
    for (std::size_t i = before; i < rig.log.size(); ++i) {
      timesInBlock.push_back(static_cast<std::int32_t>(rig.log[i].sample - block * 8192));
    }
  }
  EXPECT_EQ(timesInBlock, (std::vector<std::int32_t>{100, 100, 5}));
  EXPECT_EQ(Samples(rig.To("v")), (std::vector<std::int64_t>{100, 8292, 24581}));
}

TEST(MidiSequencerDelivery, AnEventAtTheBlockLengthComesWithTheNextBlockAtZero) {
  Rig rig(8192);
  rig.AddVoice("v", {kolt::kNoteOnVelocity});
  Song song;
  // These two notes sit on either side of a block border. A block of 8192 samples covers offsets 0
  // to 8191, so the second note must wait although it is just one sample later.
  song.Add({NoteOn(8191, 0, 60), NoteOn(8192, 0, 61)});
  rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(Samples(rig.To("v")), (std::vector<std::int64_t>{8191}));
  rig.RunBlocks(1);
  EXPECT_EQ(Samples(rig.To("v")), (std::vector<std::int64_t>{8191, 8192}));
}

TEST(MidiSequencerDelivery, SkippedEventsArriveAtOffsetZeroInOrder) {
  Rig rig(1000);
  rig.AddVoice("v", {kolt::kNoteOnPitch});
  Song song;
  song.Add({NoteOn(100, 0, 60), NoteOn(200, 0, 62), NoteOn(300, 0, 64), NoteOn(2500, 0, 65)});
  rig.Start(song);
  // The seek comes after Start, so the sequencer already counts towards sample 100 when the
  // position jumps. The first block then covers samples 250 to 1249: 100 and 200 are overdue, and
  // 300 arrives 50 samples into it. Three blocks reach sample 3250, past the last note at 2500.
  rig.buffer.Seek(250);
  rig.RunBlocks(3);
  // The seek moved the graph 250 samples in: the first two notes come at once, at its start.
  EXPECT_EQ(Samples(rig.To("v")), (std::vector<std::int64_t>{250, 250, 300, 2500}));
  std::vector<double> frequencies = Values(rig.To("v"));
  EXPECT_EQ(frequencies, (std::vector<double>{kolt::NoteFrequency[60], kolt::NoteFrequency[62],
                                              kolt::NoteFrequency[64], kolt::NoteFrequency[65]}));
}

TEST(MidiSequencerDelivery, StaysAtNeverAfterTheLastEvent) {
  Rig rig(4096);
  rig.AddVoice("v", {kolt::kNoteOnVelocity});
  Song song;
  song.Add(NoteOn(10, 0, 60));
  MidiSequencer& sequencer = rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(sequencer.UntilNext, kNever);
  EXPECT_EQ(sequencer.CurrentEvent, nullptr);
  // Far more blocks than kNever ÷ 4096 would take to count down are not needed: the count
  // must not move at all, through blocks and seeks alike.
  rig.RunBlocks(5);
  rig.buffer.Seek(rig.buffer.samplePosition + 1000000);
  // The largest possible step is the hardest case: subtracting it from kNever would leave 0, which
  // would look like an event that is due now.
  sequencer.Skip(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(sequencer.UntilNext, kNever);
  EXPECT_EQ(rig.To("v").size(), 1u);
}

TEST(MidiSequencerDelivery, PlaysMoreThan65535EventsToTheEnd) {
  Rig rig(8192);
  rig.AddVoice("v", {kolt::kNoteOnPitch, kolt::ControllerCode(1)});
  Song song;
  song.Add(NoteOn(0, 0, 60));
  constexpr int kControllers = 70000;
  // One event per tick makes the song 70001 samples long, which fits in nine blocks of 8192 (73728
  // samples). An index kept in 16 bits would wrap before the last note. The remainder by 128 keeps
  // the controller value within a MIDI data byte.
  for (int i = 1; i <= kControllers; ++i) song.Add(ChannelEvent(i, 0xB0, 0, 1, i % 128));
  song.Add(NoteOn(kControllers + 1, 0, 72));
  rig.Start(song);
  rig.RunBlocks(9);
  // The opening note, 70000 controllers and the closing note make 70002 events, and the index ends
  // one past the last of them.
  EXPECT_EQ(rig.sequencer->NextIndex, kControllers + 2u);
  EXPECT_EQ(rig.PitchVoices().size(), 2u) << "the note after event 65536 sounds";
  const std::vector<Delivery> controls = rig.To("v:1b0");
  EXPECT_EQ(controls.size(), static_cast<std::size_t>(kControllers));
}

TEST(MidiSequencerDelivery, WithoutEventsNothingIsEverDelivered) {
  // A null list and an empty one must behave alike. Start succeeds for both, and without an event
  // there is no end position, so SongEnded stays false even for the largest position.
  for (const bool emptyList : {false, true}) {
    Rig rig(1024);
    rig.AddVoice("v", {kolt::kNoteOnPitch});
    auto events = emptyList ? std::make_unique<kolt::MidiEvents>() : nullptr;
    // An empty list is what a file without a header gives: division 0 as well.
    MidiSequencer& sequencer = rig.Start(std::move(events), 0);
    EXPECT_EQ(rig.prepareStatus, 0);
    rig.RunBlocks(3);
    EXPECT_EQ(sequencer.UntilNext, kNever);
    EXPECT_TRUE(rig.log.empty());
    EXPECT_FALSE(sequencer.SongEndPosition().has_value());
    EXPECT_FALSE(sequencer.SongEnded(std::numeric_limits<std::int64_t>::max()));
  }
}

TEST(MidiSequencerSongEnd, EndsTwoSecondsAfterTheLastEventAtItsTempo) {
  Rig rig(4096);
  Song song;
  // Division 96 at 22050 Hz: the tempo event comes a second in, at the initial tempo; the note
  // one quarter note later at 0.5 s per quarter note, at sample 33075.
  song.Add({Tempo(96, 500000), NoteOn(192, 0, 60)});
  MidiSequencer& sequencer = rig.Start(song, 96, 22050.0f);
  ASSERT_TRUE(sequencer.SongEndPosition().has_value());
  // 96 ticks at 1 s per quarter note are 22050 samples and the next 96 at half a second are 11025,
  // together 33075; the two seconds add 44100. No block has run yet, so the end comes from the
  // list of events and not from playback. The end sample itself already counts as ended.
  EXPECT_EQ(*sequencer.SongEndPosition(), 33075 + 44100);
  EXPECT_FALSE(sequencer.SongEnded(33075 + 44099));
  EXPECT_TRUE(sequencer.SongEnded(33075 + 44100));
}

TEST(MidiSequencerSongEnd, EndFollowsTheSampleRateOfTheCodeBuffer) {
  Rig rig(4096);
  Song song;
  song.Add(NoteOn(600, 0, 60));
  // Division 600: one quarter note of 1 s at the initial tempo, 44100 samples at 44.1 kHz.
  MidiSequencer& sequencer = rig.Start(song, 600, 44100.0f);
  // The two seconds after the last note scale with the rate as well: 88200 samples here against
  // 44100 at 22050 Hz.
  EXPECT_EQ(sequencer.SongEndPosition(), 44100 + 88200);
}

// Four identical voices for channel 0, created v0 first and v3 last.
void AddFourVoices(Rig& rig) {
  for (const char* name : {"v0", "v1", "v2", "v3"}) {
    // The pitch component makes a voice show up in PitchVoices. The other two let VoiceRelease
    // check which voice a note off or key pressure finds.
    rig.AddVoice(name, {kolt::kNoteOnPitch, kolt::kNoteOffVelocity, kolt::kKeyPressure});
  }
}

// A sequence of events for the four voices and the voice expected for each note that starts. A
// note on with velocity 0 is a release, so it has no entry in pitchVoices.
struct AllocationCase {
  const char* name;
  std::vector<kolt::MidiEvent> events;
  std::vector<std::string> pitchVoices;  // the voice of each note on, in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name of the case when
// a test fails, instead of the raw bytes of the struct.
void PrintTo(const AllocationCase& c, std::ostream* out) {
  *out << c.name;
}

class VoiceAllocation : public testing::TestWithParam<AllocationCase> {};

// The expected names can be traced on a list that starts as v0 v1 v2 v3. A note on takes the last
// eligible block and moves it to the front, a release moves its block to the back, and other
// messages leave the order alone.
TEST_P(VoiceAllocation, FollowsTheLeastRecentlyUsedOrder) {
  Rig rig;
  AddFourVoices(rig);
  Song song;
  for (const kolt::MidiEvent& event : GetParam().events) song.Add(event);
  rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(rig.PitchVoices(), GetParam().pitchVoices);
}

// In the case of the block released last, three notes leave the order v1 v2 v3 v0. Releasing 64
// moves v1 to the back and releasing 60 moves v3 behind it, giving v2 v0 v1 v3, so the next two
// notes take v3 and then v1. In the case of the fifth note, four notes bring the order back to v0
// v1 v2 v3, so v3 is taken again although it still plays.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceAllocation,
    testing::Values(
        AllocationCase{"NewNotesTakeTheBlocksCreatedLastFirst",
                       {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOn(20, 0, 64)},
                       {"v3", "v2", "v1"}},
        AllocationCase{"AReleasedBlockTakesTheNextNote",
                       {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOn(20, 0, 64), NoteOff(30, 0, 62),
                        NoteOn(40, 0, 65)},
                       {"v3", "v2", "v1", "v2"}},
        AllocationCase{
            "NoteOnWithVelocityZeroReleasesAsANoteOff",
            {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOn(20, 0, 60, 0), NoteOn(30, 0, 64)},
            {"v3", "v2", "v3"}},
        AllocationCase{"TheBlockReleasedLastIsReusedFirst",
                       {NoteOn(0, 0, 60), NoteOn(1, 0, 62), NoteOn(2, 0, 64), NoteOff(3, 0, 64),
                        NoteOff(4, 0, 60), NoteOn(5, 0, 65), NoteOn(6, 0, 67)},
                       {"v3", "v2", "v1", "v3", "v1"}},
        AllocationCase{"AFifthNoteTakesOverTheBlockThatStartedFirst",
                       {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOn(20, 0, 64), NoteOn(30, 0, 65),
                        NoteOn(40, 0, 67), NoteOn(50, 0, 69)},
                       {"v3", "v2", "v1", "v0", "v3", "v2"}},
        AllocationCase{"KeyPressureDoesNotMoveTheBlock",
                       {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOn(20, 0, 64), NoteOn(30, 0, 65),
                        ChannelEvent(35, 0xA0, 0, 65, 90), NoteOn(40, 0, 67)},
                       {"v3", "v2", "v1", "v0", "v3"}},
        AllocationCase{"ANoteOffOfANoteNotPlayingMovesNothing",
                       {NoteOn(0, 0, 60), NoteOn(10, 0, 62), NoteOff(15, 0, 70), NoteOn(20, 0, 64),
                        NoteOn(30, 0, 65), NoteOn(40, 0, 67)},
                       {"v3", "v2", "v1", "v0", "v3"}}),
    [](const testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

TEST(VoiceRelease, ANoteTakenOverGetsNoNoteOffAndAReleaseFindsItsNewNote) {
  Rig rig;
  AddFourVoices(rig);
  Song song;
  song.Add({NoteOn(0, 0, 60), NoteOn(1, 0, 62), NoteOn(2, 0, 64), NoteOn(3, 0, 65),
            NoteOn(4, 0, 67),                     // takes over v3 from note 60
            NoteOff(5, 0, 60, 127),               // no block plays 60 any more
            NoteOff(6, 0, 67, 127),               // v3's note off
            NoteOff(7, 0, 67, 64),                // a repeated note off still finds v3
            ChannelEvent(8, 0xA0, 0, 67, 127)});  // and so does key pressure
  rig.Start(song);
  rig.RunBlocks(1);
  const std::vector<Delivery> v3 = rig.To("v3:81");
  EXPECT_EQ(Samples(v3), (std::vector<std::int64_t>{6, 7}));
  // Release velocities index the curve directly: 127 gives 32768 and 64 gives 12495. The channel
  // volume does not scale them as it does the velocity of a note on.
  EXPECT_EQ(Values(v3), (std::vector<double>{32768, 12495}));
  EXPECT_EQ(Samples(rig.To("v3:a0")), (std::vector<std::int64_t>{8}));
  for (const char* other : {"v0:81", "v1:81", "v2:81"}) EXPECT_TRUE(rig.To(other).empty());
}

TEST(VoiceMessages, ANoteOnSendsPitchVelocityTriggersAndBendInThatOrder) {
  Rig rig;
  // Registered in the reverse order, and the velocity twice: calls follow the order of the
  // codes, and within a code the order of the components.
  rig.AddVoice("v", {kolt::kPitchBend, kolt::kNoteOnStop, kolt::kNoteOnReset, kolt::kNoteOnVelocity,
                     kolt::kNoteOnPitch, kolt::kNoteOnVelocity});
  Song song;
  // Bends are delivered relative to the centre 8192, so 8192 + 1000 arrives as 1000. At that
  // moment no block has played on channel 0; the channel keeps the bend, and the note at tick 5
  // brings it along.
  song.Add({ChannelEvent(0, 0xE0, 0, 8192 + 1000), NoteOn(5, 0, 69, 127)});
  rig.Start(song);
  rig.RunBlocks(1);
  std::vector<std::string> order;
  for (const Delivery& d : rig.log) {
    // Each entry joins the component, a letter for the kind of call and the value cut to an
    // integer, so one comparison covers order, target and value.
    order.push_back(d.node + d.operation + std::to_string(static_cast<long long>(d.value)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"v:90F440", "v:91V32361", "v:91V32361", "v:92T1",
                                             "v:93T0", "v:e0V1000"}))
      << "the bend before the note reaches no block; the note starts with it";
}

TEST(VoiceMessages, ANoteOffSendsReleaseVelocityThenBothTriggers) {
  Rig rig;
  rig.AddVoice(
      "v", {kolt::kNoteOffReset, kolt::kNoteOffStop, kolt::kNoteOffVelocity, kolt::kNoteOnReset});
  Song song;
  // The second release is a note on with velocity 0. It must send the same three calls as a real
  // note off, with a release velocity of 0.
  song.Add({NoteOn(0, 0, 60), NoteOff(10, 0, 60, 64), NoteOn(20, 0, 60), NoteOn(30, 0, 60, 0)});
  rig.Start(song);
  rig.RunBlocks(1);
  std::vector<std::string> order;
  for (const Delivery& d : rig.log) {
    order.push_back(std::to_string(d.sample) + d.node + d.operation +
                    std::to_string(static_cast<long long>(d.value)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0v:92T1", "10v:81V12495", "10v:82T0", "10v:83T1",
                                             "20v:92T1", "30v:81V0", "30v:82T0", "30v:83T1"}));
}

// A channel volume and a note velocity, with the entry of VelocityCurve they should select
// together. The expected index is volume × velocity ÷ 128, rounded down.
struct VelocityCase {
  const char* name;
  int volume;  // controller 7 before the note; -1 for none
  int velocity;
  int curveIndex;
};

void PrintTo(const VelocityCase& c, std::ostream* out) {
  *out << c.name;
}

class NoteVelocity : public testing::TestWithParam<VelocityCase> {};

TEST_P(NoteVelocity, IsScaledByTheChannelVolumeBeforeTheCurve) {
  const VelocityCase& c = GetParam();
  Rig rig;
  rig.AddVoice("v", {kolt::kNoteOnVelocity, kolt::kNoteOnReset});
  Song song;
  // The volume goes in at tick 0 and the note at tick 1, so the volume is in force when the note
  // starts.
  if (c.volume >= 0) song.Add(ChannelEvent(0, 0xB0, 0, 7, c.volume));
  song.Add(NoteOn(1, 0, 60, c.velocity));
  rig.Start(song);
  rig.RunBlocks(1);
  const std::vector<Delivery> velocity = rig.To("v:91");
  ASSERT_EQ(velocity.size(), 1u);
  EXPECT_EQ(velocity[0].value, kolt::VelocityCurve[c.curveIndex]);
  EXPECT_EQ(rig.To("v:92").size(), 1u) << "still a note on";
}

// 64 × 100 ÷ 128 is exactly 50, while 127 × 64 ÷ 128 is 63.5 and drops to 63. 1 × 100 ÷ 128 drops
// to 0, yet the note must still start: only a velocity of 0 in the event itself makes a release.
// Without a volume event the channel acts as if set to 127, and 127 × 127 ÷ 128 gives entry 126,
// so even the loudest note stays below entry 127.
INSTANTIATE_TEST_SUITE_P(Cases, NoteVelocity,
                         testing::Values(VelocityCase{"FullVolumeFullVelocity", -1, 127, 126},
                                         VelocityCase{"HalfVolume", 64, 100, 50},
                                         VelocityCase{"ScaledToZeroStaysANoteOn", 1, 100, 0},
                                         VelocityCase{"VolumeZero", 0, 127, 0},
                                         VelocityCase{"FullVolumeSetAgain", 127, 64, 63}),
                         [](const testing::TestParamInfo<VelocityCase>& info) {
                           return info.param.name;
                         });

TEST(VoiceMessages, FullScaleVelocityIsCurveEntry126) {
  // No rig is started here, so the test fills the tables itself before reading them.
  kolt::InitMidiTables();
  EXPECT_EQ(kolt::VelocityCurve[126], 32361);
}

TEST(ChannelMessages, ABendReachesOnlyTheBlocksWhoseLastNoteCameFromItsChannel) {
  Rig rig;
  rig.AddVoice("a", {kolt::kPitchBend, kolt::kNoteOnPitch}, 1u << 3);
  rig.AddVoice("b", {kolt::kPitchBend, kolt::kNoteOnPitch}, 1u << 0);
  rig.AddVoice("c", {kolt::kPitchBend, kolt::kNoteOnPitch}, 1u << 3);
  Song song;
  // Channel 3 is open to a and c, and c, added later, takes the first note. The bend of 10000 is
  // 1808 above the centre and reaches c at once; a gets it at sample 30, when its own first note
  // starts.
  song.Add({NoteOn(0, 0, 60),                  // b
            NoteOn(10, 3, 62),                 // c
            ChannelEvent(20, 0xE0, 3, 10000),  // c only: a has never played
            NoteOn(30, 3, 64),                 // a, with the stored bend
            ChannelEvent(40, 0xE0, 0, 0)});    // b only
  rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(Samples(rig.To("a:e0")), (std::vector<std::int64_t>{30}));
  EXPECT_EQ(Values(rig.To("a:e0")), (std::vector<double>{1808}));
  // A note on sends the bend even when it is 0, hence the entry at sample 0. The raw bend 0 at
  // sample 40 is the lowest one, -8192.
  EXPECT_EQ(Samples(rig.To("b:e0")), (std::vector<std::int64_t>{0, 40}));
  EXPECT_EQ(Values(rig.To("b:e0")), (std::vector<double>{0, -8192}));
  EXPECT_EQ(Samples(rig.To("c:e0")), (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(Values(rig.To("c:e0")), (std::vector<double>{0, 1808}));
}

TEST(ChannelMessages, ControllersReachOnlyComponentsOfTheirNumber) {
  Rig rig;
  rig.AddVoice("v", {kolt::kNoteOnPitch, kolt::ControllerCode(7), kolt::ControllerCode(10),
                     kolt::kChannelPressure});
  Song song;
  song.Add({ChannelEvent(0, 0xB0, 0, 10, 5),  // before any note: no block has the channel
            NoteOn(1, 0, 60), ChannelEvent(2, 0xB0, 0, 10, 127), ChannelEvent(3, 0xB0, 0, 7, 64),
            ChannelEvent(4, 0xB0, 0, 11, 1), ChannelEvent(5, 0xD0, 0, 127),
            ChannelEvent(6, 0xB0, 1, 10, 3)});  // another channel
  rig.Start(song);
  rig.RunBlocks(1);
  // The controller number sits above the status byte: 7 × 256 + 0xB0 = 1968, or 7b0 in hex, which
  // is the name used in the lookups below.
  EXPECT_EQ(kolt::ControllerCode(7), 1968);
  EXPECT_EQ(Samples(rig.To("v:ab0")), (std::vector<std::int64_t>{2}));
  // Controller values are scaled by 256, so 127 becomes 32512. Channel pressure 127 gives 32768
  // instead, so the two scales must not be mixed up.
  EXPECT_EQ(Values(rig.To("v:ab0")), (std::vector<double>{127 * 256}));
  EXPECT_EQ(Values(rig.To("v:7b0")), (std::vector<double>{64 * 256}));
  EXPECT_EQ(Values(rig.To("v:d0")), (std::vector<double>{32768}));
}

TEST(ChannelMessages, ProgramsAndNotesSelectTheEligibleBlocks) {
  Rig rig;
  std::bitset<128> programFive;
  programFive.set(5);
  std::bitset<128> highNotes;
  for (int note = 72; note < 128; ++note) highNotes.set(note);
  // The arguments after the codes are the channel mask, the programs and the notes a voice
  // accepts; std::nullopt sets no limit on the notes, which is why this voice takes both 60 and
  // 90.
  rig.AddVoice("low", {kolt::kNoteOnPitch}, 0xFFFF, std::bitset<128>().set(), std::nullopt);
  rig.AddVoice("high", {kolt::kNoteOnPitch}, 0xFFFF, std::bitset<128>().set(), highNotes);
  rig.AddVoice("five", {kolt::kNoteOnPitch}, 0xFFFF, programFive, std::nullopt);
  Song song;
  // The order of the blocks starts as low, high, five, and the search runs from the back. After
  // the first three notes it is five, high, low, so note 90 with program 9 goes to low although
  // high would accept it too.
  song.Add({NoteOn(0, 0, 60),                               // five lacks program 0, high 60
            NoteOn(1, 0, 80),                               // high: the last eligible
            ChannelEvent(2, 0xC0, 2, 5), NoteOn(3, 2, 80),  // five, on channel 2
            ChannelEvent(4, 0xC0, 5, 9), NoteOn(5, 5, 90),  // low, now the last block
            NoteOn(6, 1, 60)});                             // low again: only it takes 60
  rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(rig.PitchVoices(), (std::vector<std::string>{"low", "high", "five", "low", "low"}));
}

TEST(ChannelMessages, ANoteNoBlockServesIsDropped) {
  Rig rig;
  rig.AddVoice("v", {kolt::kNoteOnPitch, kolt::kNoteOffVelocity}, 1u << 1);
  Song song;
  // The mask admits channel 1 alone, so the note on channel 0 finds no voice. Its note off must
  // then find none either, or v:81 would have an entry.
  song.Add({NoteOn(0, 0, 60), NoteOff(1, 0, 60), NoteOn(2, 1, 61)});
  rig.Start(song);
  rig.RunBlocks(1);
  EXPECT_EQ(rig.PitchVoices(), (std::vector<std::string>{"v"}));
  EXPECT_TRUE(rig.To("v:81").empty());
}

// The console output of a run, captured in a temporary file.
class CapturedConsole {
 public:
  CapturedConsole() : file_(std::tmpfile()), console_(file_, file_, false) {}
  ~CapturedConsole() { std::fclose(file_); }
  kolt::Console& Console() { return console_; }
  // Returns everything written since the start, not just what is new. Flush comes first, since
  // text still held back by the console would be missing. Reading up to the end of the file leaves
  // the position there, so later output is appended.
  std::string Text() {
    console_.Flush();
    std::string text;
    std::rewind(file_);
    // c is an int because EOF must stay distinct from the byte 0xFF.
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  // Must stay declared before console_: members are initialised in the order of declaration, and
  // console_ is built from this open file.
  std::FILE* file_;
  kolt::Console console_;
};

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A raw event text and what EventText should make of it. Mode 1 treats the slash, backslash and at
// sign as plain text; mode 2 turns them into line breaks.
struct TextCase {
  const char* name;
  std::uint8_t karaokeMode;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class EventTexts : public testing::TestWithParam<TextCase> {};

TEST_P(EventTexts, AreShownAsTheKaraokeModeAsks) {
  EXPECT_EQ(kolt::EventText(GetParam().text, GetParam().karaokeMode), GetParam().shown);
}

// The limit is 255 bytes of output. 200 breaks of two bytes are cut after 127 pairs and a single
// "\r", but escapes and UTF-8 letters are dropped whole: 253 bytes plus a four-byte escape, or 254
// plus a two-byte letter, would go over. One literal is split before "2J" because a hex escape
// would otherwise swallow the 2. The text with a NUL needs its explicit length, or it would end
// after the a.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventTexts,
    testing::Values(TextCase{"PlainTextAsItStands", 1, "Hello/world", "Hello/world"},
                    TextCase{"KaraokeBreaksAtSlash", 2, "Hello/world", "Hello\r\nworld"},
                    TextCase{"KaraokeBreaksAtAtSignAndBackslash", 2, "@a\\b", "\r\na\r\nb"},
                    TextCase{"LongTextIsCut", 1, std::string(300, 'x'), std::string(255, 'x')},
                    TextCase{"BreaksCountTowardsTheLimit", 2, std::string(200, '/'),
                             Repeated("\r\n", 127) + "\r"},
                    TextCase{"ControlCharactersCannotReachTheTerminal", 1, "a\x1b[2J\x07\tb\x7f",
                             "a\\x1B[2J\\x07\\x09b\\x7F"},
                    TextCase{"NulBytesStayInside", 1, std::string("a\0b", 3), "a\\x00b"},
                    TextCase{"LineBreaksOfTheFileAreShownNotObeyed", 1, "one\r\ntwo\rX",
                             "one\\x0D\\x0Atwo\\x0DX"},
                    TextCase{"KaraokeBreaksStayBesideEscapes", 2, "\x1b[31m/red\\\x9b",
                             "\\x1B[31m\r\nred\r\n\\x9B"},
                    TextCase{"BackslashIsPlainTextOutsideKaraoke", 1, "C:\\x41", "C:\\x41"},
                    TextCase{"LettersOfUtf8Stay", 2, "Fr\xC3\xA8re/Jacques \xE2\x99\xAA",
                             "Fr\xC3\xA8re\r\nJacques \xE2\x99\xAA"},
                    TextCase{"Latin1AndC1ControlsAreEscaped", 1,
                             "Fr\xE8re \xC2\x9B"
                             "2J",
                             "Fr\\xE8re \\xC2\\x9B2J"},
                    TextCase{"TheCutKeepsAnEscapeWhole", 1, std::string(253, 'x') + "\x1b",
                             std::string(253, 'x')},
                    TextCase{"TheCutKeepsALetterWhole", 1, std::string(254, 'x') + "\xC3\xA9",
                             std::string(254, 'x')}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ShowText, KaraokeModesWriteTextEventsWhenTheirBlockIsBuilt) {
  for (const std::uint8_t mode : {1, 2}) {
    // Declared before the rig, so it outlives the sequencer that is handed a pointer to its
    // console.
    CapturedConsole captured;
    Rig rig(1000);
    Song song;
    // With blocks of 1000 samples the text at 1500 belongs to the second block and must not appear
    // after the first. The text of type 3 is written in neither mode.
    song.Text(10, 1, "Hello/world").Text(20, 3, "Track name").Text(1500, 2, "(c)");
    rig.Start(song, 22050, 22050.0f, mode, &captured.Console());
    rig.RunBlocks(1);
    const std::string firstBlock = captured.Text();
    rig.RunBlocks(1);
    // Mode 1 ends each text with a line break. Mode 2 adds none, so that syllables join up, and
    // breaks only where the text asks for it.
    if (mode == 1) {
      EXPECT_EQ(firstBlock, "Hello/world\n");
      EXPECT_EQ(captured.Text(), "Hello/world\n(c)\n");
    } else {
      EXPECT_EQ(firstBlock, "Hello\r\nworld");
      EXPECT_EQ(captured.Text(), "Hello\r\nworld(c)");
    }
  }
}

TEST(VoiceBlocks, CodesHoldTheLowBytesOfTheComponentCodes) {
  kolt::MidiVoiceBlock block({{nullptr, kolt::ControllerCode(7), 0}, {nullptr, 0x91, 0}}, 1,
                             std::bitset<128>().set(0), std::nullopt);
  EXPECT_EQ(block.ComponentTotal, 2);
  EXPECT_TRUE(block.Codes.test(0xB0));
  EXPECT_TRUE(block.Codes.test(0x91));
  EXPECT_EQ(block.Codes.count(), 2u);
  // 0xFF marks a block that has not played yet. It lies outside the 128 notes and 16 channels, so
  // it cannot match a real event.
  EXPECT_EQ(block.Note, 0xFF);
  EXPECT_EQ(block.NoteChannel, 0xFF);
}

TEST(VoiceBlocks, MovesKeepTheOrderOfTheOthers) {
  kolt::VoiceBlockList list;
  for (int i = 0; i < 5; ++i) {
    list.Append(std::make_unique<kolt::MidiVoiceBlock>(
        std::vector<kolt::MidiComponent>{{nullptr, 0x90, 0}}, static_cast<std::uint16_t>(1 << i),
        std::bitset<128>().set(0), std::nullopt));
  }
  // Each block was given a mask with a single bit, its creation number, so the masks spell the
  // current order as digits.
  const auto order = [&list] {
    std::string text;
    for (std::size_t i = 0; i < list.Count(); ++i) {
      for (int bit = 0; bit < 16; ++bit) {
        if (list.At(i).ChannelMask == (1 << bit)) text += static_cast<char>('0' + bit);
      }
    }
    return text;
  };
  // From 01234, moving index 3 to the front gives 30124. Index 1 then holds block 0, and moving it
  // to the back gives 31240. Arguments are positions in the current order, not block numbers.
  list.MoveToFront(3);
  EXPECT_EQ(order(), "30124");
  list.MoveToBack(1);
  EXPECT_EQ(order(), "31240");
  list.MoveToFront(0);
  // Moving the front block to the front or the last one to the back changes nothing, and an index
  // past the end is ignored.
  list.MoveToBack(4);
  list.MoveToBack(9);
  EXPECT_EQ(order(), "31240");
}

}  // namespace
