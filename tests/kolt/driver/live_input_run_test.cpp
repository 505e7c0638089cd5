#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "common/buffered_stream.h"
#include "kolt/audio/midi_inputs.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/program_run.h"
#include "kolt/midi/midi_tables.h"
#include "loop_rig.h"
#include "process_runner.h"
#include "scratch_dir.h"
#include "tests/kolt/midi/mido_listing.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ScratchDir;

constexpr int kRate = 22050;
constexpr int kBlock = 256;
constexpr double kSeconds = 2.0;

int NullOutputNumber() {
  const auto devices = kolt::SystemDevices(kolt::AudioDirection::Output);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == "null") return static_cast<int>(i + 1);
  }
  return 0;
}

// One voice whose level is its note's velocity on the velocity curve from the note on, and
// the release velocity from the note off; played on the null device and written to a file.
std::string Program(int device, const std::string& outfile) {
  return "{ level = 0;\n"
         "midivoice([0:15], [0:127]) { level = midi(145, midi(129)) };\n"
         "outdevice(" +
         std::to_string(device) + ", 22050, 2, 1, level);\n" + "outfile(\"" + outfile +
         "\", 22050, 2, 1, level) }\n";
}

std::vector<std::int16_t> WaveSamples(const std::string& path) {
  kolt::SoundFileInfo info;
  if (!kolt::ReadSoundFileHeader(path, info)) return {};
  const std::string bytes = testing_support::ReadWholeFile(path);
  std::vector<std::int16_t> samples;
  for (std::size_t at = static_cast<std::size_t>(info.dataOffset);
       at + 1 < bytes.size() && samples.size() * 2 < static_cast<std::size_t>(info.dataLength);
       at += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  }
  return samples;
}

// The first sample from `from` on where the level becomes `level`; -1 when it never does.
std::int64_t Onset(const std::vector<std::int16_t>& samples, std::int64_t from, int level) {
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(from, 0));
       i < samples.size(); ++i) {
    if (samples[i] == level) return static_cast<std::int64_t>(i);
  }
  return -1;
}

struct Written {
  std::vector<std::uint8_t> bytes;
  int afterMs;  // after the FIFO was opened
  Clock::time_point at{};
};

