// A whole program of hand-written straight-line C++ that computes what KOLT computes for
// bench/programs/voices32.qno: 32 voices of one 8-bit signed sample, each started by a note of a
// Standard MIDI File at the step of the note's frequency and stopped by its release, interpolated
// between the frame and the next one, scaled by the note's velocity, summed, times 0.1, clipped
// to 16 bits and written in blocks of 8192 frames at 44.1 kHz. The notes reach the voices at the
// samples KOLT's sequencer gives them, with the same voice allocation, note frequencies and
// velocity curve. Usage: voices_yardstick_program SONG SAMPLE SECONDS OUTPUT.
//
// Every voice is computed behind one test per sample, as KOLT's code guards a sample's fetch:
// a voice at its last frame or beyond (the end, where no next frame is left to interpolate to),
// or stopped, adds nothing and keeps its position. KOLT leaves a voice that is silent for a
// whole block out of that block's code; here the test stays, a compare and a branch that the
// processor predicts. The 48-bit position is one 64-bit word here, where KOLT keeps a 16-bit
// fraction and a 32-bit frame number; the step adds to both alike.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kolt/graph/conversions.h"
#include "kolt/midi/midi_tables.h"

namespace {

constexpr int kVoices = 32;
constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;
// pitch(22050, 440): the sample plays at 22050 Hz with the pitch 440 Hz.
constexpr float kSampleRate = 22050.0f;
constexpr float kSamplePitch = 440.0f;
// 0.1 in signal units (32768 = 1.0).
constexpr std::int64_t kOutputScale = 3277;
// A stopped voice's frame number, above every frame a playing voice reaches.
constexpr std::uint64_t kStoppedPosition = std::uint64_t{0x80000000u} << 16;

// What the sequencer hands a voice: the sample at which it happens, and what happens.
struct VoiceEvent {
  long sample;
  int voice;
  bool start;             // a note on; else a release
  std::int32_t velocity;  // on the velocity curve
  std::uint32_t step;     // 16.16 playback step; for a note on only
};

// The voices' state: the 48-bit position (frame number << 16 | fraction), the step and the
// velocity of each, and the frames of the sample they all play.
struct Voices {
  const std::int8_t* data = nullptr;
  std::uint64_t endPosition = 0;  // the last frame, where the end begins, << 16
  std::uint64_t position[kVoices] = {};
  std::uint32_t step[kVoices] = {};
  std::int32_t velocity[kVoices] = {};
};

template <int I>
inline std::uint32_t Voice(Voices& v) {
  const std::uint64_t position = v.position[I];
  if (position >= v.endPosition) return 0;
  const std::int8_t* at = v.data + (position >> 16);
  const std::int32_t cur = at[0];
  const std::int32_t d = static_cast<std::int8_t>(at[1] - cur);
  const std::int32_t f = static_cast<std::int32_t>(position >> 8) & 0xFE;
  const std::int32_t value = static_cast<std::int16_t>(cur * 256 + d * f);
  v.position[I] = position + v.step[I];
  return static_cast<std::uint32_t>((value * v.velocity[I]) >> 15);
}

template <int... I>
inline std::int32_t SumOfVoices(Voices& v, std::integer_sequence<int, I...>) {
  std::uint32_t sum = 0;
  ((sum += Voice<I>(v)), ...);
  return static_cast<std::int32_t>(sum);
}

inline std::int16_t Output(std::int32_t sum) {
  const auto scaled = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>((sum * kOutputScale) >> 15)));
  return static_cast<std::int16_t>(scaled > 32767 ? 32767 : (scaled < -32768 ? -32768 : scaled));
}

__attribute__((noinline)) void RunSamples(Voices& v, std::int16_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = Output(SumOfVoices(v, std::make_integer_sequence<int, kVoices>()));
  }
}

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// A reader of the one track of a format-0 Standard MIDI File.
class Track {
 public:
  explicit Track(const std::vector<std::uint8_t>& file) : bytes_(file) {
    if (bytes_.size() < 22) return;
    division_ = static_cast<std::uint16_t>(bytes_[12] << 8 | bytes_[13]);
    at_ = 22;
    end_ = std::min<std::size_t>(bytes_.size(), 22 + Big32(18));
  }
  std::uint16_t Division() const { return division_; }
  bool AtEnd() const { return at_ >= end_; }
  std::uint32_t Variable() {
    std::uint32_t value = 0;
    while (!AtEnd()) {
      const std::uint8_t byte = bytes_[at_++];
      value = value << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) break;
    }
    return value;
  }
  std::uint8_t Byte() { return AtEnd() ? 0 : bytes_[at_++]; }
  std::uint8_t Peek() const { return AtEnd() ? 0 : bytes_[at_]; }
  void Skip(std::uint32_t count) { at_ += count; }

 private:
  std::uint32_t Big32(std::size_t at) const {
    return std::uint32_t{bytes_[at]} << 24 | bytes_[at + 1] << 16 | bytes_[at + 2] << 8 |
           bytes_[at + 3];
  }

  const std::vector<std::uint8_t>& bytes_;
  std::uint16_t division_ = 0;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// The voice allocation of KOLT's sequencer: a note on takes the last voice of the list and moves
