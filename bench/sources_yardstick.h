#pragma once

#include <cstdint>

// Hand-written straight-line counterparts of two benchmark graphs, in the same fixed-point
// arithmetic: 64 sine oscillators summed, and 32 looping 8-bit sample voices with interpolation
// summed; both clipped to 16 bits and stored, one sample at a time.
namespace sources_yardstick {

constexpr int kOscillators = 64;
constexpr int kVoices = 32;

struct SineBank {
  const std::int16_t* table = nullptr;  // 32768 entries
  std::uint32_t phase[kOscillators] = {};
  std::uint32_t increment[kOscillators] = {};
};

struct VoiceBank {
  const std::int8_t* data[kVoices] = {};
  std::uint32_t frame[kVoices] = {};
  std::uint16_t fraction[kVoices] = {};
  std::uint32_t step[kVoices] = {};
  std::int32_t end[kVoices] = {};
  std::int32_t loop[kVoices] = {};
};

void RunSourcesSineYardstick(SineBank& s, std::int16_t* out, int samples);
void RunSourcesVoiceYardstick(VoiceBank& v, std::int16_t* out, int samples);

}  // namespace sources_yardstick
