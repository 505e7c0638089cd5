#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tanvex {

// The files one run writes. Each is written as NAME.part in NAME's folder and renamed onto NAME
// by Commit once the whole run has succeeded; a run that ends otherwise (an error, the object
// destroyed before Commit, a signal through RemoveUnfinishedOutputs) leaves none of them. A name
// that exists and is not a regular file (/dev/null, a FIFO, /dev/stdout) is written directly and
// never removed. No output may overwrite one of the run's inputs or another output of the run.
class OutputFiles {
 public:
  enum class Existing {
    kReplace,  // an existing file of the name is replaced (its permissions are kept)
    kKeep,     // a file that appears under the name meanwhile is kept, and the part removed
  };

  OutputFiles();
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // A file of the run that no output may overwrite; `what` names it in messages ("module").
  void AddInput(const std::string& path, const std::string& what);

  // Reserves `name` as an output, named `what` in messages ("MIDI file"), and returns the path
  // to write it under. Throws TanvexError, "Could not create WHAT "NAME"" and a line naming the
  // input or output it would overwrite, before anything is written. A part file left by an
  // earlier run that was killed is removed.
  std::string Add(const std::string& name, const std::string& what, Existing existing);

  // True when `name` is an output of this run (written or not yet).
  bool IsOutput(const std::string& name) const;

  // Renames every part file onto its name, in the order they were added, with the signals that
  // end a run held off meanwhile. When a rename fails, the files already renamed and the parts
  // left are removed and TanvexError names the file.
  void Commit();

  // Removes every part file; files written directly stay.
  void Discard();

 private:
  struct Output;
  struct Input {
    std::string path;
    std::string what;
  };

  [[noreturn]] void Refuse(const Output& output, const std::string& reason) const;

  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool committed_ = false;
};

// Removes the part files of every run not yet committed, with nothing but unlink: for a signal
// handler, which then ends the program.
void RemoveUnfinishedOutputs();

}  // namespace tanvex
