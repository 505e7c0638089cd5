/*
 * Stages the outputs of a run that are not written directly: the sound goes to a part file beside
 * each target, which the end of the run moves into place or removes. AddInput and AddOutput
 * collect the names, RefuseOverlaps compares them, KeepOutputs sets the one flag that decides
 * between moving and removing, and Finish acts on it. The part files are also entered in a table
 * of atomic pointers, from which PlaceUnfinishedOutputs does the same inside a signal handler.
 * Outputs have to be added before Finish, which does its work once.
 */
#include "kolt/base/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/output_placement.h"
#include "common/printable_text.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"

namespace kolt {

namespace fs = std::filesystem;

namespace {

// What a signal handler needs of one part file: where it is, where it goes, whether it goes.
struct PartFile {
  const char* part;
  const char* final;
  // Points at the flag of the owning RunFiles, so the handler sees its value at the moment of the
  // signal.
  const std::atomic<bool>* keep;
};

// One slot for each part file that exists or is about to. A run with more outputs than this
// leaves the part files of the rest when a second stop signal ends it at once.
constexpr int kPartFileSlots = 256;
std::atomic<const PartFile*> partFiles[kPartFileSlots];
// A handler may interrupt a thread in the middle of an access, so a lock inside the atomic could
// deadlock.
static_assert(std::atomic<const PartFile*>::is_always_lock_free);

int RegisterPartFile(const PartFile* file) {
  for (int slot = 0; slot < kPartFileSlots; ++slot) {
    // A failed exchange writes the slot's current pointer into `empty`, so it has to start as null
    // for each slot.
    const PartFile* empty = nullptr;
    if (partFiles[slot].compare_exchange_strong(empty, file)) return slot;
  }
  return -1;
}

void UnregisterPartFile(int& slot) {
  if (slot < 0) return;
  partFiles[slot].store(nullptr);
  slot = -1;
}

// Inode numbers are unique only within one device, so both have to match.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The file `path` leads to after following links; false when there is none.
bool IdOf(const std::string& path, FileId& id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

std::string AbsolutePath(const std::string& name) {
  std::error_code error;
  const fs::path absolute = fs::absolute(name, error);
  return error ? name : absolute.lexically_normal().string();
}

}  // namespace

struct RunFiles::Input {
  std::string path;
  std::string what;
  FileId id;
};

struct RunFiles::Output {
  std::string name;       // as given, for messages
  std::string what;       // "output file"
  std::string finalPath;  // absolute, links resolved
  std::string writePath;  // finalPath + ".part", or finalPath when written directly
  bool direct = false;
  std::int32_t line = 0;
  std::int32_t tokenLine = 0;
  PartFile partFile{};
  int slot = -1;
};

RunFiles::RunFiles() = default;

// Failure lines are lost here, so a caller that wants them calls Finish itself. Finish also clears
// the table slots before the outputs they point into are freed.
RunFiles::~RunFiles() {
  Finish();
}

void RunFiles::AddInput(const std::string& path, const std::string& what) {
  struct stat info {};
  // The identity is taken now, so a file that does not exist yet is left out without a message.
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  inputs_.push_back(std::make_unique<Input>(Input{path, what, {info.st_dev, info.st_ino}}));
}

bool RunFiles::IsInput(const std::string& path, std::string* what) const {
  FileId id;
  if (!IdOf(path, id)) return false;
  for (const auto& input : inputs_) {
    if (input->id == id) {
      if (what != nullptr) *what = "the " + input->what + " " + common::QuotedName(input->path);
      return true;
    }
  }
  return false;
}

std::string RunFiles::AddOutput(const std::string& name, const std::string& what) {
  auto output = std::make_unique<Output>();
  output->name = name;
  output->what = what;
  output->line = ErrorLine();
  output->tokenLine = ErrorTokenLine();
  const std::string absolute = AbsolutePath(name);
  output->direct = common::WrittenDirectly(absolute);
  output->finalPath = output->direct ? absolute : common::FinalOutputPath(absolute);
  output->writePath = output->direct ? absolute : common::PartPath(output->finalPath);
  if (!output->direct) {
    bool taken = IsInput(output->writePath, nullptr);
    for (const auto& other : outputs_) taken = taken || other->writePath == output->writePath;
    // A part file of a run that was killed, or a link in its place, is never written through.
    if (!taken) ::unlink(output->writePath.c_str());
    // The table keeps bare pointers into this Output. It lives on the heap, so they stay valid
    // when `outputs_` grows, but neither path may change from here on.
    output->partFile = {output->writePath.c_str(), output->finalPath.c_str(), &keep_};
    output->slot = RegisterPartFile(&output->partFile);
  }
  outputs_.push_back(std::move(output));
  return outputs_.back()->writePath;
}

void RunFiles::RefuseOverlaps(Console& console) const {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Output& output = *outputs_[i];
    std::string overwritten;
    bool overlaps = IsInput(output.finalPath, &overwritten) ||
                    (!output.direct && IsInput(output.writePath, &overwritten));
    for (std::size_t j = 0; j < i && !overlaps; ++j) {
      const Output& other = *outputs_[j];
      // Two direct outputs may share a target, such as /dev/null.
      if (output.direct && other.direct) continue;
      FileId mine;
      FileId theirs;
      // Paths catch targets that do not exist yet: out.wav and ./out.wav have the same absolute
      // path. Identities catch two hard links to one existing file.
      overlaps = output.finalPath == other.finalPath || output.finalPath == other.writePath ||
                 output.writePath == other.finalPath ||
                 (IdOf(output.finalPath, mine) && IdOf(other.finalPath, theirs) && mine == theirs);
      if (overlaps) {
        overwritten = "the " + other.what + " " + common::QuotedName(other.name) + " of this run";
      }
    }
    if (!overlaps) continue;
    console.ReportError("It would overwrite " + overwritten);
    throw CompileFailure(kErrorCouldNotCreateFile,
                         CompileMessage(kErrorCouldNotCreateFile, ErrorArgument::Text(output.name)),
                         output.line, ErrorLocation(output.tokenLine));
  }
}

void RunFiles::KeepOutputs() {
  keep_.store(true);
}

std::vector<std::string> RunFiles::Finish() {
  std::vector<std::string> failures;
  if (finished_) return failures;
  finished_ = true;
  // Held before the first slot is cleared: a handler running between the clearing and the rename
  // would miss that part file.
  common::EndingSignalsHeld held;
  for (const auto& output : outputs_) {
    if (output->direct) continue;
    UnregisterPartFile(output->slot);
    const char* from = output->writePath.c_str();
    const char* to = output->finalPath.c_str();
    if (!keep_.load()) {
      ::unlink(from);
      continue;
    }
    struct stat existing {};
    // The mode is copied before the rename, while the old file can still be read for it. The mask
    // drops the file type: 0100640 becomes 0640.
    if (::stat(to, &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::chmod(from, existing.st_mode & 07777);
    }
    // ENOENT covers an output whose part file was never created, which is no failure.
    if (std::rename(from, to) == 0 || errno == ENOENT) continue;
    // Saved first, since building the message may change errno.
    const int error = errno;
    failures.push_back(CompileMessage(kErrorCouldNotCreateFile, ErrorArgument::Text(output->name)) +
                       ": " + std::strerror(error) + "; the sound is in " +
                       common::QuotedName(output->writePath));
  }
  return failures;
}

void PlaceUnfinishedOutputs() noexcept {
  for (std::atomic<const PartFile*>& slot : partFiles) {
    const PartFile* file = slot.load();
    // Slots are released singly, so an empty one may stand before used ones.
    if (file == nullptr) continue;
    if (file->keep->load()) {
      ::rename(file->part, file->final);
    } else {
      ::unlink(file->part);
    }
  }
}

}  // namespace kolt
