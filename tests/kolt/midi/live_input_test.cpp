#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/midi_inputs.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/live_event_timing.h"
#include "kolt/midi/midi_sequencer.h"
#include "sequencer_rig.h"

namespace {

using kolt::MidiClock;
using kolt::MidiMessage;
using sequencer_testing::Delivery;
using sequencer_testing::Rig;
using sequencer_testing::Song;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr double kRate = 22050.0;
constexpr int kBlock = 64;
const MidiClock::time_point kStart = MidiClock::time_point{} + std::chrono::hours(1);

MidiClock::duration Samples(double samples) {
  return std::chrono::duration_cast<MidiClock::duration>(
      std::chrono::duration<double>(samples / kRate));
}

TEST(LiveEventTimingTest, EachBlockStandsForTheBlockOfTimeBeforeItsBuild) {
  // 1000 Hz and blocks of 10 samples: a sample is a millisecond, a block 10 ms.
  kolt::LiveEventTiming timing;
  const auto at = [](double ms) {
    return kStart + std::chrono::duration_cast<MidiClock::duration>(
                        std::chrono::duration<double, std::milli>(ms));
  };
  struct Arrival {
    double at;  // ms
    std::int32_t offset;
  };
  struct Build {
    const char* what;
    double at;   // ms
    double end;  // the stretch's end, ms
    std::vector<Arrival> arrivals;
  };
  const Build builds[] = {
      {"the first block: the 10 ms before it", 100.0, 100.0, {{95.5, 5}, {20.0, 0}, {90.0, 0}}},
      {"a build 0.4 ms late keeps the stretches' phase", 110.4, 110.0, {{100.0, 0}, {109.9, 9}}},
      {"a build earlier than its stretch's end starts them again", 119.0, 119.0, {{110.5, 1}}},
      {"one more than a block late starts them again", 150.0, 150.0, {{141.0, 1}}},
      {"then they go on from there", 160.7, 160.0, {{159.99, 9}, {150.0, 0}}},
  };
  for (const Build& build : builds) {
    SCOPED_TRACE(build.what);
    timing.BeginBlock(at(build.at), 10, 1000.0);
    EXPECT_EQ(timing.StretchEnd(), at(build.end));
    for (const Arrival& arrival : build.arrivals)
      EXPECT_EQ(timing.Offset(at(arrival.at)), arrival.offset) << arrival.at;
  }
  timing.BeginBlock(at(170.0), 10, 1000.0);
  EXPECT_EQ(timing.Offset(at(170.0)), 9) << "never past the block";
}

// What a voice reaches: the velocity curve, the channel volume, key and channel pressure,
// pitch bend, a controller, program changes and voice stealing, on two channels.
void AddVoices(Rig& rig) {
  const std::vector<std::uint16_t> codes = {
      kolt::kNoteOnPitch,     kolt::kNoteOnVelocity, kolt::kNoteOnReset,
      kolt::kNoteOffVelocity, kolt::kNoteOffStop,    kolt::kKeyPressure,
      kolt::kChannelPressure, kolt::kPitchBend,      kolt::ControllerCode(1)};
  rig.AddVoice("a", codes, 0x3, std::bitset<128>().set(0));
  rig.AddVoice("b", codes, 0x3, std::bitset<128>().set(0));
  rig.AddVoice("c", codes, 0x2, std::bitset<128>().set(5));
}

struct Timed {
  std::int64_t sample;
  MidiMessage message;
};

// Every kind of message, at samples across many blocks, some in one block together.
const std::vector<Timed> kPerformance = {
    {100, {0x90, 60, 100}},    {101, {0x90, 64, 90}}, {300, {0xB0, 7, 64}},
    {301, {0x90, 67, 127}},    {700, {0xA0, 64, 50}}, {703, {0xD0, 40, 0}},
    {900, {0xE0, 0x00, 0x50}}, {1000, {0xB0, 1, 33}}, {1500, {0x80, 60, 20}},
    {1501, {0x90, 62, 80}},    {2000, {0xC1, 5, 0}},  {2001, {0x91, 70, 100}},
    {2700, {0x91, 70, 0}},     {2710, {0x81, 71, 5}}, {3333, {0x80, 64, 0}},
};

kolt::MidiEvent AsFileEvent(const Timed& timed) {
  const MidiMessage& m = timed.message;
  const int kind = m.status & 0xF0;
  return sequencer_testing::ChannelEvent(static_cast<std::int32_t>(timed.sample), kind,
                                         m.status & 0x0F,
                                         kind == 0xE0 ? m.data2 * 128 + m.data1 : m.data1, m.data2);
}

// A clock that moves one block of time per block built, each build up to 0.9 ms late.
struct BlockClock {
  MidiClock::time_point Now() const {
    const int jitter = (builds * 7919) % 900;
    return kStart + Samples(static_cast<double>(builds) * kBlock) + microseconds(jitter);
  }
  int builds = 0;
};

// The performance sent live: each message arrives a little after the moment that puts it at
// its sample, with the latency of one block.
void SendLive(kolt::SimulatedMidiInput& input, const std::vector<Timed>& messages) {
  for (const Timed& timed : messages) {
    input.Send(kStart + Samples(static_cast<double>(timed.sample - kBlock) + 0.25), timed.message);
  }
}

std::vector<Delivery> PlayFromFile(const std::vector<Timed>& messages) {
  Rig rig(kBlock);
  AddVoices(rig);
  Song song;
  for (const Timed& timed : messages) song.Add(AsFileEvent(timed));
  rig.Start(song, 22050, static_cast<float>(kRate));
  rig.RunBlocks(60);
  return rig.log;
}

TEST(LiveInputTest, LiveMessagesPlayExactlyAsTheSameEventsOfAFile) {
  Rig rig(kBlock);
  AddVoices(rig);
  auto source = std::make_unique<kolt::SimulatedMidiInput>();
  SendLive(*source, kPerformance);
  kolt::MidiInputSet inputs;
  inputs.Add(std::move(source));
  BlockClock clock;
  inputs.SetClock([&clock] { return clock.Now(); });
  kolt::MidiSequencer& sequencer =
      rig.Start(std::make_unique<kolt::MidiEvents>(), 0, static_cast<float>(kRate));
  sequencer.SetLiveInput(&inputs, nullptr);
  for (int block = 0; block < 60; ++block) {
    rig.RunBlocks(1);
    ++clock.builds;
  }
  const std::vector<Delivery> expected = PlayFromFile(kPerformance);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(rig.log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.log[i].node, expected[i].node);
    EXPECT_EQ(rig.log[i].operation, expected[i].operation);
    EXPECT_EQ(rig.log[i].value, expected[i].value);
    EXPECT_EQ(rig.log[i].sample, expected[i].sample);
  }
}

