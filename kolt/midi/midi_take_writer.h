#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/midi_byte_parser.h"

namespace kolt {

// Keeps a live performance as a Standard MIDI File of format 0: one track, a tempo event of
// 500,000 microseconds per quarter note at tick 0, and a division of half the sample rate, so
// that one tick is one sample (above 65,534 Hz, where that division no longer fits, a quarter
// of the rate: one tick is two samples). Each message is written at the tick of the sample at
// which it was delivered, so that playing the file plays the same notes at the same samples.
//
// The file is written as NAME.part and renamed onto NAME when the take is finished. While the
// run goes on, the part file is brought up to date about once a second, each time a whole MIDI
// file of the messages so far, so that a run killed outright leaves the take up to there.
class MidiTakeWriter {
 public:
  static constexpr double kSecondsBetweenUpdates = 1.0;
  static constexpr std::uint32_t kTempo = 500000;  // microseconds per quarter note
  static constexpr double kWidestOneSampleRate = 65534.0;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Creates NAME.part; none when it cannot be created (`problem` says why).
  static std::unique_ptr<MidiTakeWriter> Create(const std::string& path, double sampleRate,
                                                std::string& problem);
  ~MidiTakeWriter();
  MidiTakeWriter(const MidiTakeWriter&) = delete;
  MidiTakeWriter& operator=(const MidiTakeWriter&) = delete;

  // The division and the samples per tick for `sampleRate`.
  static std::uint16_t DivisionFor(double sampleRate);
  static int SamplesPerTick(double sampleRate);

  // A message delivered at `sample` samples since the run began; samples never go back.
  void Add(std::int64_t sample, const MidiMessage& message);
  // Writes the messages added since the last update when a second has passed since then.
  void UpdateWhenDue();
  // Writes the messages added since the last update.
  bool Update();
  // The last update, then the part file renamed onto its name; false on a failure, which
  // Problem describes. Afterwards nothing more is written.
  bool Finish();
  // Leaves the part file as it is (a run that failed).
  void Abandon();

  const std::string& Path() const { return path_; }
  std::string PartPath() const { return path_ + ".part"; }
  const std::string& Problem() const { return problem_; }

  // The clock of UpdateWhenDue; the steady clock unless a test sets its own.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  MidiTakeWriter(std::string path, int fd, double sampleRate);

  bool WriteAt(std::uint64_t position, const std::vector<std::uint8_t>& bytes);
  bool Fail(const std::string& what, int error);

  std::string path_;
  int fd_;
  int samplesPerTick_;
  std::vector<std::uint8_t> pending_;  // events not yet in the file
  std::int64_t lastTick_ = 0;
  std::uint64_t trackBytes_ = 0;  // bytes of the track's events in the file, end of track not
                                  // counted
  std::string problem_;
  Clock clock_;
  std::chrono::steady_clock::time_point lastUpdate_{};
};

}  // namespace kolt
