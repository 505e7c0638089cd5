#pragma once

#include <signal.h>

#include <string>

namespace common {

// What both programs share in writing an output beside its final name and moving it into place.

// True when `path` (absolute) is to be written directly instead of through a part file: it
// exists and is no regular file, or it is, or leads through symbolic links to, a name under
// /dev or /proc (such as /dev/stdout, whose file a shell opened already).
bool WrittenDirectly(const std::string& path);

// The path an output ends up under: symbolic links are followed, so that a link keeps pointing
// at the new file. `path` itself when it cannot be resolved.
std::string FinalOutputPath(const std::string& path);

// The name a part file has beside `finalPath`.
std::string PartPath(const std::string& finalPath);

// Holds off the signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for its lifetime, so
// that no handler runs between two renames.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace common
