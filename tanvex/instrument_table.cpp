/*
 * Resets the conversion state for a module; entries past its instrument count, and entry 0, keep
 * program and channel 0.
 */
#include "tanvex/instrument_table.h"

namespace tanvex {

void PrepareInstruments(InstrumentTable& table, const Module& module) {
  table = InstrumentTable{};
  for (int i = 1; i <= module.instrumentCount; ++i) {
    InstrumentSetup& entry = table.entries[i];
    entry.program = kAutomatic;
    entry.channel = kAutomatic;
    entry.volume = module.instruments[i].volume;
    entry.persist = false;
  }
}

}  // namespace tanvex
