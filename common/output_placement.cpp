/*
 * Answers where an output is written: straight to its path, or to a part file beside the resolved
 * path. File system errors become ordinary answers, not filesystem exceptions. The signal guard
 * acts separately, through its lifetime.
 */
#include "common/output_placement.h"

#include <filesystem>
#include <system_error>

namespace common {

namespace fs = std::filesystem;

namespace {

constexpr int kMostLinksFollowed = 40;

bool UnderDeviceFolders(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

}  // namespace

bool WrittenDirectly(const std::string& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
    if (UnderDeviceFolders(current.string())) return true;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    // A missing name gives false, even when a link led to it.
    if (error || !fs::exists(status) || fs::is_regular_file(status)) return false;
    if (!fs::is_symlink(status)) return true;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return true;
    // A relative target counts from the link's folder: /a/b/link to ../c gives /a/c.
    current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
  }
  // A loop of links ends here.
  return true;
}

std::string FinalOutputPath(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

std::string PartPath(const std::string& finalPath) {
  return finalPath + ".part";
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  // Restoring the saved mask keeps signals blocked that were blocked before.
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace common
