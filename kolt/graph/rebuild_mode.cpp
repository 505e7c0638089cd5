/*
 * Chooses the default rebuild mode from the environment once, at the first call; later changes to
 * the variable have no effect.
 */
#include "kolt/graph/rebuild_mode.h"

#include <cstdlib>
#include <cstring>

namespace kolt {

RebuildMode DefaultRebuildMode() {
  static const RebuildMode mode = [] {
    const char* check = std::getenv("KOLT_CHECK_REBUILD");
    const bool on = check != nullptr && check[0] != '\0' && std::strcmp(check, "0") != 0;
    return on ? RebuildMode::Checked : RebuildMode::Changes;
  }();
  return mode;
}

}  // namespace kolt
