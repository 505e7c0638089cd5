/*
 * Derives the settings file's name from the running executable's path and fills the run settings
 * from that file, with a default for each value it reads.
 */
#include "kolt/driver/settings_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "kolt/driver/profile_file.h"

namespace kolt {

std::string ExecutablePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string SettingsFileName(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The search starts behind the last slash so that a dot in a folder name is not taken for the
  // extension: "/opt/v1.2/kolt" becomes "/opt/v1.2/kolt.INI".
  const std::size_t dot = executablePath.find('.', nameStart);
  return executablePath.substr(0, dot) + ".INI";
}

void ReadSettingsFile(const std::string& path, RunSettings& settings) {
  const ProfileFile file = ProfileFile::Load(path);
  settings.IncludePath = file.String("Paths", "Include", ".");
  settings.SamplePath = file.String("Paths", "Samples", ".");
  settings.DefaultIn =
      static_cast<std::int16_t>(file.Integer("Devices", "DefaultIn", 0, INT16_MIN, INT16_MAX));
  settings.DefaultOut =
      static_cast<std::int16_t>(file.Integer("Devices", "DefaultOut", 0, INT16_MIN, INT16_MAX));
  // These two are reset, not read, so this function must run before the command line is parsed
  // into the same settings.
  settings.MidiFileName.reset();
  settings.StartTime = 0.0f;
}

}  // namespace kolt
