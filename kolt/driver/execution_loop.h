#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kolt {

class AudioDevice;
class CodeBuffer;
class Console;
class DeviceRun;
class IdentifierTable;
class KeySource;
class OutputFiles;
struct DeviceLists;
struct RunSettings;

// The devices the loop starts, waits for, services and closes, in list order, and the first
// output and input device that the program opened (none when it opened none).
struct LoopDevices {
  std::vector<AudioDevice*> outputs;
  std::vector<AudioDevice*> inputs;
  AudioDevice* firstOutput = nullptr;
  AudioDevice* firstInput = nullptr;
};

LoopDevices DevicesOf(const DeviceLists& lists);

// The time in nanoseconds since an arbitrary start, of a clock that never goes back; the status
// line's load is measured with it, so it must resolve far less than a block.
using TickSource = std::function<std::uint64_t()>;
// The system's steady clock.
std::uint64_t SystemTickCount();

// Everything one run of the compiled program works on.
struct ExecutionContext {
  CodeBuffer& code;
  RunSettings& settings;
  IdentifierTable& identifiers;
  LoopDevices& devices;
  OutputFiles& outputFiles;
  Console& console;
  KeySource& keys;
  // The system's tick count when none is given.
  TickSource tickCount = SystemTickCount;
  // Called between two polls of a wait for a device; by default it sleeps a millisecond.
  std::function<void()> pauseBetweenPolls;
  // Asked between blocks, with the samples executed since the start; true ends the run with
  // the song (a MIDI run that opened no device, or rendered). None: the run never ends so.
  std::function<bool(std::int64_t samplePosition)> songEnded = {};
  // The device side of the run: starts the wave devices, notices one that fails, plays out
  // at the end and shows the progress line when rendering. None: the devices are started as
  // they are, and a device that does not start is only warned about.
  DeviceRun* deviceRun = nullptr;
  // Called after every block is built and before it runs, with its number (0 the first of the
  // run). None: nothing is called.
  std::function<void(std::int64_t block)> blockBuilt = {};
  // Called once, right before the first block executes: from then on the run has written sound.
  std::function<void()> firstBlockStarting = {};
};

// Why the loop ended.
enum class ExecutionEnd {
  KeyPressed,    // a key, or a stop requested by a signal
  TimeCovered,   // the blocks executed cover the --seconds time
  SongEnded,     // the executed audio reached two seconds past the MIDI file's last event
  OutputFailed,  // an output file could not be written (reported)
  BlockFailed,   // a block could not be built (reported)
  DeviceFailed,  // a device could not start or stopped working (reported)
};

struct ExecutionOutcome {
  ExecutionEnd end = ExecutionEnd::KeyPressed;
  std::int64_t blocksExecuted = 0;
};

// The quality counter after a block: up by one for a block without idle time, down by one
// (not below 0) for one with idle time; above 32 it clears HighQuality in `options`, at 0 it
// sets it again.
void AdaptQuality(std::int16_t& counter, std::uint16_t& options, bool waited);

// Whether `framesExecuted` frames at `sampleRate` cover `seconds`; never without a time.
bool TimeCovered(std::int64_t framesExecuted, double sampleRate, std::optional<double> seconds);
// The fewest frames that TimeCovered takes as covering `seconds` at `sampleRate`, so that a run
// compares whole numbers after each block; INT64_MAX without a time.
std::int64_t FramesToCover(double sampleRate, std::optional<double> seconds);

// Runs the compiled program block by block until a key is pressed, the --seconds time is
// covered, or an output fails: checks the forward names (error 24), prepares the code buffer
// (its failure is a compile error with the code buffer's message), seeks to the start time,
// starts the output devices, then cycles: build the block, show the status line, wait for the
// output devices, adapt the quality, execute, hand the buffers over, start the inputs after
// the first block and keep the clocks together. At the end a waiting key is consumed and the
// devices are closed, inputs first.
ExecutionOutcome ExecuteProgram(ExecutionContext& context);

}  // namespace kolt