TEST(LiveInputTest, FileAndLiveEventsMergeInTimeOrder) {
  std::vector<Timed> fromFile;
  std::vector<Timed> live;
  for (std::size_t i = 0; i < kPerformance.size(); ++i)
    (i % 2 == 0 && kPerformance[i].sample < 2000 ? fromFile : live).push_back(kPerformance[i]);
  Rig rig(kBlock);
  AddVoices(rig);
  Song song;
  for (const Timed& timed : fromFile) song.Add(AsFileEvent(timed));
  auto source = std::make_unique<kolt::SimulatedMidiInput>();
  SendLive(*source, live);
  kolt::MidiInputSet inputs;
  inputs.Add(std::move(source));
  BlockClock clock;
  inputs.SetClock([&clock] { return clock.Now(); });
  kolt::MidiSequencer& sequencer = rig.Start(song, 22050, static_cast<float>(kRate));
  sequencer.SetLiveInput(&inputs, nullptr);
  for (int block = 0; block < 60; ++block) {
    rig.RunBlocks(1);
    ++clock.builds;
  }
  const std::vector<Delivery> expected = PlayFromFile(kPerformance);
  ASSERT_EQ(rig.log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rig.log[i].node, expected[i].node) << i;
    EXPECT_EQ(rig.log[i].value, expected[i].value) << i;
    EXPECT_EQ(rig.log[i].sample, expected[i].sample) << i;
  }
}

