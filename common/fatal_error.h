#pragma once

#include <stdexcept>
#include <string>

namespace common {

// An error that ends the program. Library code throws it instead of exiting, so that tests and
// fuzz targets reach every error path; `main` prints the message to standard error and exits
// with the status it carries.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, int exitStatus = 1)
      : std::runtime_error(message), exitStatus_(exitStatus) {}

  int ExitStatus() const { return exitStatus_; }

 private:
  int exitStatus_;
};

// Internal consistency failures: 211 (an operation a type declares but does not implement),
// 214 (a record array cannot grow), 234 (the scanner is asked to push back twice).
class RuntimeFailure : public FatalError {
 public:
  explicit RuntimeFailure(int code)
      : FatalError("Runtime error " + std::to_string(code)), code_(code) {}

  int Code() const { return code_; }

 private:
  int code_;
};

inline constexpr int kAbstractCall = 211;
inline constexpr int kArrayCannotGrow = 214;
inline constexpr int kSecondPushBack = 234;

}  // namespace common