// Writes the notes into the FIFO at their times, once the run has opened it.
void WriteNotes(const std::string& fifo, std::vector<Written>& notes) {
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  if (fd < 0) return;
  const Clock::time_point opened = Clock::now();
  for (Written& note : notes) {
    std::this_thread::sleep_until(opened + std::chrono::milliseconds(note.afterMs));
    note.at = Clock::now();
    if (::write(fd, note.bytes.data(), note.bytes.size()) < 0) break;
  }
  ::close(fd);
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Live notes from a FIFO drive the voice of a run on the paced null device: each sounds where
// its writing time puts it, two notes 10 ms apart keep their spacing, and the notes end. The
// take, read back by mido, holds the notes at the samples where they sounded, and a rendering
// of it writes the same samples.
TEST(LiveInputRunTest, NotesFromAFifoSoundInTimeAndTheTakePlaysThemAgain) {
  const int null = NullOutputNumber();
  ASSERT_GT(null, 0);
  kolt::InitMidiTables();
  ScratchDir dir;
  const std::string fifo = dir.File("keys.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.Write("KOLT.I", Program(null, dir.File("live.wav")));
  dir.Write("again.qno", Program(null, "again.wav"));

  // A reference note, a pair 10 ms apart (the second takes the voice over) and a late note.
  std::vector<Written> notes = {
      {{0x90, 60, 100}, 400}, {{0x80, 60, 0}, 500},    {{0x90, 62, 64}, 700}, {{0x90, 64, 90}, 710},
      {{0x80, 64, 0}, 900},   {{0x91, 66, 110}, 1300}, {{0x81, 66, 0}, 1450},
  };
  std::thread writer([&] { WriteNotes(fifo, notes); });

  kolt::RunSettings settings;
  settings.SourceFileName = "live.qno";
  settings.BlockLength = kBlock;
  settings.StopSeconds = kSeconds;
  settings.AdaptiveQuality = false;
  settings.MidiInputs = {fifo};
  settings.MidiRecordFileName = dir.File("take.mid");
  std::vector<kolt::LiveMidiEvent> taken;
  testing_support::CapturedConsole console(false);
  testing_support::ScriptedKeys keys;
  kolt::RunEnvironment environment{console.Console(), keys};
  environment.openMidiInputs = [&taken](const kolt::RunSettings& run, std::string& problem) {
    std::unique_ptr<kolt::MidiInputSet> inputs = kolt::OpenMidiInputs(run.MidiInputs, problem);
    if (inputs) inputs->OnTaken = [&taken](const kolt::LiveMidiEvent& e) { taken.push_back(e); };
    return inputs;
  };
  common::BufferedStream intermediate(dir.File("KOLT.I"), common::BufferedStream::Mode::Read, 2048);
  const int status = kolt::CompileAndRun(intermediate, settings, environment);
  writer.join();
  ASSERT_EQ(status, 0) << console.Errors();
  ASSERT_EQ(taken.size(), notes.size()) << "every message was delivered";

  const std::vector<std::int16_t> live = WaveSamples(dir.File("live.wav"));
  ASSERT_EQ(live.size(), static_cast<std::size_t>(std::ceil(kSeconds * kRate / kBlock)) * kBlock);
  // A note on's velocity scaled by the channel volume (127), on the velocity curve.
  const auto curve = [](int velocity) {
    return static_cast<int>(kolt::VelocityCurve[127 * velocity / 128]);
  };
  const std::int64_t reference = Onset(live, 0, curve(100));
  const std::int64_t referenceEnd = Onset(live, reference, 0);
  // A reader that a busy machine woke late reads the pair at once: then the first note has no
  // sample of its own, and both start together.
  const bool readTogether = taken[2].arrival == taken[3].arrival;
  const std::int64_t second = Onset(live, referenceEnd, curve(90));
  const std::int64_t first = readTogether ? second : Onset(live, referenceEnd, curve(64));
  const std::int64_t pairEnd = Onset(live, second, 0);
  const std::int64_t late = Onset(live, pairEnd, curve(110));
  const std::int64_t lateEnd = Onset(live, late, 0);
  const std::vector<std::int64_t> onsets = {reference, referenceEnd, first,  second,
                                            pairEnd,   late,         lateEnd};
  for (std::size_t i = 0; i < onsets.size(); ++i) ASSERT_GE(onsets[i], 0) << "note event " << i;
  // Nothing sounds before the first note or after the last note off.
  for (std::int64_t i = 0; i < reference; ++i) ASSERT_EQ(live[i], 0) << i;
  for (std::size_t i = static_cast<std::size_t>(lateEnd); i < live.size(); ++i)
    ASSERT_EQ(live[i], 0) << i;

  // Against the reference note: each sounds within one block plus the device ring of where
  // its writing time puts it.
  // A run that a busy machine held up past its ring has lost the pace of real time (its end
  // says how many buffers came late); then the writing times say nothing of where notes sound.
  const double allowed = kBlock * (1 + 8);
  if (console.Errors().find("came late") != std::string::npos) {
    std::cerr << "the run fell behind its device (" << console.Errors()
              << "); the writing times are not compared\n";
  } else {
    for (std::size_t i = 1; i < notes.size(); ++i) {
      const double written = Seconds(notes[i].at - notes[0].at) * kRate;
      EXPECT_NEAR(static_cast<double>(onsets[i] - reference), written, allowed)
          << "note event " << i;
    }
  }
  // The pair keeps its spacing: to the sample of KOLT's own stamps, to 1 ms of the writer's.
  const double stamped = Seconds(taken[3].arrival - taken[2].arrival) * kRate;
  EXPECT_NEAR(static_cast<double>(second - first), stamped, 1.0);
  // How soon the reader thread wakes is the scheduler's business: on a busy machine its stamps
  // can be late by more than a millisecond, and then the writer's timing is not compared.
  const double writtenApart = Seconds(notes[3].at - notes[2].at);
  if (std::abs(stamped / kRate - writtenApart) > 0.001) {
    std::cerr << "the reader stamped the pair " << stamped / kRate * 1000 << " ms apart, written "
              << writtenApart * 1000 << " ms apart; the machine is too busy to compare them\n";
  } else {
    EXPECT_NEAR(static_cast<double>(second - first) / kRate, writtenApart, 0.001);
  }

  // The take: every message, at the sample it sounded from (one tick is one sample).
  if (midi_testing::PythonWithMido().empty()) {
    GTEST_SKIP() << "no python3 that can import mido (Debian package python3-mido)";
  }
  int listed = 0;
  const std::vector<std::string> listing =
      midi_testing::MidoListing(dir.File("take.mid"), listed, "--timing");
  ASSERT_EQ(listed, 0);
  std::vector<std::string> expected = {"header 0 1 11025", "0 tempo 500000"};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::ostringstream line;
    line << onsets[i] << " msg " << int{notes[i].bytes[0]} << " " << int{notes[i].bytes[1]} << " "
         << int{notes[i].bytes[2]};
    expected.push_back(line.str());
  }
  EXPECT_EQ(listing, expected);

  // Played again from the file, under --render: the same samples.
  const testing_support::ProcessResult again = testing_support::RunProcess(
      KOLT_EXECUTABLE, {"-mtake.mid", "--render=render.wav", "--seconds=2", "-l256", "again.qno"},
      dir.Path().string());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(WaveSamples(dir.File("again.wav")), live);
}

}  // namespace