// it to the front; a release finds the first voice whose note it is and moves it to the back.
class Allocation {
 public:
  Allocation() {
    for (int i = 0; i < kVoices; ++i) order_.push_back({i, 0xFF, 0xFF});
  }
  int NoteOn(std::uint8_t channel, std::uint8_t note) {
    Entry entry = order_.back();
    order_.pop_back();
    entry.note = note;
    entry.channel = channel;
    order_.insert(order_.begin(), entry);
    return entry.voice;
  }
  // -1 when no voice has the note.
  int Release(std::uint8_t channel, std::uint8_t note) {
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (order_[i].note != note || order_[i].channel != channel) continue;
      const Entry entry = order_[i];
      order_.erase(order_.begin() + static_cast<long>(i));
      order_.push_back(entry);
      return entry.voice;
    }
    return -1;
  }

 private:
  struct Entry {
    int voice;
    std::uint8_t note;
    std::uint8_t channel;
  };
  std::vector<Entry> order_;
};

float SamplesPerTick(double secondsPerQuarterNote, std::uint16_t division) {
  return static_cast<float>(static_cast<double>(kRate) * secondsPerQuarterNote / division);
}

// A meta event or a system exclusive message: a tempo sets the samples per tick from then on.
void SkipOrReadTempo(Track& track, float& perTick) {
  const std::uint8_t status = track.Byte();
  const std::uint8_t type = status == 0xFF ? track.Byte() : 0;
  const std::uint32_t length = track.Variable();
  if (status != 0xFF || type != 0x51 || length != 3) return track.Skip(length);
  std::uint32_t micros = 0;
  for (int i = 0; i < 3; ++i) micros = micros << 8 | track.Byte();
  perTick = SamplesPerTick(micros / 1e6, track.Division());
}

// The notes of the song as the voices receive them. Each event lies at the sum of the distances
// from one event to the next, each rounded to whole samples at the tempo in force.
std::vector<VoiceEvent> VoiceEvents(const std::vector<std::uint8_t>& song) {
  Track track(song);
  std::vector<VoiceEvent> events;
  if (track.Division() == 0) return events;
  const float scale = kSampleRate / kSamplePitch * 65536.0f / kRate;
  // Without a tempo a quarter note lasts a second.
  float perTick = SamplesPerTick(1.0, track.Division());
  std::array<std::uint8_t, 16> volume;
  volume.fill(127);
  Allocation allocation;
  long sample = 0;
  std::uint8_t status = 0;
  while (!track.AtEnd()) {
    sample += static_cast<long>(std::nearbyint(static_cast<double>(track.Variable()) * perTick));
    if (track.Peek() >= 0xF0) {
      SkipOrReadTempo(track, perTick);
      continue;
    }
    if (track.Peek() & 0x80) status = track.Byte();
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t first = track.Byte() & 0x7F;
    const std::uint8_t second = kind == 0xC0 || kind == 0xD0 ? 0 : track.Byte() & 0x7F;
    if (kind == 0xB0 && first == 7) volume[channel] = second;
    const bool noteOn = kind == 0x90 && second != 0;
    if (noteOn) {
      const int scaled = volume[channel] * second / 128;
      const auto step = static_cast<std::uint32_t>(
          kolt::RoundToInt32(static_cast<double>(kolt::NoteFrequency[first]) * scale));
      events.push_back({sample, allocation.NoteOn(channel, first), true,
                        kolt::VelocityCurve[scaled & 0x7F], step});
    } else if (kind == 0x80 || kind == 0x90) {
      const int voice = allocation.Release(channel, first);
      const std::int32_t velocity = kind == 0x80 ? kolt::VelocityCurve[second] : 0;
      if (voice >= 0) events.push_back({sample, voice, false, velocity, 0});
    }
  }
  return events;
}

void Apply(const VoiceEvent& event, Voices& v) {
  v.velocity[event.voice] = event.velocity;
  if (event.start) {
    v.step[event.voice] = event.step;
    v.position[event.voice] = 0;
  } else {
    v.position[event.voice] = kStoppedPosition;
  }
}

int Run(const std::vector<VoiceEvent>& events, const std::vector<std::uint8_t>& sample, long blocks,
        std::FILE* output) {
  Voices v;
  v.data = reinterpret_cast<const std::int8_t*>(sample.data());
  const long frames = static_cast<long>(sample.size());
  v.endPosition = static_cast<std::uint64_t>(frames > 1 ? frames - 1 : 0) << 16;
  for (int i = 0; i < kVoices; ++i) v.position[i] = kStoppedPosition;
  std::vector<std::int16_t> out(kBlock);
  std::size_t next = 0;
  for (long block = 0; block < blocks; ++block) {
    const long start = block * kBlock;
    int done = 0;
    while (done < kBlock) {
      while (next < events.size() && events[next].sample <= start + done) {
        Apply(events[next++], v);
      }
      const long until = next < events.size() ? events[next].sample - start : kBlock;
      const int count = static_cast<int>(std::min<long>(until, kBlock) - done);
      RunSamples(v, out.data() + done, count);
      done += count;
    }
    if (std::fwrite(out.data(), 2, out.size(), output) != out.size()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SONG SAMPLE SECONDS OUTPUT\n", argv[0]);
    return 2;
  }
  kolt::InitMidiTables();
  const std::vector<VoiceEvent> events = VoiceEvents(ReadFile(argv[1]));
  const std::vector<std::uint8_t> sample = ReadFile(argv[2]);
  if (events.empty() || sample.empty()) return 1;
  // As many whole blocks as a run of KOLT with --seconds and -l8192 computes.
  const double frames = std::strtod(argv[3], nullptr) * kRate;
  long blocks = static_cast<long>(frames / kBlock);
  if (blocks * kBlock < frames) ++blocks;
  std::FILE* output = std::fopen(argv[4], "wb");
  if (output == nullptr) return 1;
  const int status = Run(events, sample, blocks, output);
  return std::fclose(output) == 0 ? status : 1;
}
