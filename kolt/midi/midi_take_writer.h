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
// The writer writes the path it is given (the part file that RunFiles places, as every output
// of a run) and names the take by the name the user gave. While the run goes on, the file is
// brought up to date about once a second, each time a whole MIDI file of the messages so far, so
// that a run killed outright leaves the take up to there. A file that cannot seek (a pipe) gets
// the whole take when it is finished.
class MidiTakeWriter {
 public:
  static constexpr double kSecondsBetweenUpdates = 1.0;
  static constexpr std::uint32_t kTempo = 500000;  // microseconds per quarter note
  static constexpr double kWidestOneSampleRate = 65534.0;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Creates `path` for the take called `name` in messages; none when it cannot be created
  // (`problem` says why).
  static std::unique_ptr<MidiTakeWriter> Create(const std::string& path, const std::string& name,
                                                double sampleRate, std::string& problem);
  // Brings the file up to date, when Finish was not called.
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
  // The last update, then the file closed; false on a failure, which Problem describes.
  // Afterwards nothing more is written.
  bool Finish();

  const std::string& Problem() const { return problem_; }

  // The clock of UpdateWhenDue; the steady clock unless a test sets its own.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  MidiTakeWriter(std::string name, int fd, double sampleRate, bool seekable);

  // The file's header, the track's header and the tempo event.
  std::vector<std::uint8_t> Head() const;
  // The whole take at once, into a file that cannot seek.
  bool WriteWhole();
  bool WriteAt(std::uint64_t position, const std::vector<std::uint8_t>& bytes);
  bool Fail(const std::string& what, int error);

  std::string name_;
  int fd_;
  std::uint16_t division_;
  int samplesPerTick_;
  bool seekable_;
  std::vector<std::uint8_t> pending_;  // events not yet in the file (all of them, unseekable)
  std::int64_t lastTick_ = 0;
  std::uint64_t trackBytes_ = 0;  // bytes of the track's events in the file, end of track not
                                  // counted
  std::string problem_;
  Clock clock_;
  std::chrono::steady_clock::time_point lastUpdate_{};
};

}  // namespace kolt
