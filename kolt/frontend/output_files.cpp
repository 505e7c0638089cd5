/*
 * Creates output files through a replaceable factory and keeps plain pointers to those that
 * opened. Ownership goes to the caller, so the pointers stay valid only while the caller's writers
 * live.
 */
#include "kolt/frontend/output_files.h"

#include <cstring>

#include "common/printable_text.h"

namespace kolt {

OutputFiles::OutputFiles() : OutputFiles(CreateSoundFileWriter) {}

OutputFiles::OutputFiles(OutputFileFactory factory) : factory_(std::move(factory)) {}

std::unique_ptr<SoundFileWriter> OutputFiles::Create(const std::string& name,
                                                     const SoundFormat& format) {
  std::unique_ptr<SoundFileWriter> file = factory_(name, format);
  if (!file || !file->Ok()) {
    // The problem is copied out before the return destroys the rejected writer; a factory that
    // gave none leaves an empty text.
    lastProblem_ = file ? CreationProblem(*file) : std::string();
    return nullptr;
  }
  files_.push_back(file.get());
  failureReported_.push_back(false);
  return file;
}

std::vector<SoundFileWriter*> OutputFiles::TakeNewFailures() {
  std::vector<SoundFileWriter*> failed;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (failureReported_[i] || files_[i]->Ok()) continue;
    // With two files of which the second fails, one call returns it and the next returns an empty
    // list.
    failureReported_[i] = true;
    failed.push_back(files_[i]);
  }
  return failed;
}

void OutputFiles::CloseAll() {
  for (SoundFileWriter* file : files_) file->Close();
}

std::string OutputFailureText(const SoundFileWriter& file) {
  const int error = file.SystemError();
  return "Could not write file " + common::QuotedName(file.Path()) + ": " +
         (error != 0 ? std::strerror(error) : "write failed");
}

}  // namespace kolt
