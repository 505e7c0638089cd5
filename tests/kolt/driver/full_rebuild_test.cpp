#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::RunProcess;
using testing_support::ScratchDir;

// A format-0 MIDI file at 96 ticks per quarter note and the initial tempo (one quarter note a
// second): a note every 5 ticks on channels 0 to 3, each held for 37 ticks, so that notes start
// and stop inside blocks, several voices sound at once and voices are taken over.
std::string Song() {
  struct Event {
    int tick;
    std::string bytes;
  };
  std::vector<Event> events;
  for (int i = 0; i < 40; ++i) {
    const char channel = static_cast<char>(i % 4);
    const char note = static_cast<char>(48 + (i * 5) % 24);
    events.push_back({i * 5, std::string{static_cast<char>(0x90 | channel), note, 100}});
    events.push_back({i * 5 + 37, std::string{static_cast<char>(0x80 | channel), note, 0}});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
  std::string track;
  int now = 0;
  for (const Event& event : events) {
    const int delta = event.tick - now;
    if (delta >= 128) track += static_cast<char>(0x80 | (delta >> 7));
    track += static_cast<char>(delta & 0x7F);
    track += event.bytes;
    now = event.tick;
  }
  track += std::string("\x00\xFF\x2F\x00", 4);
  auto be32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14) + "MTrk" +
         be32(track.size()) + track;
}

// A short 8-bit tone that ends before most notes do, so that samples also fall silent by
// themselves.
std::string Tone() {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes += static_cast<char>(std::lround(90 * std::sin(i * 0.11) * (1.0 - i / 3000.0)));
  }
  return bytes;
}

const char* const kProgram =
    "{\n"
    "  midifile(\"song.mid\");\n"
    "  add = 0;\n"
    "#repeat 6\n"
    "  midivoice([0:15], [0:127]) {\n"
    "    vel = midi(NOTE_ON_VEL, midi(NOTE_OFF_VEL));\n"
    "    step = midi(NOTE_ON_PITCH, pitch(22050, 440));\n"
    "    tone = midi(NOTE_OFF_STOP, midi(NOTE_ON_RESET, sample(\"tone.raw\", step, 1, 1)))[1];\n"
    "    add = add + tone * vel\n"
    "  };\n"
    "#enddef\n"
    "  outfile(\"out.wav\", 22050, 2, 1, add * 0.3)\n"
    "}\n";

// What a run wrote, or why it failed.
std::string Render(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  const auto result = RunProcess("env", arguments, dir.Path().string());
  if (result.status != 0) return "status " + std::to_string(result.status) + ": " + result.err;
  return testing_support::ReadWholeFile(dir.File("out.wav"));
}

// A MIDI song through sampled voices at short blocks gives the same file with the blocks that
// reuse their code as with every block built anew, on both backends, and the check of the
// reused blocks against full builds finds no difference.
TEST(FullRebuild, ReusedBlocksSoundAsFullBuilds) {
  ScratchDir dir;
  dir.Write("song.mid", Song());
  dir.Write("tone.raw", Tone());
  dir.Write("song.qno", kProgram);
  for (const bool interpret : {false, true}) {
    SCOPED_TRACE(interpret ? "interpreter" : "machine code");
    std::vector<std::string> common = {KOLT_EXECUTABLE, "-l64", "--seconds=3", "song.qno"};
    if (interpret) common.push_back("--interpret");
    std::vector<std::string> full = {"KOLT_CHECK_REBUILD=0"};
    full.insert(full.end(), common.begin(), common.end());
    full.push_back("--full-rebuild");
    std::vector<std::string> reused = {"KOLT_CHECK_REBUILD=0"};
    reused.insert(reused.end(), common.begin(), common.end());
    std::vector<std::string> checked = {"KOLT_CHECK_REBUILD=1"};
    checked.insert(checked.end(), common.begin(), common.end());

    const std::string reference = Render(dir, full);
    ASSERT_GT(reference.size(), 44u + 2 * 22050) << reference.substr(0, 200);
    EXPECT_NE(reference.find_first_not_of('\0', 44), std::string::npos) << "the voices sound";
    EXPECT_EQ(Render(dir, reused), reference);
    EXPECT_EQ(Render(dir, checked), reference);
  }
}

}  // namespace
