#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolt {

// Bits of RunSettings::CodeOptions, handed to the code buffer when it is prepared.
enum CodeOption : std::uint16_t {
  ClipEnabled = 1,
  HighQuality = 2,
};

// One -d option: a simple macro without parameters. `value` is empty when the option has no
// "=" or nothing follows it.
struct Definition {
  std::string name;
  std::string value;

  bool operator==(const Definition&) const = default;
};

// The settings of one run, built from the settings file and the command line before
// compilation starts; afterwards only `SampleRate` and `AdaptiveQuality` still change.
struct RunSettings {
  std::string SourceFileName;               // the last argument that is not an option
  std::string IncludePath = ".";            // ";"-separated directory list of the include search
  std::string SamplePath = ".";             // ";"-separated directory list of the sound-file search
  std::int16_t DefaultIn = 0;               // device that indevice(0, ...) selects
  std::int16_t DefaultOut = 0;              // device that outdevice(0, ...) selects
  std::optional<std::string> MidiFileName;  // none unless -m or midifile names one
  float StartTime = 0.0f;                   // seconds into the song where execution starts
  std::int32_t BlockLength = 8192;          // sample frames per block and per device buffer
  double SampleRate = 22050.0;              // Hz
  std::uint16_t CodeOptions = ClipEnabled | HighQuality;
  bool AdaptiveQuality = true;
  std::uint8_t KaraokeMode = 1;  // 2 after -karaoke: no status line, lyrics as text

  // The -d definitions in command-line order; of two equal names the later one counts.
  std::vector<Definition> Definitions;
  // --seconds=T: execution stops after T seconds of sound; none runs until a key is pressed.
  std::optional<double> StopSeconds;
  // --interpret: blocks run through the portable interpreter instead of machine code.
  bool Interpret = false;
  // --full-rebuild: every block's code is built from all the nodes, as the reference for the
  // blocks that reuse the code of the block before.
  bool FullRebuild = false;
  // --render=FILE.wav: the output devices are replaced by this WAV file (empty: none).
  std::string RenderFileName;
  // --input=FILE.wav: the input devices read from this WAV file (empty: none).
  std::string InputFileName;
  // --list-devices: the wave devices are listed instead of running a program.
  bool ListDevices = false;
  // --midi-in=SOURCE, in command-line order: live MIDI sources whose messages the voice blocks
  // play ("auto", a path, "hw:..." or a sequencer port).
  std::vector<std::string> MidiInputs;
  // --midi-record=FILE.mid: the live input is kept in this MIDI file (empty: none).
  std::string MidiRecordFileName;
  // --graph=FILE: a picture of the signal graph, DOT text for .dot, drawn for .svg and .png
  // (empty: none).
  std::string GraphFileName;
  // --listing=FILE: the operations and machine code of one block (empty: none).
  std::string ListingFileName;
  // --graph-block=N: the block whose view of the graph the picture shows, and whose code the
  // listing shows; none: the graph as compiled, and the listing of block 0.
  std::optional<std::int64_t> GraphBlock;

  bool operator==(const RunSettings&) const = default;
};

}  // namespace kolt
