// A whole program of hand-written straight-line C++ that computes what KOLT computes for a sum
// of n sines (n = 1, 64, 1024 or 4096) with the same 32,768-entry sine table: the sine of tone
// i at 110 + 37 × (i mod 500) Hz, 44,100 frames a second, the sum clipped to 16 bits, written
// in blocks of 8192 frames. Usage: sines_yardstick_program N SECONDS OUTPUT.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kolt/audio/data_tables.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/graph/code_buffer.h"

namespace {

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;

template <int N>
struct Bank {
  const std::int16_t* table = nullptr;
  std::uint32_t phase[N] = {};
  std::uint32_t increment[N] = {};
};

inline std::int32_t Clip16(std::int32_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

template <int N, int I>
inline std::uint32_t Sine(Bank<N>& s) {
  const std::int32_t value = s.table[s.phase[I] >> 17];
  s.phase[I] += s.increment[I];
  return static_cast<std::uint32_t>(value);
}

template <int N, int... I>
inline std::int32_t SumOfSines(Bank<N>& s, std::integer_sequence<int, I...>) {
  std::uint32_t sum = 0;
  ((sum += Sine<N, I>(s)), ...);
  return static_cast<std::int32_t>(sum);
}

template <int N>
__attribute__((noinline)) void RunBlock(Bank<N>& s, std::int16_t* out) {
  for (int i = 0; i < kBlock; ++i) {
    out[i] = static_cast<std::int16_t>(Clip16(SumOfSines(s, std::make_integer_sequence<int, N>())));
  }
}

template <int N>
int Run(long blocks, std::FILE* output) {
  kolt::SampleMemory memory;
  kolt::CodeBuffer rates(memory, kolt::BackendKind::Interpreter);
  rates.sampleRate = kRate;
  Bank<N> bank;
  bank.table = reinterpret_cast<const std::int16_t*>(memory.Data(kolt::LoadSineTable(memory)));
  for (int i = 0; i < N; ++i) {
    const float hertz = 110.0f + 37.0f * static_cast<float>(i % 500);
    bank.increment[i] = static_cast<std::uint32_t>(rates.PhaseIncrement(hertz));
  }
  std::vector<std::int16_t> out(kBlock);
  for (long block = 0; block < blocks; ++block) {
    RunBlock(bank, out.data());
    if (std::fwrite(out.data(), 2, out.size(), output) != out.size()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s N SECONDS OUTPUT\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  // As many whole blocks as a run of KOLT with --seconds and -l8192 computes.
  const double frames = std::strtod(argv[2], nullptr) * kRate;
  long blocks = static_cast<long>(frames / kBlock);
  if (blocks * kBlock < frames) ++blocks;
  std::FILE* output = std::fopen(argv[3], "wb");
  if (output == nullptr) return 1;
  int status = 2;
  if (n == 1) status = Run<1>(blocks, output);
  if (n == 64) status = Run<64>(blocks, output);
  if (n == 1024) status = Run<1024>(blocks, output);
  if (n == 4096) status = Run<4096>(blocks, output);
  return std::fclose(output) == 0 ? status : 1;
}
