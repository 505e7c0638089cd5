#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

constexpr int kPeriod = 64;  // samples: 22050 Hz / 344.53125 Hz
constexpr double kPi = 3.14159265358979323846;

// One waveform as the README describes it: the value at a fraction x (0 <= x < 1) of the
// period, in full scale.
struct WaveformCase {
  int kind;  // as wavegen takes it, with 128 added for the unipolar form
  const char* shape;
  std::function<double(double)> at;
};

void PrintTo(const WaveformCase& c, std::ostream* out) {
  *out << c.kind << " " << c.shape;
}

const WaveformCase kCases[] = {
    {1, "saw: 0 rising to 1 at half, then -1 rising to 0",
     [](double x) { return x < 0.5 ? 2 * x : 2 * x - 2; }},
    {129, "unipolar saw: 0 rising to 1 over the period", [](double x) { return x; }},
    {2, "triangle: 1 at a quarter, -1 at three quarters",
     [](double x) { return x < 0.25   ? 4 * x
                           : x < 0.75 ? 2 - 4 * x
                                      : 4 * x - 4; }},
    {130, "unipolar triangle: 0 rising to 1 at half and back",
     [](double x) { return x < 0.5 ? 2 * x : 2 - 2 * x; }},
    {3, "square: 1 for the first half, -1 for the second",
     [](double x) { return x < 0.5 ? 1.0 : -1.0; }},
    {131, "unipolar square: 0 for the first half, 1 for the second",
     [](double x) { return x < 0.5 ? 0.0 : 1.0; }},
    {4, "sine", [](double x) { return std::sin(2 * kPi * x); }},
    {132, "unipolar sine: the same sine", [](double x) { return std::sin(2 * kPi * x); }},
    {5, "no waveform: 0", [](double) { return 0.0; }},
};

// The 16-bit samples of two periods of wavegen(kind, ...), rendered by the program.
std::vector<std::int16_t> Render(int kind) {
  ScratchDir dir;
  dir.Write("p.qno", "{ outfile(\"w.raw\", 22050, 2, 1, wavegen(KIND, delta(344.53125))) }\n");
  const ProcessResult run = RunProcess(
      KOLT_EXECUTABLE, {"-dKIND=" + std::to_string(kind), "-l128", "--seconds=0.005", "p.qno"},
      dir.Path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string bytes = testing_support::ReadWholeFile(dir.File("w.raw"));
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  }
  return samples;
}

class WavegenForms : public testing::TestWithParam<WaveformCase> {};

// Sample k is the value at phase k / 64 of the period, the first at phase 0. Full scale is
// 32768, and a 16-bit sample holds at most 32767.
TEST_P(WavegenForms, HaveTheShapeTheReadmeDescribes) {
  const WaveformCase& c = GetParam();
  const std::vector<std::int16_t> samples = Render(c.kind);
  ASSERT_EQ(samples.size(), 2u * kPeriod);
  for (int k = 0; k < 2 * kPeriod; ++k) {
    const double x = static_cast<double>(k % kPeriod) / kPeriod;
    const double expected = std::min(32767.0, std::round(c.at(x) * 32768.0));
    EXPECT_NEAR(samples[k], expected, 1.0) << c.shape << ", sample " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WavegenForms, testing::ValuesIn(kCases));

}  // namespace
