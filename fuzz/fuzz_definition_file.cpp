/*
 * Feeds arbitrary definition text to the instrument definition reader and traps when the
 * instrument table breaks its limits. The table is prepared from a synthetic module, passed to the
 * reader, checked, then handed with the same module to the converter and checked again. A
 * definition error does not end the run: the table as it stood at the error goes through the same
 * steps.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tanvex/conversion.h"
#include "tanvex/definition_file.h"
#include "tanvex/instrument_table.h"
#include "tanvex/module.h"
#include "tanvex/source_writer.h"
#include "tanvex/tanvex_error.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 16;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A module of `count` instruments whose one pattern plays every instrument.
tanvex::Module TestModule(int count) {
  tanvex::Module module;
  module.instrumentCount = count;
  module.orderLength = 1;
  module.patternCount = 1;
  module.patterns.resize(1);
  for (int i = 1; i <= count; ++i) {
    module.instruments[i].length = static_cast<std::uint16_t>(100 * i);
    module.instruments[i].volume = static_cast<std::uint8_t>(2 * i);
    module.instruments[i].loopStart = static_cast<std::uint16_t>(10 * i);
    module.instruments[i].loopLength = static_cast<std::uint16_t>(i);
    std::uint8_t* cell = module.Cell(0, i - 1, (i - 1) % tanvex::kModChannels);
    // The period's high bits share byte 0 with bit 4 of the instrument number, whose low four bits
    // go to the top of byte 2. For i = 17 the period is 793 (0x319), which gives the bytes 0x13,
    // 0x19 and 0x10.
    const int period = 113 + 40 * i;
    cell[0] = static_cast<std::uint8_t>((i & 0x10) | (period >> 8));
    cell[1] = static_cast<std::uint8_t>(period & 0xFF);
    cell[2] = static_cast<std::uint8_t>((i & 0x0F) << 4);
  }
  return module;
}

void CheckTable(const tanvex::InstrumentTable& table, int count) {
  Check(table.highestTrack >= 0 && table.highestTrack <= tanvex::kHighestAllowedTrack);
  for (int i = 1; i <= tanvex::kMaxInstruments; ++i) {
    const tanvex::InstrumentSetup& entry = table.entries[i];
    Check(entry.track <= table.highestTrack);
    Check(entry.channel < tanvex::kMidiChannels || entry.channel == tanvex::kAutomatic);
    Check(entry.program < tanvex::kMidiPrograms || entry.program == tanvex::kAutomatic);
    Check(entry.note <= 127);
    Check(std::fabs(entry.pan) <= 1.0);
    // Entries past the module's instruments must stay zero, whatever the definition text says.
    if (i > count) Check(entry.track == 0 && entry.program == 0 && entry.channel == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kLargestInput) return 0;
  // The first byte serves twice: its remainder gives a count from 1 to kMaxInstruments, and its
  // top bit sets the converter's last argument below.
  const int count = 1 + data[0] % tanvex::kMaxInstruments;
  tanvex::Module module = TestModule(count);
  tanvex::InstrumentTable table;
  tanvex::PrepareInstruments(table, module);
  try {
    tanvex::DefinitionReader reader(count, table);
    reader.Feed(reinterpret_cast<const char*>(data + 1), size - 1);
    reader.Finish();
  } catch (const tanvex::DefinitionFileError& error) {
    Check(error.Line() >= 1 && error.Rest().size() <= tanvex::kDefinitionLineLength);
  }
  CheckTable(table, count);

  tanvex::Converter converter(module, table, (data[0] & 0x80) == 0);
  if (!fuzz_support::ConvertModule(converter)) return 0;
  CheckTable(table, count);
  for (int i = 1; i <= count; ++i) {
    if (!table.entries[i].used) continue;
    const auto lines = tanvex::InstrumentBlock(table.entries[i], module.instruments[i], "S");
    Check(lines.size() >= 7 && lines.size() <= 10);
  }
  return 0;
}
