#pragma once

#include <string>

#include "common/fatal_error.h"

namespace tanvex {

// An error that ends a conversion: its message goes to standard error and the program exits
// with status 1.
class TanvexError : public common::FatalError {
 public:
  explicit TanvexError(const std::string& message) : common::FatalError(message, 1) {}
};

}  // namespace tanvex
