/*
 * Measures how late an input device is heard when the program renders to a file. WriteClicks makes
 * an input file with clicks at known frames, the real program copies it from indevice to
 * outdevice, and FindClicks locates the clicks in the result. The test computes where each click
 * should land and compares the two lists one by one, with machine code and with the interpreter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kolt/audio/sound_file.h"
#include "kolt/audio/sound_file_writer.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// Must agree with the 44100 written into the program text of the test.
constexpr int kOutputRate = 44100;
// Both the length of the input file and that of the render, so a click delayed past this point is
// not expected in the output.
constexpr double kSeconds = 20.0;
constexpr std::int16_t kClick = 20000;
constexpr int kThreshold = 5000;
// Irregularly spaced, so that a delay that changes from block to block cannot hide.
constexpr double kClickTimes[] = {0.5, 1.3, 2.1, 3.7, 5.3, 7.0, 9.1, 11.5, 12.2, 14.9};

struct DelayCase {
  const char* name;
  int inputRate;
  int blockLength;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of its
// raw bytes.
void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.name;
}

// A mono 16-bit file of silence with one full click at each of the click times.
std::vector<std::int64_t> WriteClicks(const std::string& path, int rate) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kSeconds * rate), 0);
  std::vector<std::int64_t> frames;
  for (double time : kClickTimes) {
    // The fraction is cut off, so 1.3 s at 11025 Hz (14332.5) is frame 14332. The returned frames
    // are the ones really written, and the expected places are worked out from them, not from the
    // times.
    frames.push_back(static_cast<std::int64_t>(time * rate));
    samples[static_cast<std::size_t>(frames.back())] = kClick;
  }
  // Only the rate is set; the format's defaults have to mean mono and 16 bits, as the samples are
  // written that way.
  kolt::SoundFormat format;
  format.rate = rate;
  auto writer = kolt::CreateWaveFileWriter(path, format);
  writer->Write(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2);
  // Closes the file before its path is handed to the program that reads it.
  writer->Close();
  return frames;
}

// The first sample of every click in a mono 16-bit WAV file.
std::vector<std::int64_t> FindClicks(const std::string& path) {
  kolt::SoundFileInfo info;
  std::vector<std::int64_t> clicks;
  // An unreadable header gives an empty list, which the caller's comparison of counts reports as a
  // failure.
  if (!kolt::ReadSoundFileHeader(path, info)) return clicks;
  const std::string bytes = ReadWholeFile(path);
  const auto start = static_cast<std::size_t>(info.dataOffset);
  const std::size_t count = static_cast<std::size_t>(info.dataLength) / 2;
  // Far enough back that a click on sample 0 would count as well.
  std::int64_t last = -1000000;
  for (std::size_t i = 0; i < count && start + 2 * i + 1 < bytes.size(); ++i) {
    // Puts the low byte first: 20 and 4E (hex) give 0x4E20, or 20000. Without the unsigned casts a
    // low byte of 0x80 or more would extend its sign over the high byte.
    const auto sample =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[start + 2 * i]) |
                                  (static_cast<std::uint8_t>(bytes[start + 2 * i + 1]) << 8));
    const auto at = static_cast<std::int64_t>(i);
    // Compares with the last loud sample before that is moved on, so a click spread over
    // neighbours counts once, at its first sample. Loud samples at 500, 501 and 502 give 500
    // alone, and the next click can start at 603.
    if (std::abs(sample) > kThreshold && at - last > 100) clicks.push_back(at);
    if (std::abs(sample) > kThreshold) last = at;
  }
  return clicks;
}

class RenderInputDelay : public testing::TestWithParam<DelayCase> {};

// Under --render an input device reaches the output one input ring later (eight buffers of the
// block length in input frames), for every click of the file, whatever the input's rate.
TEST_P(RenderInputDelay, IsOneInputRingForEveryClick) {
  const DelayCase& c = GetParam();
  ScratchDir dir;
  const std::vector<std::int64_t> clicks = WriteClicks(dir.File("in.wav"), c.inputRate);
  dir.Write("through.qno", "{ x = indevice(1, " + std::to_string(c.inputRate) +
                               ", 2, 1); outdevice(1, 44100, 2, 1, x[1]) }\n");
  for (const char* backend : {"", "--interpret"}) {
    SCOPED_TRACE(*backend ? "interpreter" : "machine code");
    std::vector<std::string> arguments = {"--render=out.wav", "--input=in.wav",
                                          "--seconds=" + std::to_string(kSeconds),
                                          "-l" + std::to_string(c.blockLength), "through.qno"};
    if (*backend) arguments.insert(arguments.begin(), backend);
    const auto run = RunProcess(KOLT_EXECUTABLE, arguments, dir.Path().string());
    ASSERT_EQ(run.status, 0) << run.err;

    const std::int64_t ringFrames = 8LL * c.blockLength;
    const double outputPerInput = static_cast<double>(kOutputRate) / c.inputRate;
    std::vector<std::int64_t> expected;
    for (std::int64_t frame : clicks) {
      // For 11025 Hz and blocks of 8192 the ring is 65536 frames, about 5.9 s. The click at 0.5 s
      // is frame 5512, and (5512 + 65536) * 4 puts it at output sample 284192.
      const auto at =
          static_cast<std::int64_t>(static_cast<double>(frame + ringFrames) * outputPerInput);
      // Drops clicks pushed past the end: in that same case the one at 14.9 s would come after 20
      // s, which leaves nine of the ten.
      if (at < static_cast<std::int64_t>(kSeconds * kOutputRate)) expected.push_back(at);
    }
    ASSERT_GE(expected.size(), 3u) << "the run covers several rings";
    const std::vector<std::int64_t> found = FindClicks(dir.File("out.wav"));
    ASSERT_EQ(found.size(), expected.size()) << "no click early, none lost, none twice";
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Within one input frame: the graph steps through the input at its rate.
      EXPECT_NEAR(static_cast<double>(found[i]), static_cast<double>(expected[i]), outputPerInput)
          << "click " << i << " at " << kClickTimes[i] << " s";
    }
  }
}

// The ring lasts about 5.9, 3.0, 1.5 and 0.7 s in these cases. The last one has a block length
// that is not a power of two.
INSTANTIATE_TEST_SUITE_P(Rates, RenderInputDelay,
                         testing::Values(DelayCase{"At11025Hz", 11025, 8192},
                                         DelayCase{"At22050Hz", 22050, 8192},
                                         DelayCase{"At44100Hz", 44100, 8192},
                                         DelayCase{"At11025HzInBlocksOf1000", 11025, 1000}),
                         [](const testing::TestParamInfo<DelayCase>& info) {
                           // GoogleTest allows only letters, digits and underscores here, and the
                           // names must differ.
                           return std::string(info.param.name);
                         });

}  // namespace
