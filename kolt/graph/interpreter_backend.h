#pragma once

#include <cstdint>
#include <vector>

#include "kolt/graph/backend.h"

namespace kolt {

// Runs the operation stream directly: the portable backend, and the reference that the machine
// code is checked against. The stream is decoded once per block into a compact form whose
// operand kinds and jump targets are resolved. Memory accesses to StateMemory and SampleMemory
// are checked and an access outside them throws std::out_of_range, which is a fault of a node.
class InterpreterBackend : public Backend {
 public:
  void Build(const Emitter& emitter, const std::vector<std::uint8_t>& eventTable) override;
  void ReplaceTable(const std::vector<std::uint8_t>& eventTable) override {
    eventTable_ = eventTable;
  }
  void Run(const RoutineMemory& memory) override;
  std::size_t CodeSize() const override;

  // The decoded form of one operation.
  struct Instruction {
    std::uint8_t code = 0;
    std::uint8_t target = 0;
    std::uint8_t source = 0;  // source register
    std::uint8_t base = 0;
    std::uint8_t index = 0;  // index register, kNoIndex when there is none
    std::uint8_t scale = 1;
    std::uint8_t width = 0;
    std::uint8_t extra = 0;  // shift count or condition
    std::int32_t immediate = 0;
    std::int32_t displacement = 0;
    std::uint32_t jump = 0;  // instruction index just before a jump's target
  };

 private:
  struct Machine;
  void RunBody(Machine& machine) const;

  std::vector<Instruction> program_;
  std::vector<std::uint8_t> eventTable_;
  int stackDepth_ = 0;
};

}  // namespace kolt
