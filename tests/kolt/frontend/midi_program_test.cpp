/*
 * Plays MIDI fixtures through a compiled program and compares the WAV file it writes, sample by
 * sample, with levels worked out from mido's listing of the same song. The test parses the
 * program, builds and executes blocks until the sequencer reports the end of the song, closes the
 * outputs and reads the file back through WavSamples. ExpectedLevels then replays the listing over
 * the same number of samples, using the program's own velocity curve. Without the fixtures or mido
 * the test is skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "compilation.h"
#include "fixtures.h"
#include "kolt/base/run_settings.h"
#include "kolt/midi/midi_compilation.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"
#include "tests/kolt/midi/mido_listing.h"

namespace {

constexpr int kRate = 22050;
constexpr int kBlock = 4096;

// The 16-bit samples of the data chunk of a WAV file.
std::vector<std::int16_t> WavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  // The walk starts behind the 12 bytes of "RIFF", a size and "WAVE"; a chunk has a 4-byte name
  // and a 4-byte size ahead of its content.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The size is capped at the bytes left in the file, so a chunk that claims more cannot make
      // the copy run past the end.
      samples.resize(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      break;
    }
    at += 8 + size;
  }
  return samples;
}

// What one voice that takes every note plays, from mido's timing listing: the level of each
// note on (its velocity scaled by the channel volume, on the velocity curve) from its sample
// on, the release velocity at its own note's note off, 0 at a note on of velocity 0. The
// samples of the events are the sums of their rounded distances at the tempo in force.
std::vector<std::int16_t> ExpectedLevels(const std::vector<std::string>& lines,
                                         std::size_t length) {
  std::istringstream header(lines.at(0));
  std::string word;
  int format = 0;
  int tracks = 0;
  int division = 0;
  header >> word >> format >> tracks >> division;
  std::vector<std::int16_t> levels(length, 0);
  float samplesPerTick = static_cast<float>(kRate * 1.0 / division);
  std::int64_t tick = 0;
  std::int64_t sample = 0;
  // A channel without a volume message counts as 127, so velocity 100 is looked up at 127 * 100 /
  // 128 = 99.
  std::array<int, 16> volume;
  volume.fill(127);
  int note = -1;
  int channel = -1;
  // Fills from the current sample to the end; a later event overwrites the tail, so a level holds
  // until the next one. An event at or past length changes nothing.
  const auto set = [&](int value) {
    const auto clipped = static_cast<std::int16_t>(std::min(value, 32767));
    for (std::size_t i = static_cast<std::size_t>(sample); i < length; ++i) levels[i] = clipped;
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream line(lines[i]);
    std::int64_t time = 0;
    std::string kind;
    line >> time >> kind;
    // Each distance is rounded by itself: at 114.84375 samples a tick, four steps of 1 tick give 4
    // * 115 = 460, one step of 4 ticks gives 459. The tempo used is the one before this line, so a
    // change counts from its own tick on.
    sample += static_cast<std::int64_t>(
        std::nearbyint(static_cast<double>(time - tick) * samplesPerTick));
    tick = time;
    if (kind == "tempo") {
      double microseconds = 0;
      line >> microseconds;
      samplesPerTick = static_cast<float>(kRate * (microseconds / 1e6) / division);
      continue;
    }
    if (kind != "msg") continue;
    int status = 0;
    int first = 0;
    int second = 0;
    line >> status >> first >> second;
    const int c = status & 0x0F;
    const bool noteOn = (status & 0xF0) == 0x90 && second > 0;
    const bool release = (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && second == 0);
    if (noteOn) {
      set(kolt::VelocityCurve[volume[c] * second / 128]);
      // Remembers the latest note, so that the note off of a note it replaced no longer matches
      // and leaves the level alone.
      note = first;
      channel = c;
    } else if (release && first == note && c == channel) {
      set((status & 0xF0) == 0x80 ? kolt::VelocityCurve[second] : 0);
    } else if ((status & 0xF0) == 0xB0 && first == 7) {
      volume[c] = second;
    }
  }
  return levels;
}

class MidiProgramRun : public testing::TestWithParam<const char*> {};

// A program with one voice for every channel and program, whose velocity goes straight to a
// WAV file, through the parser, the built-ins, the sequencer and the generated code.
TEST_P(MidiProgramRun, WritesTheVoiceLevelAtTheSamplesOfTheNotes) {
  SKIP_WITHOUT_FIXTURES();
  if (midi_testing::PythonWithMido().empty()) {
    GTEST_SKIP() << "no python3 that can import mido (Debian package python3-mido)";
  }
  kolt::InitMidiTables();
  const std::string path = testing_support::FixturePath(std::string("midi/") + GetParam());
  int status = 0;
  const std::vector<std::string> listing = midi_testing::MidoListing(path, status, "--timing");
  ASSERT_EQ(status, 0);

  testing_support::Compilation compilation(
      "{ midifile(\"" + path +
      "\");\r\n"
      "level = 0;\r\n"
      "midivoice([0:15], [0:127]) { level = midi(145, midi(129)) };\r\n"
      "outfile(\"song.wav\", 22050, 2, 1, level) }\r\n");
  compilation.Parser().ParseProgram();
  kolt::MidiCompilation& midi = compilation.Midi();
  ASSERT_EQ(midi.VoiceBlocks.Count(), 1u);
  kolt::MidiSequencer& sequencer = kolt::CreateMidiSequencer(
      compilation.Code(), midi, compilation.Settings(), kolt::StandardConsole());
  ASSERT_EQ(compilation.Code().Prepare(kBlock, kRate, kolt::CodeBuffer::kClipEnabled), 0);
  int blocks = 0;
  // The end is checked between whole blocks, so the file runs on to a block boundary and its
  // length is blocks * kBlock.
  while (!sequencer.SongEnded(compilation.Code().samplePosition)) {
    ASSERT_EQ(compilation.Code().BuildBlock(kBlock), 0);
    compilation.Code().Execute(kBlock);
    ++blocks;
  }
  compilation.Outputs().CloseAll();

  const std::vector<std::int16_t> written = WavSamples(compilation.Dir().File("song.wav"));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(blocks) * kBlock);
  const std::vector<std::int16_t> expected = ExpectedLevels(listing, written.size());
  // Stops at the first difference. The message below is built only on failure, when same is still
  // a valid index.
  std::size_t same = 0;
  while (same < written.size() && written[same] == expected[same]) ++same;
  EXPECT_EQ(same, written.size()) << "first difference at sample " << same << ": " << written[same]
                                  << " written, " << expected[same] << " expected";
  // Guards against an empty success: two silent sides would also be equal.
  EXPECT_NE(std::count(written.begin(), written.end(), 0),
            static_cast<std::ptrdiff_t>(written.size()))
      << "the voice sounds";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MidiProgramRun, testing::ValuesIn(midi_testing::kMidiFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           // Test names allow letters, digits and underscores, so "a-b.mid"
                           // becomes "a_b"; fixtures must differ before their first dot.
                           for (const char* c = info.param; *c && *c != '.'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
