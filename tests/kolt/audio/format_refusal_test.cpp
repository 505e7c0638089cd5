/*
 * Checks the text with which FormatRefusal explains why a device cannot take a format. A table of
 * cases pairs a requested format with a device's range and the exact sentence expected; an empty
 * text means that nothing is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "kolt/audio/audio_platform.h"

namespace {

using kolt::AudioFormat;
using kolt::DeviceFormatRange;

AudioFormat Format(int rate, int bits, int channels) {
  AudioFormat format;
  format.rate = rate;
  format.bitsPerSample = bits;
  format.channels = channels;
  return format;
}

// Both ends of the channel and rate ranges are included: a rate of 48000 fits 8000 to 48000.
DeviceFormatRange Range(bool takes8Bit, int minChannels, int maxChannels, int minRate,
                        int maxRate) {
  DeviceFormatRange range;
  range.takes8Bit = takes8Bit;
  range.minChannels = minChannels;
  range.maxChannels = maxChannels;
  range.minRate = minRate;
  range.maxRate = maxRate;
  return range;
}

// The name is shown when a case fails.
struct RefusalCase {
  const char* name;
  AudioFormat format;
  DeviceFormatRange range;
  const char* expected;
};

// The line before error 11 names what a device's driver does not take, as the program asked it.
TEST(FormatRefusal, NamesEveryPartTheDeviceCannotTake) {
  // Equal limits read "only" and different ones "to", and a single channel takes the singular.
  // When several parts fail, they are joined by semicolons in a fixed order: sample size,
  // channels, rate.
  const RefusalCase cases[] = {
      {"everything allowed", Format(22050, 16, 2), Range(true, 1, 2, 8000, 48000), ""},
      {"a mono device", Format(22050, 16, 2), Range(true, 1, 1, 8000, 48000),
       "it takes 1 channel only"},
      {"a device of many channels", Format(22050, 16, 1), Range(true, 4, 8, 8000, 48000),
       "it takes 4 to 8 channels"},
      {"a rate below its range", Format(4000, 16, 1), Range(true, 1, 2, 8000, 48000),
       "it takes 8000 to 48000 Hz"},
      {"one rate only", Format(22050, 16, 2), Range(true, 2, 2, 48000, 48000),
       "it takes 48000 Hz only"},
      {"no 8-bit samples, no mono, another rate", Format(11025, 8, 1),
       Range(false, 2, 2, 44100, 48000),
       "it takes no 8-bit samples; it takes 2 channels only; it takes 44100 to 48000 Hz"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(kolt::FormatRefusal(c.format, c.range), c.expected) << c.name;
  }
}

}  // namespace
