/*
 * Runs whole songs through RunKolt in a scratch folder and checks what comes out. The first test
 * builds a WAV input byte by byte, renders an oscillator beside the delayed and shaped input, and
 * compares the resulting frames with integer arithmetic. The second asks for a delay too long to
 * hold and looks for the error text. RunIn changes the current folder of the whole process, so two
 * runs must not overlap within it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/audio/builtin_tables.h"
#include "kolt/audio/sound_file.h"
#include "kolt/driver/startup.h"
#include "scratch_dir.h"

namespace {

// Gives the low bytes of the value, lowest first: 11025 is 0x2B11, so Little(11025, 2) yields 11
// 2B in hex. `bytes` may be at most 4, as a 32-bit value cannot be shifted by 32.
std::string Little(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
  return text;
}

// The RIFF size counts what follows it: 36 bytes of tags and format plus the samples, so 6000
// samples give 12036. The byte rate is rate * 2 because a mono 16-bit frame takes two bytes.
std::string MonoWave16(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::string data;
  for (std::int16_t s : samples) data += Little(static_cast<std::uint16_t>(s), 2);
  std::string body = "WAVEfmt " + Little(16, 4) + Little(1, 2) + Little(1, 2) + Little(rate, 4) +
                     Little(rate * 2, 4) + Little(2, 2) + Little(16, 2);
  body += "data" + Little(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + Little(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// Runs kolt in `dir` as the command line would, with no settings file.
int RunIn(const testing_support::ScratchDir& dir, const std::vector<std::string>& arguments,
          std::string& errors) {
  // The songs name their files relative to the current folder, which is put back afterwards so
  // that later tests start where this one did.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  testing_support::CapturedConsole console(false);
  const int status = kolt::RunKolt(arguments, console.Console(), std::string());
  errors = console.Errors();
  std::filesystem::current_path(previous);
  return status;
}

// A program of an oscillator, a streamed file through a wave shaper and a delay, run for half a
// second into a WAV file whose samples are checked against values worked out by hand.
TEST(SourcesProgram, SynthesisesAndProcessesIntoAWaveFile) {
  testing_support::ScratchDir dir;
  std::vector<std::int16_t> input;
  // The ramp climbs by 11 from -16500 and wraps: i = 4479 gives 32769, stored as -32767. Samples
  // near both ends of the range thus reach the shaper.
  for (int i = 0; i < 6000; ++i) input.push_back(static_cast<std::int16_t>(i * 11 - 33000 / 2));
  dir.Write("in.wav", MonoWave16(11025, input));
  dir.Write("song.qno",
            "{ i = infile(\"in.wav\")\r\n"
            "  d = delay(i[1], 0.0625)\r\n"
            "  outfile(\"out.wav\", 22050, 2, 2, wavegen(1, delta(440)) * 0.5,\r\n"
            "          transform(d, \"hardclip\", 15)) }\r\n");
  std::string errors;
  ASSERT_EQ(RunIn(dir, {"song.qno", "--seconds=0.5"}, errors), 0) << errors;
  const std::string path = dir.File("out.wav");
  kolt::SoundFileInfo info;
  ASSERT_TRUE(kolt::ReadSoundFileHeader(path, info));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.bytesPerSample, 2);
  EXPECT_EQ(info.rate, 22050.0);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t frames = static_cast<std::size_t>(info.dataLength) / 4;
  ASSERT_GE(frames, 11025u);
  const std::vector<std::int16_t> curve = kolt::ComputeBuiltinTable("hardclip", 65536);
  auto sample = [&](std::size_t frame, int channel) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + info.dataOffset + 4 * frame + 2 * channel, 2);
    return v;
  };
  for (std::size_t k = 0; k < frames; ++k) {
    // 85704563 is 440 / 22050 of 2^32, so the 32-bit phase wraps once a period and, read as
    // signed, is the saw. The first shift keeps its top 16 bits and the second halves it for *
    // 0.5: k = 1 gives 1307, then 653.
    const auto phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(k * 85704563ull));
    ASSERT_EQ(sample(k, 0), (phase >> 16) >> 1) << k;
    // The file plays one frame late at twice its rate, then 0.0625 s (1378.125, an exact
    // constant, taken to 1378 samples) later through the delay.
    const std::int64_t played = static_cast<std::int64_t>(k) - 1378;
    // Frames 1380 and 1381 both play input frame 0, and 1382 plays frame 1. Before that, played is
    // below 2 and x is 0; that test also keeps a negative frame from being used as an index.
    const std::int64_t frame = played / 2 - 1;
    const std::int32_t x = played < 2 || frame >= 6000 ? 0 : input[static_cast<std::size_t>(frame)];
    // The table has one entry for each 16-bit pattern, so a negative sample indexes its upper
    // half: -1 reads entry 65535.
    ASSERT_EQ(sample(k, 1), curve[static_cast<std::uint16_t>(x)]) << k;
  }
}

TEST(SourcesProgram, HugeDelayIsRefusedWithNotEnoughMemory) {
  testing_support::ScratchDir dir;
  // At 22050 Hz, 60000 seconds come to 1323000000 samples.
  dir.Write("song.qno", "{ outfile(\"out.raw\", 22050, 2, 1, delay(0.5, 60000)) }\r\n");
  std::string errors;
  EXPECT_EQ(RunIn(dir, {"song.qno", "--seconds=0.1"}, errors), 1);
  EXPECT_NE(errors.find("Not enough memory"), std::string::npos) << errors;
}

}  // namespace
