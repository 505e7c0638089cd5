#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kolt {

class Console;

// The files one run reads and writes. Every output is written as NAME.part beside NAME and
// moved onto NAME when the run ends: once the run has begun to write sound the outputs are kept
// however it ends (its end, a key, an error, a stop signal), while a run that ends before its
// first block removes them and leaves every file as it was. Only a kill that no handler sees
// leaves a part file. A name that exists and is no regular file (/dev/null, a FIFO,
// /dev/stdout) is written directly. No output may be one of the run's inputs or another of its
// outputs.
class RunFiles {
 public:
  RunFiles();
  // Finish, when it was not called.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // A file the run reads, named `what` in messages ("sample file"). Only regular files count:
  // no output can be the same file as anything else.
  void AddInput(const std::string& path, const std::string& what);

  // Reserves `name` as an output, named `what` in messages ("output file"), and answers the path
  // to create it under. The compile line of the call is kept for a refusal. A part file of that
  // name left by an earlier run is removed.
  std::string AddOutput(const std::string& name, const std::string& what);

  // Refuses a run with an output that is the same file as one of its inputs, or as another of
  // its outputs (after following links): reports a line that names the file it would overwrite,
  // then throws compile error 12 with the output's name at the line that made the output.
  void RefuseOverlaps(Console& console) const;

  // From the first block on, the outputs are kept however the run ends.
  void KeepOutputs();
  bool OutputsKept() const { return keep_.load(); }

  // Moves every part file onto its name when the outputs are kept, else removes them, with the
  // stop signals held off meanwhile. An existing file under the name is replaced only now, and
  // its permissions are kept. Answers a line for each part file that could not be moved (it
  // stays, with the sound in it); does nothing the second time.
  std::vector<std::string> Finish();

 private:
  struct Input;
  struct Output;

  bool IsInput(const std::string& path, std::string* what) const;

  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::atomic<bool> keep_{false};
  bool finished_ = false;
};

// For a signal handler that ends the program at once: moves the part files of a run that keeps
// its outputs onto their names and removes those of one that does not, with nothing but rename
// and unlink.
void PlaceUnfinishedOutputs() noexcept;

}  // namespace kolt
