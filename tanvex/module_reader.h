#pragma once

#include <string>

#include "tanvex/module.h"

namespace tanvex {

// Reads the module at `path` into `module`. `forcedInstruments` from 1 to 31 sets the
// instrument count; any other value detects it ("M.K." or "FLT4" at offset 1080 mean 31,
// anything else 15). Returns 0 when the file was opened and everything read, otherwise the
// stream's error status; a truncated file is therefore a failure.
int ReadModule(Module& module, const std::string& path, int forcedInstruments);

}  // namespace tanvex
