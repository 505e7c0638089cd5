#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/sound_file_writer.h"

namespace kolt {

// Creates the file an outfile statement names; the result's Ok() tells whether it was created.
using OutputFileFactory =
    std::function<std::unique_ptr<SoundFileWriter>(const std::string& name, const SoundFormat&)>;

// The files the outfile statements of a run created, in statement order. Each is owned by the
// output node that writes it; this list only watches them, so that the run can report a file
// that failed and close them all before the graph goes. It must not be used once the code
// buffer that owns the nodes is destroyed.
class OutputFiles {
 public:
  // Creates files with CreateSoundFileWriter: WAV for names ending in ".wav", bare data else.
  OutputFiles();
  explicit OutputFiles(OutputFileFactory factory);

  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Creates the file and watches it; none when it could not be created.
  std::unique_ptr<SoundFileWriter> Create(const std::string& name, const SoundFormat& format);
  // CreationProblem of the last file that could not be created.
  const std::string& LastProblem() const { return lastProblem_; }

  std::size_t Count() const { return files_.size(); }
  SoundFileWriter& At(std::size_t i) { return *files_[i]; }

  // The files that have failed since the last call; each file is named once only.
  std::vector<SoundFileWriter*> TakeNewFailures();
  // Closes every file, flushing it and patching its header.
  void CloseAll();

 private:
  OutputFileFactory factory_;
  std::vector<SoundFileWriter*> files_;
  std::vector<bool> failureReported_;
  std::string lastProblem_;
};

// The line that reports the failure of an output file: its name and the system's reason.
std::string OutputFailureText(const SoundFileWriter& file);

}  // namespace kolt
