/*
 * Checks how the audio side of a run is built from its settings: which device lists are used,
 * whether sound goes to a file, and which notes and option errors the user sees. Creating a setup
 * may also change the settings, as rendering turns adaptive quality off. Most tests pass in fixed
 * device lists, so the numbers do not depend on the machine. Devices have to be made before they
 * are opened, and opened before they are started and fed with blocks.
 */
#include "kolt/driver/audio_setup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/run_settings.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::AudioDeviceInfo;
using kolt::AudioDirection;
using kolt::RunSettings;

// The order gives the device numbers, counted from 1, so "null" is output 3 here and input 2 in
// the list below. The tests use these numbers directly.
const std::vector<AudioDeviceInfo> kOutputs = {
    {"default", "Default output"}, {"hw:CARD=X,DEV=0", ""}, {"null", "Discard all samples"}};
const std::vector<AudioDeviceInfo> kInputs = {{"default", "Default input"}, {"null", ""}};

TEST(AudioSetupTest, TheSystemListsEndInNullAndNameNoDeviceTwice) {
  for (AudioDirection direction : {AudioDirection::Output, AudioDirection::Input}) {
    const std::vector<AudioDeviceInfo> devices = kolt::SystemDevices(direction);
    // Checked first and fatally, because reading the last element of an empty list is undefined.
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back().name, "null");
    std::set<std::string> names;
    for (const AudioDeviceInfo& device : devices) {
      EXPECT_TRUE(names.insert(device.name).second) << device.name << " is listed twice";
    }
    // Index 0 is device 1 and is left out, as "default" may stand there. The test does not demand
    // that it is present, since that depends on the machine.
    for (std::size_t i = 1; i < devices.size(); ++i) {
      EXPECT_NE(devices[i].name, "default") << "\"default\" can only be device 1";
    }
  }
  RunSettings settings;
  kolt::AudioSetup setup = kolt::CreateAudioSetup(settings);
  // Without a file to render to there is no render platform, and the pointer says so by being
  // null.
  EXPECT_EQ(setup.render, nullptr);
  setup.devices->MakeDevices();
  EXPECT_EQ(setup.devices->WaveOutDevices.size(),
            kolt::SystemDevices(AudioDirection::Output).size());
  EXPECT_EQ(setup.devices->WaveInDevices.size(), kolt::SystemDevices(AudioDirection::Input).size());
  EXPECT_TRUE(settings.AdaptiveQuality);
}

TEST(AudioSetupTest, RenderingKeepsTheDeviceNumbersAndWritesTheFirstOutputToTheFile) {
  testing_support::ScratchDir scratch;
  RunSettings settings;
  settings.RenderFileName = scratch.File("song.wav");
  kolt::AudioSetup setup = kolt::CreateAudioSetup(settings, kOutputs, kInputs);
  ASSERT_NE(setup.render, nullptr);
  // The second pointer refers to the object that the setup already owns as its platform, so it is
  // valid only as long as that platform.
  EXPECT_EQ(setup.platform.get(), setup.render);
  EXPECT_FALSE(settings.AdaptiveQuality) << "rendering keeps the quality high";
  setup.devices->MakeDevices();
  ASSERT_EQ(setup.devices->WaveOutDevices.size(), kOutputs.size());
  ASSERT_EQ(setup.devices->WaveInDevices.size(), kInputs.size());
  for (std::size_t i = 0; i < kOutputs.size(); ++i) {
    EXPECT_EQ(setup.devices->WaveOutDevices[i]->Name(), kOutputs[i].name);
  }

  // Device 3 shows that the sound goes to the file whatever the number of the output opened.
  kolt::WaveOutDevice& output = *setup.devices->OutputDevice(3);
  ASSERT_TRUE(output.Open(64, 11025, 2, 1)) << output.FailureText();
  // No lag: the render platform's position counts exactly what was handed over.
  EXPECT_EQ(output.PositionOffset(), 0.0f);
  ASSERT_TRUE(output.Start(-1));
  for (int block = 0; block < 3; ++block) ASSERT_TRUE(output.Process());
  // Three blocks of 64 frames are 192 frames, about 0.0174 seconds at 11025 frames a second.
  EXPECT_FLOAT_EQ(output.GetPosition(), 3 * 64 / 11025.0f);
  // Replacing the setup destroys the render platform, so the file is complete before its header is
  // read. The device reference above is no longer valid after this.
  setup = kolt::AudioSetup();
  kolt::SoundFileInfo info;
  ASSERT_TRUE(kolt::ReadSoundFileHeader(settings.RenderFileName, info));
  EXPECT_EQ(info.rate, 11025);
  EXPECT_EQ(info.channels, 2);
  // A frame is 4 bytes, two for each of the two channels, so 192 frames make 768 bytes.
  EXPECT_EQ(info.dataLength, 3 * 64 * 4);
}

