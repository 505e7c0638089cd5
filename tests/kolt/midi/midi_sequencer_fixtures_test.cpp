/*
 * Plays each fixture song through a MidiSequencer and checks that every note starts at the sample
 * worked out separately from mido's timing listing. TimingFromMido turns that listing into
 * expected starts, while the rig logs what the sequencer delivers to its voices; the two lists are
 * then compared in order. Frequencies on the expected side come from kolt's own table, so the test
 * is about timing and note choice, not tuning. The song's end position and the delivery of its
 * last event are checked too.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kolt/base/console.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_file_reader.h"
#include "mido_listing.h"
#include "sequencer_rig.h"

namespace {

using sequencer_testing::Delivery;
using sequencer_testing::Rig;

constexpr double kSampleRate = 22050.0;

struct NoteStart {
  std::int64_t sample;
  float frequency;

  // Exact float equality is intended: a start matches only with the same sample and the identical
  // table frequency.
  bool operator==(const NoteStart&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NoteStart& start) {
  return out << start.frequency << " Hz at " << start.sample;
}

// What mido's timing listing says the song plays: where each note starts, in samples from the
// start, and the sample of the last event. Every event's distance from the one before is
// rounded to whole samples on its own, at the tempo in force (1 s per quarter note at first).
struct Timing {
  int division = 0;
  std::vector<NoteStart> starts;
  std::int64_t lastEventSample = 0;
};

Timing TimingFromMido(const std::vector<std::string>& lines) {
  Timing timing;
  std::istringstream header(lines.at(0));
  std::string word;
  int format = 0;
  int tracks = 0;
  header >> word >> format >> tracks >> timing.division;
  // With 480 ticks per quarter note this is 22050 / 480 = 45.9375 samples per tick.
  float samplesPerTick = static_cast<float>(kSampleRate / timing.division);
  std::int64_t tick = 0;
  std::int64_t sample = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream line(lines[i]);
    std::int64_t time = 0;
    std::string kind;
    line >> time >> kind;
    // The gap is converted before the line's own tempo is read, so a tempo change affects only
    // later gaps. Rounding adds up: at 22.96875 samples per tick, 100 events one tick apart end at
    // 2300, not 2297.
    sample += static_cast<std::int64_t>(
        std::nearbyint(static_cast<double>(time - tick) * samplesPerTick));
    tick = time;
    if (kind == "tempo") {
      double microseconds = 0;
      line >> microseconds;
      // A tempo of 500000 microseconds at 480 ticks gives 22050 * 0.5 / 480 = 22.96875.
      samplesPerTick = static_cast<float>(kSampleRate * (microseconds / 1e6) / timing.division);
    } else if (kind == "msg") {
      int status = 0;
      int note = 0;
      int velocity = 0;
      line >> status >> note >> velocity;
      // A note on with velocity 0 is a note off in MIDI, so it starts nothing.
      if ((status & 0xF0) == 0x90 && velocity > 0) {
        timing.starts.push_back({sample, kolt::NoteFrequency[note]});
      }
    }
  }
  // Events of every listed kind move this on, so it can lie after the last note.
  timing.lastEventSample = sample;
  return timing;
}

class RealSong : public testing::TestWithParam<const char*> {};

TEST_P(RealSong, NotesStartAtTheSamplesTheirTicksAndTemposGive) {
  SKIP_WITHOUT_FIXTURES();
  if (midi_testing::PythonWithMido().empty()) {
    GTEST_SKIP() << "no python3 that can import mido (Debian package python3-mido)";
  }
  // Comes before TimingFromMido, which reads NoteFrequency.
  kolt::InitMidiTables();
  const std::string path = testing_support::FixturePath(std::string("midi/") + GetParam());
  int status = 0;
  const std::vector<std::string> listing = midi_testing::MidoListing(path, status, "--timing");
  ASSERT_EQ(status, 0) << "the mido listing failed";
  ASSERT_GT(listing.size(), 1u);
  const Timing expected = TimingFromMido(listing);
  ASSERT_FALSE(expected.starts.empty());

  // The sequencer is given the console that writes here, so the sink stays open until the blocks
  // have run.
  std::FILE* sink = std::fopen("/dev/null", "w");
  kolt::Console quiet(sink, sink, false);
  kolt::MidiFile file = kolt::LoadMidiFile(path, quiet);
  ASSERT_EQ(file.Header.Division, expected.division);

  // Enough voices on every channel that each note on takes one, stealing where it must.
  Rig rig(8192);
  for (int voice = 0; voice < 32; ++voice) {
    // The note on pitch is the voice's only component, so each log entry stands for one note start
    // and its value is the frequency.
    rig.AddVoice(std::to_string(voice), {kolt::kNoteOnPitch}, 0xFFFF);
  }
  kolt::MidiSequencer& sequencer = rig.Start(std::move(file.Events), file.Header.Division,
                                             static_cast<float>(kSampleRate), 1, &quiet);
  // The division rounds down, so one extra block reaches the last event and another runs past it:
  // an event at 20000 with blocks of 8192 gives 2 + 2 = 4 blocks.
  rig.RunBlocks(static_cast<int>(expected.lastEventSample / rig.blockLength) + 2);
  std::fclose(sink);

  std::vector<NoteStart> starts;
  for (const Delivery& d : rig.log) starts.push_back({d.sample, static_cast<float>(d.value)});
  EXPECT_EQ(starts.size(), expected.starts.size());
  std::size_t same = 0;
  while (same < starts.size() && same < expected.starts.size() &&
         starts[same] == expected.starts[same]) {
    ++same;
  }
  EXPECT_EQ(same, expected.starts.size())
      << "first difference at note " << same << ": ours "
      << (same < starts.size() ? starts[same] : NoteStart{}) << ", expected "
      << (same < expected.starts.size() ? expected.starts[same] : NoteStart{});
  // The song ends two seconds, 44100 samples, after its last event.
  EXPECT_EQ(sequencer.SongEndPosition(),
            expected.lastEventSample + static_cast<std::int64_t>(2 * kSampleRate));
  EXPECT_EQ(sequencer.CurrentEvent, nullptr) << "every event was delivered";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealSong, testing::ValuesIn(midi_testing::kMidiFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c && *c != '.'; ++c) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
