#pragma once

#include <memory>
#include <string>

#include "kolt/audio/sound_file_writer.h"

namespace kolt {

class RunFiles;

// Makes the writer of a file at `path` in `format`: CreateWaveFileWriter and its kind.
using SoundWriterMaker = std::unique_ptr<SoundFileWriter> (*)(const std::string& path,
                                                              const SoundFormat& format);

// The writer of the run's output `name`, which `files` places: it writes the path that
// RunFiles::AddOutput gives (NAME.part, or NAME when written directly) and reports NAME as its
// path, so that messages name the file the user asked for. Without `files` it writes NAME.
std::unique_ptr<SoundFileWriter> CreateRunOutputWriter(RunFiles* files, const std::string& name,
                                                       const std::string& what,
                                                       const SoundFormat& format,
                                                       SoundWriterMaker make);

// The same with the kind of file CreateSoundFileWriter chooses for `name`: WAV for a name ending
// in ".wav", bare sample data else.
std::unique_ptr<SoundFileWriter> CreateRunSoundFileWriter(RunFiles* files, const std::string& name,
                                                          const std::string& what,
                                                          const SoundFormat& format);

}  // namespace kolt
