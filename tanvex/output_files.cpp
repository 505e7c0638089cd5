/*
 * Collects a run's outputs under temporary part names and moves them into place at the end. Add
 * checks a name against the inputs and outputs known so far, so inputs have to be added first;
 * Commit then renames the parts, and Discard, which the destructor calls without a successful
 * Commit, removes them. The part paths also stand in a global table of atomic pointers that a
 * signal handler can walk. Those pointers refer to strings inside the Output objects, so a slot
 * must be emptied before its Output goes away.
 */
#include "tanvex/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_placement.h"
#include "common/printable_text.h"
#include "tanvex/paths.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace {

// One slot for each part file that exists or is about to; a run has at most 33 outputs.
constexpr int kUnfinishedSlots = 128;
std::atomic<const char*> unfinished[kUnfinishedSlots];
// The table is read in a signal handler, where an atomic built on a lock could wait for the very
// code it interrupted.
static_assert(std::atomic<const char*>::is_always_lock_free);

int RegisterUnfinished(const char* path) {
  for (int slot = 0; slot < kUnfinishedSlots; ++slot) {
    // A failed exchange overwrites this variable with the slot's content, so it is set to null
    // again for each slot.
    const char* empty = nullptr;
    if (unfinished[slot].compare_exchange_strong(empty, path)) return slot;
  }
  throw TanvexError("Too many output files");
}

void UnregisterUnfinished(int& slot) {
  if (slot < 0) return;
  unfinished[slot].store(nullptr);
  slot = -1;
}

std::string SystemReason(int error) {
  return std::string(": ") + std::strerror(error);
}

// Renames without replacing a file that exists; false with errno EEXIST when one does.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Other errors, EEXIST among them, go back to the caller in errno; a failing link below reports
  // an existing file the same way.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link does not replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

struct OutputFiles::Output {
  std::string name;       // as given, for messages
  std::string what;       // "MIDI file"
  std::string finalPath;  // absolute, links resolved
  std::string writePath;  // finalPath + ".part", or finalPath when written directly
  bool direct = false;
  Existing existing = Existing::kReplace;
  bool renamed = false;
  int slot = -1;
};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
  if (!committed_) Discard();
}

void OutputFiles::AddInput(const std::string& path, const std::string& what) {
  inputs_.push_back({path, what});
}

void OutputFiles::Refuse(const Output& output, const std::string& reason) const {
  throw TanvexError("Could not create " + output.what + " " + common::QuotedName(output.name) +
                    "\n" + reason);
}

std::string OutputFiles::Add(const std::string& name, const std::string& what, Existing existing) {
  auto output = std::make_unique<Output>();
  output->name = name;
  output->what = what;
  output->existing = existing;
  const std::string absolute = AbsolutePath(name);
  output->direct = common::WrittenDirectly(absolute);
  output->finalPath = output->direct ? absolute : common::FinalOutputPath(absolute);
  output->writePath = output->direct ? output->finalPath : common::PartPath(output->finalPath);

  for (const Input& input : inputs_) {
    if (SameFile(output->finalPath, input.path) || SameFile(output->writePath, input.path)) {
      Refuse(*output,
             "It would overwrite the " + input.what + " " + common::QuotedName(input.path));
    }
  }
  for (const auto& other : outputs_) {
    // Two outputs may share a name such as /dev/null when both are written directly.
    if (output->direct && other->direct) continue;
    // The part names count too: outputs "a" and "a.part" collide, since the part of the first is
    // the second's final file.
    for (const std::string* mine : {&output->finalPath, &output->writePath}) {
      if (*mine == other->finalPath || *mine == other->writePath) {
        Refuse(*output, "It would overwrite the " + other->what + " " +
                            common::QuotedName(other->name) + " of this run");
      }
    }
  }

  outputs_.push_back(std::move(output));
  Output& added = *outputs_.back();
  if (!added.direct) {
    // Registered before the caller can create the file, so a signal finds it from the start. The
    // pointer stays valid while outputs_ grows, because the vector moves only the unique_ptrs.
    added.slot = RegisterUnfinished(added.writePath.c_str());
    ::unlink(added.writePath.c_str());
  }
  return added.writePath;
}

bool OutputFiles::IsOutput(const std::string& name) const {
  const std::string absolute = AbsolutePath(name);
  const std::string resolved = common::FinalOutputPath(absolute);
  for (const auto& output : outputs_) {
    // Direct outputs are stored under their absolute path and the others under the resolved one,
    // so both forms are compared.
    if (output->finalPath == resolved || output->finalPath == absolute) return true;
  }
  return false;
}

void OutputFiles::Commit() {
  // The handler knows only part paths, so a signal between two renames would leave the files
  // already renamed behind.
  common::EndingSignalsHeld held;
  for (const auto& output : outputs_) {
    if (output->direct) continue;
    const char* from = output->writePath.c_str();
    const char* to = output->finalPath.c_str();
    bool moved = false;
    if (output->existing == Existing::kKeep) {
      moved = RenameWithoutReplacing(output->writePath, output->finalPath);
      // Not a failure: the file that appeared is kept. Its renamed flag stays false, so a Discard
      // after a later error does not delete it.
      if (!moved && errno == EEXIST) {
        ::unlink(from);
        UnregisterUnfinished(output->slot);
        continue;
      }
    } else {
      // The mode is copied before the rename, so the file never stands under its final name with
      // other permissions.
      struct stat existing {};
      if (::stat(to, &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(from, existing.st_mode & 07777);
      }
      moved = std::rename(from, to) == 0;
    }
    if (!moved) {
      // Saved first, because the system calls in Discard can change errno.
      const int error = errno;
      Discard();
      throw TanvexError("Could not create " + output->what + " " +
                        common::QuotedName(output->name) + SystemReason(error));
    }
    output->renamed = true;
  }
  // After a commit the destructor no longer calls Discard, so slots left filled would point into
  // freed strings.
  for (const auto& output : outputs_) UnregisterUnfinished(output->slot);
  committed_ = true;
}

void OutputFiles::Discard() {
  common::EndingSignalsHeld held;
  for (const auto& output : outputs_) {
    if (output->direct) continue;
    ::unlink(output->renamed ? output->finalPath.c_str() : output->writePath.c_str());
    // After a failed Commit the destructor calls Discard again; with the flag cleared, that second
    // pass tries only the part path.
    output->renamed = false;
    UnregisterUnfinished(output->slot);
  }
}

void RemoveUnfinishedOutputs() {
  for (std::atomic<const char*>& slot : unfinished) {
    const char* path = slot.load();
    if (path != nullptr) ::unlink(path);
  }
}

}  // namespace tanvex
