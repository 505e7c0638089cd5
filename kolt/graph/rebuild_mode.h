#pragma once

#include <cstdint>

namespace kolt {

// How CodeBuffer::BuildBlock makes the routine of a block.
enum class RebuildMode : std::uint8_t {
  // Reuses the installed routine without walking the nodes when nothing that shapes the code
  // changed since it was built; otherwise builds the block in full.
  Changes,
  // Walks and emits every node in every block: the reference the other modes must equal.
  Full,
  // As Changes, and every block that reuses the routine is built in full as well, its stream
  // and event table checked to equal the reused ones; a difference throws std::logic_error.
  Checked,
};

// The mode a new code buffer starts in: Checked where the environment variable
// KOLT_CHECK_REBUILD is set to anything but "" or "0" (for the tests), else Changes.
RebuildMode DefaultRebuildMode();

}  // namespace kolt
