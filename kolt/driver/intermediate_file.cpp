/*
 * Creates the run's output stream under a random private name, then either moves that file onto
 * its published name or deletes it. Create tries the requested folder first and falls back to the
 * temporary folder, where the file loses its name at once. A non-empty privateName_ marks a file
 * that can still be published or discarded, and both calls empty it. The same path is mirrored in
 * a static buffer guarded by an atomic flag, since a signal handler has no object to ask.
 */
#include "kolt/driver/intermediate_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kolt {

namespace {

constexpr std::size_t kStreamBufferBytes = 2048;
constexpr int kNameAttempts = 100;
constexpr const char* kPrivatePrefix = ".KOLT.I.";

// The unpublished private file, for a signal handler to remove. The name is written while
// `unpublishedSet` is false, so the handler never sees half of it.
char unpublishedPath[PATH_MAX];
std::atomic<bool> unpublishedSet{false};

// A path that does not fit with its terminating zero leaves the flag false, so only Discard can
// remove that file.
void RememberUnpublished(const std::string& path) {
  unpublishedSet.store(false);
  if (path.size() >= sizeof unpublishedPath) return;
  std::memcpy(unpublishedPath, path.c_str(), path.size() + 1);
  unpublishedSet.store(true);
}

// The comparison keeps the entry of another file that was remembered later.
void ForgetUnpublished(const std::string& path) {
  if (unpublishedSet.load() && path == unpublishedPath) unpublishedSet.store(false);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 generator(std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::getpid()) << 32));
  std::string suffix;
  // The modulus is 62: the array's size less its terminating zero, which must never land in a
  // name.
  for (int i = 0; i < 6; ++i) suffix += kLetters[generator() % (sizeof kLetters - 1)];
  return suffix;
}

// Creates a file of a fresh name `prefix` + six letters in `folder`; none, with the error
// number of the last attempt in `error`, when every attempt failed.
std::unique_ptr<common::BufferedStream> CreateFresh(const std::string& folder,
                                                    const std::string& prefix, std::string& path,
                                                    int& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = JoinPath(folder, prefix + RandomSuffix());
    auto stream = std::make_unique<common::BufferedStream>(
        path, common::BufferedStream::Mode::CreateNew, kStreamBufferBytes);
    if (stream->Ok()) return stream;
    error = stream->SystemError();
    // Only a name already taken is worth another try; a different error would meet the next name
    // too.
    if (error != EEXIST) break;
  }
  path.clear();
  return nullptr;
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

}  // namespace

std::unique_ptr<IntermediateFile> IntermediateFile::Create(const std::string& folder) {
  std::unique_ptr<IntermediateFile> file(new IntermediateFile);
  file->publishedPath_ = JoinPath(folder, kPublishedName);
  int error = 0;
  std::string path;
  file->stream_ = CreateFresh(folder, kPrivatePrefix, path, error);
  if (file->stream_) {
    file->privateName_ = path;
    RememberUnpublished(path);
    return file;
  }
  // The text is copied before the second CreateFresh can overwrite the error number. EACCES stands
  // in when the stream gave none.
  file->folderProblem_ = std::strerror(error != 0 ? error : EACCES);
  file->stream_ = CreateFresh(TemporaryFolder(), "kolt-", path, error);
  if (!file->stream_) return nullptr;
  // Nameless from here on: nothing is left behind however the run ends.
  ::unlink(path.c_str());
  return file;
}

IntermediateFile::~IntermediateFile() {
  Discard();
}

bool IntermediateFile::Publish(int& error) {
  if (privateName_.empty()) {
    error = ENOENT;
    return false;
  }
  stream_->Flush();
  if (std::rename(privateName_.c_str(), publishedPath_.c_str()) != 0) {
    // Saved before Discard, whose unlink can change errno.
    error = errno;
    Discard();
    return false;
  }
  // Forgotten only after the rename, so a signal before it still finds the file to remove.
  ForgetUnpublished(privateName_);
  privateName_.clear();
  return true;
}

void IntermediateFile::Discard() {
  if (privateName_.empty()) return;
  ForgetUnpublished(privateName_);
  ::unlink(privateName_.c_str());
  privateName_.clear();
}

bool IntermediateFile::WouldReplace(const std::string& path) const {
  struct stat published {};
  struct stat other {};
  // lstat looks at a symbolic link itself, so a link at the published path does not match its
  // target, while a hard link does. If either path cannot be examined, the answer is false.
  return ::lstat(publishedPath_.c_str(), &published) == 0 && ::stat(path.c_str(), &other) == 0 &&
         published.st_dev == other.st_dev && published.st_ino == other.st_ino;
}

void RemoveUnpublishedIntermediate() noexcept {
  // The exchange lets just one caller take the path and unlink it.
  if (unpublishedSet.exchange(false)) ::unlink(unpublishedPath);
}

}  // namespace kolt
