#pragma once

#include <memory>
#include <string>

#include "common/buffered_stream.h"

namespace kolt {

// The preprocessed program of one run. It is written to a file that only this run created
// (under a fresh name, never through a symbolic link), so that a run in the same folder can
// neither read nor replace it; Publish then renames it onto KOLT.I in one step. Where the
// current folder cannot be written the file lives, nameless, in $TMPDIR (or /tmp) and KOLT.I is
// not kept. A file that was never published is removed on every way out: the destructor, and
// RemoveUnpublishedIntermediate when a signal ends the program at once.
class IntermediateFile {
 public:
  static constexpr const char* kPublishedName = "KOLT.I";

  // Creates the private file in `folder` (the current folder when empty), falling back to the
  // temporary folder; none when neither can be written.
  static std::unique_ptr<IntermediateFile> Create(const std::string& folder = {});
  ~IntermediateFile();

  IntermediateFile(const IntermediateFile&) = delete;
  IntermediateFile& operator=(const IntermediateFile&) = delete;

  common::BufferedStream& Stream() { return *stream_; }

  // Whether the file can become KOLT.I: false when it lives in the temporary folder, and after
  // Publish or Discard.
  bool Publishable() const { return !privateName_.empty(); }
  // Why the current folder could not hold it (an errno text); empty when it could.
  const std::string& FolderProblem() const { return folderProblem_; }

  // Renames the private file onto KOLT.I in its folder, replacing a file or symbolic link of
  // that name (never the target of a link). The stream stays open on the same file. False,
  // with the file removed and the system's error number in `error`, when it cannot be done.
  bool Publish(int& error);
  // Removes the private file if it was not published; the stream stays open.
  void Discard();
  // Whether publishing would replace the file at `path` (KOLT.I is that file, or a link to it).
  bool WouldReplace(const std::string& path) const;

  // The path KOLT.I gets (or would get) by Publish.
  const std::string& PublishedPath() const { return publishedPath_; }
  // The private file's path while it exists under its own name; empty after Publish or Discard
  // and for a file in the temporary folder.
  const std::string& PrivatePath() const { return privateName_; }

 private:
  IntermediateFile() = default;

  std::unique_ptr<common::BufferedStream> stream_;
  std::string privateName_;
  std::string publishedPath_;
  std::string folderProblem_;
};

// Unlinks the private file of an unpublished IntermediateFile, if there is one. Safe in a
// signal handler: for a signal that ends the program before the destructor can run.
void RemoveUnpublishedIntermediate() noexcept;

}  // namespace kolt
