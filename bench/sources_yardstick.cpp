/*
 * Computes each sample by expanding a fold over an integer sequence into one step per oscillator
 * or voice, with no inner loop. A step reads its value, advances its state in the bank and returns
 * the value for the sum, so consecutive calls on one bank continue the same signal.
 */
#include <cstdint>
#include <utility>

#include "sources_yardstick.h"

namespace sources_yardstick {

namespace {

inline std::int32_t Clip16(std::int32_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

template <int I>
inline std::uint32_t Sine(SineBank& s) {
  // The top 15 bits of the phase index the 32768 entries; overflow of the 32-bit phase is the wrap
  // to the next cycle.
  const std::int32_t value = s.table[s.phase[I] >> 17];
  s.phase[I] += s.increment[I];
  return static_cast<std::uint32_t>(value);
}

template <int... I>
inline std::int32_t SumOfSines(SineBank& s, std::integer_sequence<int, I...>) {
  std::uint32_t sum = 0;
  ((sum += Sine<I>(s)), ...);
  return static_cast<std::int32_t>(sum);
}

template <int I>
inline std::uint32_t Voice(VoiceBank& v) {
  const std::int8_t* at = v.data[I] + v.frame[I];
  const std::int32_t cur = at[0];
  const std::int32_t d = static_cast<std::int8_t>(at[1] - cur);
  const std::int32_t f2 = (v.fraction[I] >> 8) & 0xFE;
  // With cur 10, next 20 and fraction 0x8000, f2 is 128 and the value 2560 + 10 × 128 = 3840,
  // which is 15 × 256.
  const std::int32_t value = static_cast<std::int16_t>(cur * 256 + d * f2);
  const std::uint32_t low =
      (static_cast<std::uint32_t>(v.frame[I]) << 16 | v.fraction[I]) + v.step[I];
  // A sum below the step has wrapped past 32 bits; the carry then goes into the frame's upper
  // half.
  const std::uint32_t carry = low < v.step[I] ? 1 : 0;
  v.fraction[I] = static_cast<std::uint16_t>(low);
  v.frame[I] = (v.frame[I] & 0xFFFF0000u) + (low >> 16) + (carry << 16);
  // Only the frame returns to the loop start; the fraction is kept.
  if (static_cast<std::int32_t>(v.frame[I]) >= v.end[I])
    v.frame[I] = static_cast<std::uint32_t>(v.loop[I]);
  return static_cast<std::uint32_t>(value);
}

template <int... I>
inline std::int32_t SumOfVoices(VoiceBank& v, std::integer_sequence<int, I...>) {
  std::uint32_t sum = 0;
  ((sum += Voice<I>(v)), ...);
  return static_cast<std::int32_t>(sum);
}

}  // namespace

void RunSourcesSineYardstick(SineBank& s, std::int16_t* out, int samples) {
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(
        Clip16(SumOfSines(s, std::make_integer_sequence<int, kOscillators>())));
  }
}

void RunSourcesVoiceYardstick(VoiceBank& v, std::int16_t* out, int samples) {
  for (int i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(
        Clip16(SumOfVoices(v, std::make_integer_sequence<int, kVoices>())));
  }
}

}  // namespace sources_yardstick
