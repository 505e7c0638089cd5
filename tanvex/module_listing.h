#pragma once

#include <ostream>

#include "tanvex/module.h"

namespace tanvex {

// Prints the title and a table of the instruments that have a sample: number, name, and the
// sample's size, loop start and loop length in bytes.
void ListModuleInfo(const Module& module, std::ostream& out);

}  // namespace tanvex
