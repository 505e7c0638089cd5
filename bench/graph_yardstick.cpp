#include <cstdint>
#include <utility>

// The hand-written counterpart of the benchmark graph "sum of 64 products": 64 pairs of
// feedback accumulators a += stepA, b += stepB (wrapping), the sum of the 64 products
// (a × b) >> 15 from the 64-bit product, clipped to 16 bits and stored. Straight-line code per
// sample, with the steps as constants, in the same fixed-point arithmetic as the graph.
namespace graph_yardstick {

constexpr int kTerms = 64;

struct Accumulators {
  std::int32_t a[kTerms] = {};
  std::int32_t b[kTerms] = {};
};

constexpr std::int32_t StepA(int i) {
  return 37 * i + 11;
}
constexpr std::int32_t StepB(int i) {
  return 101 * i + 7;
}

namespace {

inline std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

template <int I>
inline std::int32_t Term(Accumulators& s) {
  s.a[I] = Wrap(std::int64_t{s.a[I]} + StepA(I));
  s.b[I] = Wrap(std::int64_t{s.b[I]} + StepB(I));
  return Wrap((std::int64_t{s.a[I]} * s.b[I]) >> 15);
}

template <int... I>
inline std::int32_t SumOfTerms(Accumulators& s, std::integer_sequence<int, I...>) {
  std::uint32_t sum = 0;
  ((sum += static_cast<std::uint32_t>(Term<I>(s))), ...);
  return static_cast<std::int32_t>(sum);
}

}  // namespace

std::int32_t YardstickStepA(int i) {
  return StepA(i);
}
std::int32_t YardstickStepB(int i) {
  return StepB(i);
}

void RunYardstick(Accumulators& s, std::int16_t* out, int samples) {
  for (int i = 0; i < samples; ++i) {
    std::int32_t v = SumOfTerms(s, std::make_integer_sequence<int, kTerms>());
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    out[i] = static_cast<std::int16_t>(v);
  }
}

}  // namespace graph_yardstick
