#include "tanvex/output_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tanvex/paths.h"
#include "tanvex/printable.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

namespace fs = std::filesystem;

namespace {

// One slot for each part file that exists or is about to; a run has at most 33 outputs.
constexpr int kUnfinishedSlots = 128;
std::atomic<const char*> unfinished[kUnfinishedSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

int RegisterUnfinished(const char* path) {
  for (int slot = 0; slot < kUnfinishedSlots; ++slot) {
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

// Holds off the signals that end a run, so that no handler runs between two renames.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

bool UnderDeviceFolders(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// True when `path` (absolute) is to be written directly: it exists and is no regular file, or
// it is, or leads through symbolic links to, a name under /dev or /proc (such as /dev/stdout,
// whose file a shell opened already).
bool WrittenDirectly(const std::string& path) {
  fs::path current = path;
  for (int hop = 0; hop < 40; ++hop) {
    if (UnderDeviceFolders(current.string())) return true;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (error || !fs::exists(status) || fs::is_regular_file(status)) return false;
    if (!fs::is_symlink(status)) return true;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return true;
    current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
  }
  return true;
}

// The path the output ends up under: symbolic links are followed, so that a link keeps
// pointing at the new file.
std::string FinalPath(const std::string& absolute) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute : resolved.string();
}

std::string SystemReason(int error) {
  return std::string(": ") + std::strerror(error);
}

// Renames without replacing a file that exists; false with errno EEXIST when one does.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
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
  throw TanvexError("Could not create " + output.what + " " + Quoted(output.name) + "\n" + reason);
}

std::string OutputFiles::Add(const std::string& name, const std::string& what, Existing existing) {
  auto output = std::make_unique<Output>();
  output->name = name;
  output->what = what;
  output->existing = existing;
  const std::string absolute = AbsolutePath(name);
  output->direct = WrittenDirectly(absolute);
  output->finalPath = output->direct ? absolute : FinalPath(absolute);
  output->writePath = output->direct ? output->finalPath : output->finalPath + ".part";

  for (const Input& input : inputs_) {
    if (SameFile(output->finalPath, input.path) || SameFile(output->writePath, input.path)) {
      Refuse(*output, "It would overwrite the " + input.what + " " + Quoted(input.path));
    }
  }
  for (const auto& other : outputs_) {
    if (output->direct && other->direct) continue;
    for (const std::string* mine : {&output->finalPath, &output->writePath}) {
      if (*mine == other->finalPath || *mine == other->writePath) {
        Refuse(*output, "It would overwrite the " + other->what + " " + Quoted(other->name) +
                            " of this run");
      }
    }
  }

  outputs_.push_back(std::move(output));
  Output& added = *outputs_.back();
  if (!added.direct) {
    added.slot = RegisterUnfinished(added.writePath.c_str());
    ::unlink(added.writePath.c_str());
  }
  return added.writePath;
}

bool OutputFiles::IsOutput(const std::string& name) const {
  const std::string absolute = AbsolutePath(name);
  const std::string resolved = FinalPath(absolute);
  for (const auto& output : outputs_) {
    if (output->finalPath == resolved || output->finalPath == absolute) return true;
  }
  return false;
}

void OutputFiles::Commit() {
  SignalsHeld held;
  for (const auto& output : outputs_) {
    if (output->direct) continue;
    const char* from = output->writePath.c_str();
    const char* to = output->finalPath.c_str();
    bool moved = false;
    if (output->existing == Existing::kKeep) {
      moved = RenameWithoutReplacing(output->writePath, output->finalPath);
      if (!moved && errno == EEXIST) {
        ::unlink(from);
        UnregisterUnfinished(output->slot);
        continue;
      }
    } else {
      struct stat existing {};
      if (::stat(to, &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(from, existing.st_mode & 07777);
      }
      moved = std::rename(from, to) == 0;
    }
    if (!moved) {
      const int error = errno;
      Discard();
      throw TanvexError("Could not create " + output->what + " " + Quoted(output->name) +
                        SystemReason(error));
    }
    output->renamed = true;
  }
  for (const auto& output : outputs_) UnregisterUnfinished(output->slot);
  committed_ = true;
}

void OutputFiles::Discard() {
  SignalsHeld held;
  for (const auto& output : outputs_) {
    if (output->direct) continue;
    ::unlink(output->renamed ? output->finalPath.c_str() : output->writePath.c_str());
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
