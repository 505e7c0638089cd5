#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "fuzz_support.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/profile_file.h"
#include "kolt/driver/settings_file.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 16;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

struct Key {
  const char* section;
  const char* name;
};

// The keys the settings file is read for, in other cases too, as lookups ignore case.
constexpr Key kKeys[] = {{"Paths", "Include"},
                         {"paths", "SAMPLES"},
                         {"DEVICES", "defaultin"},
                         {"Devices", "DefaultOut"},
                         {"Paths", "Missing"}};

// A value the reader gave back is one line without a zero byte, and it reads back unchanged
// from a file of its own, where it stands in quotes.
void CheckValue(const Key& key, const std::string& value) {
  Check(value.find('\n') == std::string::npos, "a value is one line");
  Check(value.find('\0') == std::string::npos, "a value ends at a zero byte");
  const std::string own =
      "[" + std::string(key.section) + "]\n" + key.name + "=\"" + value + "\"\n";
  Check(kolt::ProfileFile::Parse(own).Value(key.section, key.name) == value,
        "a quoted value reads back");
}

}  // namespace

// The input is the text of a settings file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz_support::ScratchFile("KOLT.INI");
  fuzz_program::WriteAll(path, text.data(), text.size());

  kolt::RunSettings settings;
  settings.MidiFileName = "song.mid";
  settings.StartTime = 2.5f;
  kolt::ReadSettingsFile(path, settings);
  Check(!settings.MidiFileName && settings.StartTime == 0.0f,
        "the file leaves no MIDI file and no start time");

  const kolt::ProfileFile loaded = kolt::ProfileFile::Load(path);
  const kolt::ProfileFile parsed = kolt::ProfileFile::Parse(text);
  Check(settings.IncludePath == parsed.String("Paths", "Include", "."), "the include path");
  Check(settings.SamplePath == parsed.String("Paths", "Samples", "."), "the sample path");
  Check(settings.DefaultIn == parsed.Integer("Devices", "DefaultIn", 0, INT16_MIN, INT16_MAX),
        "the default input device");
  Check(settings.DefaultOut == parsed.Integer("Devices", "DefaultOut", 0, INT16_MIN, INT16_MAX),
        "the default output device");

  // Lines added after the text never change a value it gives: the first section of a name
  // and the first key of a name in it count.
  const std::string extended = std::string(text) +
                               "\n[Paths]\nInclude=added\nSamples=added\nMissing=added\n"
                               "[Devices]\nDefaultIn=7\nDefaultOut=7\n";
  const kolt::ProfileFile longer = kolt::ProfileFile::Parse(extended);
  for (const Key& key : kKeys) {
    const std::optional<std::string> value = parsed.Value(key.section, key.name);
    Check(loaded.Value(key.section, key.name) == value, "the file reads as its text");
    if (value) CheckValue(key, *value);
    const std::optional<std::string> after = longer.Value(key.section, key.name);
    if (value) {
      Check(after == value, "later lines do not change a value");
    } else {
      Check(!after || *after == "added" || *after == "7", "a missing key may come later");
    }
    // An integer is the one in range at the start of the value, or 0.
    const std::int64_t number = parsed.Integer(key.section, key.name, -1, -300, 300);
    Check(value ? number >= -300 && number <= 300 : number == -1, "integers stay in range");
    if (value && number != 0) {
      Check(value->find(std::to_string(number < 0 ? -number : number)) != std::string::npos,
            "a nonzero integer is written in the value");
    }
  }
  return 0;
}