TEST(AudioSetupTest, OutputDevicesReportPositionsWithoutLagOnALSAsNullDevice) {
  RunSettings settings;
  kolt::AudioSetup setup = kolt::CreateAudioSetup(settings, {{"null", ""}}, {{"null", ""}});
  kolt::WaveOutDevice& output = *setup.devices->OutputDevice(1);
  ASSERT_TRUE(output.Open(256, 22050, 1, 0)) << output.FailureText();
  EXPECT_EQ(output.PositionOffset(), 0.0f);
}

// Describes one set of options and which of the two checks must complain about it. An empty file
// name stands for an option that was not given.
struct ProblemCase {
  const char* name;
  std::string render;
  std::string input;
  bool seconds;
  bool midiFile;
  bool optionProblem;
  bool endProblem;
};

TEST(AudioSetupTest, UsageProblemsOfTheAudioOptions) {
  // The two checks are separate: one refuses an input file without rendering, the other refuses
  // rendering that has nothing to end it, which is either a time limit or a MIDI file.
  const ProblemCase cases[] = {
      {"a plain run", "", "", false, false, false, false},
      {"--render with --seconds", "a.wav", "", true, false, false, false},
      {"--render with a MIDI file", "a.wav", "", false, true, false, false},
      {"--render with neither", "a.wav", "", false, false, false, true},
      {"--render and --input with neither", "a.wav", "b.wav", false, false, false, true},
      {"--render and --input", "a.wav", "b.wav", true, false, false, false},
      {"--input without --render", "", "b.wav", true, false, true, false},
      {"--seconds without --render", "", "", true, false, false, false},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.RenderFileName = c.render;
    settings.InputFileName = c.input;
    // Otherwise the setting keeps its default, which counts as no limit.
    if (c.seconds) settings.StopSeconds = 2.0;
    if (c.midiFile) settings.MidiFileName = "song.mid";
    const std::string option = kolt::AudioOptionProblem(settings);
    const std::string end = kolt::RenderEndProblem(settings);
    EXPECT_EQ(!option.empty(), c.optionProblem) << option;
    EXPECT_EQ(!end.empty(), c.endProblem) << end;
    if (c.optionProblem) {
      // The message has to name the option that is lacking, not just the one that was given.
      EXPECT_NE(option.find("--render"), std::string::npos) << option;
    }
    if (c.endProblem) {
      EXPECT_NE(end.find("--seconds"), std::string::npos) << end;
      EXPECT_NE(end.find("MIDI"), std::string::npos) << end;
    }
  }
}

struct NoteCase {
  const char* name;
  std::vector<int> opened;  // output device numbers, of kOutputs
  bool rendering;
  bool note;
};

TEST(AudioSetupTest, TheNullNoteComesOnlyWhenNullIsTheOnlyOutputAndNothingRenders) {
  const NoteCase cases[] = {
      {"only null", {3}, false, true},
      {"null and another", {3, 2}, false, false},
      {"only default", {1}, false, false},
      {"no output", {}, false, false},
      {"only null, rendering", {3}, true, false},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulated platform lets these devices be opened without sound hardware. It is declared
    // before the lists that refer to it, so it outlives them.
    kolt::SimulatedPlatform platform(kOutputs, kInputs);
    kolt::DeviceLists lists(platform);
    // The note depends on which outputs are open, not on which ones are listed, so every case has
    // the same lists and opens different devices.
    for (int number : c.opened) ASSERT_TRUE(lists.OutputDevice(number)->Open(32, 22050, 2, 0));
    // An open input changes nothing.
    ASSERT_TRUE(lists.InputDevice(2)->Open(32, 22050, 2, 0));
    RunSettings settings;
    // The file name alone marks the run as rendering; no file is created in this test.
    if (c.rendering) settings.RenderFileName = "out.wav";
    const std::string note = kolt::NullOutputNote(lists, settings);
    EXPECT_EQ(!note.empty(), c.note) << note;
    if (c.note) {
      EXPECT_NE(note.find("\"null\""), std::string::npos) << note;
      EXPECT_NE(note.find("--render=FILE.wav"), std::string::npos) << note;
      EXPECT_EQ(note.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(AudioSetupTest, ListingShowsBothListsNumberedFromOne) {
  RunSettings settings;
  settings.RenderFileName = "unused.wav";
  kolt::AudioSetup setup = kolt::CreateAudioSetup(settings, kOutputs, kInputs);
  testing_support::CapturedConsole console(false);
  // MakeDevices is not called before this, so listing does not depend on it. A device without a
  // description ends after its name, with no trailing blanks.
  kolt::ListAudioDevices(setup, console.Console());
  const std::string listing = console.Output();
  const std::string expected =
      "Output devices:\n"
      "  1  default  Default output\n"
      "  2  hw:CARD=X,DEV=0\n"
      "  3  null  Discard all samples\n"
      "Input devices:\n"
      "  1  default  Default input\n"
      "  2  null\n";
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(console.Errors(), "");
}

}  // namespace
