#include <cstddef>
#include <cstdint>

#include "tests/kolt/graph/random_operations.h"

// Makes a random operation stream, counted loops among its operations, from the input and runs
// it on the machine code and on the interpreter; any difference in StateMemory or SampleMemory
// is a fault of a backend.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using operation_harness::RandomOperations;
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  const int samples = size > 0 ? 1 + data[0] % 8 : 3;

  auto program = [seed](kolt::Emitter& out, std::uint16_t first, std::int32_t block) {
    RandomOperations(seed, out, first, block).Emit();
  };
  const auto machine = operation_harness::RunProgram(kolt::BackendKind::MachineCode, program,
                                                     samples, RandomOperations::kSlots);
  const auto interpreted = operation_harness::RunProgram(kolt::BackendKind::Interpreter, program,
                                                         samples, RandomOperations::kSlots);
  if (machine.prepareStatus != interpreted.prepareStatus ||
      machine.buildStatus != interpreted.buildStatus || machine.state != interpreted.state ||
      machine.samples != interpreted.samples) {
    __builtin_trap();
  }
  return 0;
}
