/*
 * Turns a fixed table of component codes into macros, each holding its number as decimal text.
 */
#include "kolt/driver/component_code_macros.h"

#include <string>
#include <utility>

#include "kolt/midi/component_codes.h"
#include "kolt/preprocessor/define_table.h"

namespace kolt {

void DefineComponentCodeMacros(DefineTable& defines) {
  for (const ComponentCodeName& entry : kComponentCodeNames) {
    if (defines.IsDefined(entry.name)) continue;
    Macro macro;
    macro.name = entry.name;
    macro.value = std::to_string(entry.code);
    // `macro` is new in each pass, so moving it out leaves nothing to reset.
    defines.Define(std::move(macro));
  }
}

}  // namespace kolt