TEST(LiveInputTest, NotesTenMillisecondsApartKeepTheirSpacingToTheSample) {
  // Arrival stamps at arbitrary moments, builds jittering by up to 0.9 ms: every message is
  // delivered in the block built after it arrived or the next, at one block after its arrival
  // on the run's sample clock.
  for (int block : {64, 256, 1000}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    Rig rig(block);
    rig.AddVoice("v", {kolt::kNoteOnPitch}, 1);
    rig.AddVoice("w", {kolt::kNoteOnPitch}, 1);
    auto source = std::make_unique<kolt::SimulatedMidiInput>();
    std::vector<MidiClock::time_point> arrivals;
    for (int pair = 0; pair < 20; ++pair) {
      const MidiClock::time_point first = kStart + microseconds(12345 + 97531 * pair);
      arrivals.push_back(first);
      arrivals.push_back(first + milliseconds(10));
    }
    for (std::size_t i = 0; i < arrivals.size(); ++i)
      source->Send(arrivals[i], {0x90, static_cast<std::uint8_t>(40 + i), 100});
    kolt::MidiInputSet inputs;
    inputs.Add(std::move(source));
    int builds = 0;
    inputs.SetClock([&] {
      return kStart + Samples(static_cast<double>(builds) * block) +
             microseconds((builds * 7919) % 900);
    });
    kolt::MidiSequencer& sequencer =
        rig.Start(std::make_unique<kolt::MidiEvents>(), 0, static_cast<float>(kRate));
    sequencer.SetLiveInput(&inputs, nullptr);
    const int blocks = static_cast<int>(2.5 * kRate / block);
    for (int i = 0; i < blocks; ++i) {
      rig.RunBlocks(1);
      ++builds;
    }
    const std::vector<Delivery> starts = rig.To("");
    ASSERT_EQ(starts.size(), arrivals.size());
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      const std::chrono::duration<double> since = arrivals[i] - kStart;
      const double due = since.count() * kRate + block;
      EXPECT_NEAR(static_cast<double>(starts[i].sample), due, 1.0) << i;
      if (i % 2 == 1) {
        EXPECT_NEAR(static_cast<double>(starts[i].sample - starts[i - 1].sample), 0.010 * kRate,
                    1.0)
            << i;
      }
    }
  }
}

// The first blocks fill the device's ring of eight at once, a little after the run began;
// the ninth waits for the device, which began to play when the first block was queued. Every
// message, whether it came while the ring was filled, in the ring's time before the run or
// later, is delivered a ring after its arrival counted from the first build, so that notes
// keep their spacing from the first; one that came earlier still is played at once.
TEST(LiveInputTest, NotesThatArriveWhileTheRingFillsKeepTheirSpacing) {
  constexpr int kRing = 8;
  for (int block : {64, 256}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    Rig rig(block);
    rig.AddVoice("v", {kolt::kNoteOnPitch}, 1);
    rig.AddVoice("w", {kolt::kNoteOnPitch}, 1);
    const double blockMs = 1000.0 * block / kRate;
    const auto at = [](double ms) {
      return kStart + std::chrono::duration_cast<MidiClock::duration>(
                          std::chrono::duration<double, std::milli>(ms));
    };
    // Arrival times in ms from the first build: long before the run, in the ring's time
    // before it, while the ring is filled, before the ninth build and on.
    const std::vector<double> arrivals = {-50 * blockMs, -2.5 * blockMs, -0.3, 0.05, 0.2,  0.7,
                                          1.1,           11.1,           20.0, 30.0, 45.3, 55.3};
    auto source = std::make_unique<kolt::SimulatedMidiInput>();
    for (std::size_t i = 0; i < arrivals.size(); ++i)
      source->Send(at(arrivals[i]), {0x90, static_cast<std::uint8_t>(40 + i), 100});
    kolt::MidiInputSet inputs;
    inputs.Add(std::move(source));
    // Building the first block and queueing it takes 1 ms, every other build of the ring
    // 0.1 ms; then each build waits for a buffer to be played, up to 0.9 ms late.
    int builds = 0;
    inputs.SetClock([&] {
      if (builds < kRing) return at(builds == 0 ? 0.0 : 1.0 + 0.1 * builds);
      return at(1.0 + blockMs * (builds - kRing + 1) + 0.001 * ((builds * 7919) % 900));
    });
    kolt::MidiSequencer& sequencer =
        rig.Start(std::make_unique<kolt::MidiEvents>(), 0, static_cast<float>(kRate));
    sequencer.SetLiveInput(&inputs, nullptr, kRing);
    for (int i = 0; i < kRing + static_cast<int>(70 / blockMs) + 2; ++i) {
      rig.RunBlocks(1);
      ++builds;
    }
    const std::vector<Delivery> starts = rig.To("");
    ASSERT_EQ(starts.size(), arrivals.size());
    EXPECT_EQ(starts[0].sample, 0) << "a message from long before the run is played at once";
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      const double due = arrivals[i] / 1000.0 * kRate + kRing * block;
      EXPECT_NEAR(static_cast<double>(starts[i].sample), due, 1.0) << arrivals[i] << " ms";
    }
  }
}

}  // namespace
