/*
 * Checks that DeviceLists numbers, lists and closes the devices a platform offers. A simulated
 * platform supplies fixed names and shows whether a stream is open, so the effect of closing can
 * be seen from below the device objects. Numbers seen by the user start at 1, while device ids and
 * platform streams count from 0. The last test uses a platform that reads its lists through a
 * callback, to see when that happens.
 */
#include "kolt/audio/device_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kolt/audio/render_platform.h"
#include "kolt/audio/simulated_platform.h"
#include "kolt/base/console.h"

namespace {

using kolt::AudioDirection;
using kolt::DeviceLists;
using kolt::SimulatedPlatform;

// The lists differ in length, share the name "null" and include a device without a description, so
// a mix-up of directions or a stray separator shows.
class DeviceListsTest : public testing::Test {
 protected:
  SimulatedPlatform platform{
      {{"default", "Default ALSA Output"}, {"hw:CARD=PCH,DEV=0", ""}, {"null", "Discard all"}},
      {{"null", "Discard all"}}};
};

TEST_F(DeviceListsTest, DevicesAreNumberedFromOneInThePlatformsOrder) {
  DeviceLists lists(platform);
  lists.MakeDevices();
  ASSERT_EQ(lists.WaveOutDevices.size(), 3u);
  ASSERT_EQ(lists.WaveInDevices.size(), 1u);
  struct Case {
    int number;
    const char* output;  // none: out of range
    const char* input;
  };
  const Case cases[] = {
      {1, "default", "null"},    {2, "hw:CARD=PCH,DEV=0", nullptr},
      {3, "null", nullptr},      {0, nullptr, nullptr},
      {4, nullptr, nullptr},     {-1, nullptr, nullptr},
      {32767, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    kolt::WaveOutDevice* output = lists.OutputDevice(c.number);
    kolt::WaveInDevice* input = lists.InputDevice(c.number);
    // Both checks come before the pointers are used, and they stop the test if a number out of
    // range gives a device or a valid one gives none.
    ASSERT_EQ(output != nullptr, c.output != nullptr);
    ASSERT_EQ(input != nullptr, c.input != nullptr);
    if (output) {
      EXPECT_EQ(output->Name(), c.output);
      EXPECT_EQ(output->DeviceId(), static_cast<std::size_t>(c.number - 1));
      // The id must also be the index in the list, so number 2 has id 1 and is WaveOutDevices[1].
      EXPECT_EQ(output, lists.WaveOutDevices[output->DeviceId()].get());
    }
    if (input) {
      EXPECT_EQ(input->Name(), c.input);
    }
  }
  // Looking devices up does not open them, so no first opened device may be recorded.
  EXPECT_EQ(lists.FirstOpenedOutput, nullptr);
  EXPECT_EQ(lists.FirstOpenedInput, nullptr);
}

TEST_F(DeviceListsTest, TheListingShowsNumbersNamesAndDescriptions) {
  DeviceLists lists(platform);
  const std::vector<std::string> expected = {
      "Output devices:",        "  1  default  Default ALSA Output",
      "  2  hw:CARD=PCH,DEV=0", "  3  null  Discard all",
      "Input devices:",         "  1  null  Discard all",
  };
  EXPECT_EQ(kolt::DeviceListing(lists), expected);

  // Temporary files take the place of the two output streams, so what was printed can be read
  // back.
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  ASSERT_TRUE(output && errors);
  {
    kolt::Console console(output, errors, false);
    kolt::ListDevices(lists, console);
    // Whatever the console still holds must reach the file before it is read below.
    console.Flush();
  }
  std::rewind(output);
  std::string printed;
  for (int c; (c = std::fgetc(output)) != EOF;) printed += static_cast<char>(c);
  std::string joined;
  for (const std::string& line : expected) joined += line + "\n";
  EXPECT_EQ(printed, joined);
  // The position is still 0 because nothing was written to the error stream.
  EXPECT_EQ(std::ftell(errors), 0L);
  std::fclose(output);
  std::fclose(errors);

  // One output and no input: an empty direction keeps its heading and shows "(none)".
  SimulatedPlatform silent(1, 0);
  DeviceLists none(silent);
  EXPECT_EQ(kolt::DeviceListing(none),
            (std::vector<std::string>{"Output devices:", "  1  Simulated output 1",
                                      "Input devices:", "  (none)"}));
}

TEST_F(DeviceListsTest, CloseAllAndReleasingTheListsCloseEveryOpenDevice) {
  {
    DeviceLists lists(platform);
    ASSERT_TRUE(lists.OutputDevice(1)->Open(64, 8000, 2, 0));
    ASSERT_TRUE(lists.OutputDevice(3)->Open(64, 8000, 2, 0));
    ASSERT_TRUE(lists.InputDevice(1)->Open(64, 8000, 2, 0));
    ASSERT_TRUE(lists.OutputDevice(1)->Start(-1));
    ASSERT_TRUE(lists.InputDevice(1)->Start(-1));
    lists.CloseAll();
    for (const auto& device : lists.WaveOutDevices) EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(lists.InputDevice(1)->IsOpen());
    // A null stream shows that the platform's side is closed too, not just the device's own state.
    EXPECT_EQ(platform.Stream(AudioDirection::Output, 0), nullptr);
    EXPECT_EQ(platform.Stream(AudioDirection::Input, 0), nullptr);

    // Leaves one device running and one merely opened when the scope ends, so both must be closed
    // by the destructor of the lists.
    ASSERT_TRUE(lists.OutputDevice(2)->Open(64, 8000, 2, 0));
    ASSERT_TRUE(lists.OutputDevice(2)->Start(-1));
    ASSERT_TRUE(lists.InputDevice(1)->Open(64, 8000, 2, 0));
  }
  EXPECT_EQ(platform.Stream(AudioDirection::Output, 1), nullptr);
  EXPECT_EQ(platform.Stream(AudioDirection::Input, 0), nullptr);
}

// A run that opens no device never asks the audio system for its devices: the platform reads
// its lists when a device is first asked for, once, and the devices made then take the lag set
// before.
TEST(DeviceListsReading, ThePlatformsListsAreReadWhenADeviceIsFirstAskedFor) {
  // Counts the calls of the callback, which captures it by reference; it is declared first so that
  // it outlives the platform.
  int reads = 0;
  kolt::RenderPlatform render("unused.wav", "", [&reads] {
    ++reads;
    return kolt::AudioPlatform::DeviceSet{{{"default", ""}, {"null", ""}}, {{"null", ""}}};
  });
  DeviceLists lists(render);
  // Must be set before the first lookup, because the devices take it over when they are made.
  lists.outputPositionLag = 0;
  lists.CloseAll();
  EXPECT_EQ(reads, 0) << "closing a run that opened nothing reads no list";
  EXPECT_TRUE(lists.WaveOutDevices.empty());

  kolt::WaveOutDevice* second = lists.OutputDevice(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Name(), "null");
  EXPECT_EQ(second->PositionLag(), 0u);
  EXPECT_EQ(lists.InputDevice(2), nullptr);
  // Two headings, two outputs and one input make five lines.
  EXPECT_EQ(kolt::DeviceListing(lists).size(), 5u);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(lists.WaveOutDevices.size(), 2u);
}

}  // namespace
