/*
 * Makes the writers of a run's output files, with the run's file register choosing where the bytes
 * go. When the chosen path differs from the name asked for, a wrapper forwards the work to the
 * real writer and answers Path() with that name. The maker passed in decides the kind of file.
 */
#include "kolt/audio/run_output_writer.h"

#include "kolt/base/run_files.h"

namespace kolt {

namespace {

// Writes through another writer under a name of its own.
class RenamedWriter : public SoundFileWriter {
 public:
  RenamedWriter(std::unique_ptr<SoundFileWriter> writer, std::string name)
      : writer_(std::move(writer)), name_(std::move(name)) {}

  void Write(const void* bytes, std::size_t count) override { writer_->Write(bytes, count); }
  void Close() override { writer_->Close(); }
  // Errors are the inner writer's own, so a placed path that could not be created shows here as
  // well.
  bool Ok() const override { return writer_->Ok(); }
  int SystemError() const override { return writer_->SystemError(); }
  const std::string& Path() const override { return name_; }

 private:
  std::unique_ptr<SoundFileWriter> writer_;
  std::string name_;
};

}  // namespace

std::unique_ptr<SoundFileWriter> CreateRunOutputWriter(RunFiles* files, const std::string& name,
                                                       const std::string& what,
                                                       const SoundFormat& format,
                                                       SoundWriterMaker make) {
  if (files == nullptr) return make(name, format);
  const std::string path = files->AddOutput(name, what);
  if (path == name) return make(name, format);
  return std::make_unique<RenamedWriter>(make(path, format), name);
}

std::unique_ptr<SoundFileWriter> CreateRunSoundFileWriter(RunFiles* files, const std::string& name,
                                                          const std::string& what,
                                                          const SoundFormat& format) {
  // The kind is chosen from `name`, not from the placed path: "song.wav" written as
  // "song.wav.part" no longer ends in ".wav" and would become bare samples.
  return CreateRunOutputWriter(
      files, name, what, format,
      HasWaveExtension(name) ? CreateWaveFileWriter : CreateBareSampleWriter);
}

}  // namespace kolt
