#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolt/graph/backend.h"
#include "kolt/graph/block_trace.h"
#include "kolt/graph/code_memory.h"
#include "kolt/graph/loop_split.h"
#include "kolt/graph/x86_64_encoder.h"

namespace kolt {

// Translates the operation stream into x86-64 machine code for the System V ABI: the routine
// is called as void(state base, sample base), keeps the machine model's registers in EAX
// (Accumulator), EDX (Partner), EBX (Address), ESI (SampleIndex), EDI (Total) and ECX (sample
// counter), the event table pointer in R12 and the bases of StateMemory, SampleMemory and the
// External area in R13, R14 and R15 (callee-saved, so it saves them), and uses R11 as scratch;
// the sample loop keeps its hot state slots and the clip limits in R8, R9, R10 and RBP (saved
// too). A register that indexes memory has its upper half zero, so that it indexes directly.
// A long sample loop is split into parts, each run over a sub-block of samples before the
// next (see loop_split.h), so that the code of each part stays in the instruction cache.
class MachineCodeBackend : public Backend {
 public:
  void Build(const Emitter& emitter, const std::vector<std::uint8_t>& eventTable) override;
  // Keeps the translated code and puts the table behind it, where Build puts it.
  void ReplaceTable(const std::vector<std::uint8_t>& eventTable) override;
  void Run(const RoutineMemory& memory) override;
  std::size_t CodeSize() const override { return code_.size(); }

  // The bytes of the last built routine, its event table included.
  const std::vector<std::uint8_t>& Code() const { return code_; }
  std::size_t EntryOffset() const { return entry_; }
  const CodeMemory& Pages() const { return pages_; }
  // Makes the next Build record where the parts of the routine lie (for a listing); none
  // records nothing.
  void RecordLayout(RoutineLayout* layout) { layout_ = layout; }

 private:
  std::vector<std::uint8_t> code_;
  // Kept from block to block, so that its label tables keep their memory.
  x86::Encoder encoder_{code_};
  std::size_t entry_ = 0;
  bool built_ = false;
  // Where the event table starts in code_.
  std::size_t tableStart_ = 0;
  CodeMemory pages_;
  RoutineLayout* layout_ = nullptr;
  // A routine whose sample loop is split holds for blocks of up to splitSamples_ samples (0:
  // not split); a longer block is built again from the stream, which stays in the emitter of
  // the last Build while its routine gets new tables.
  std::uint32_t splitSamples_ = 0;
  const Emitter* builtFrom_ = nullptr;
  // Which operations the translator folded into others, kept from build to build so that a
  // routine built every block allocates nothing for them.
  std::vector<std::uint8_t> elided_;
};

// How the operations are lowered: Plain, each by its own forms (a Push and Pop pair or a product
// still looks at the operations after it); Optimised, as the sample loop has them: forms chosen
// by the value ranges of the registers, adjacent shifts and masks merged, hot state slots in
// registers.
enum class Lowering { Plain, Optimised };

// The machine code of the stream's operations alone, as they stand in the sample loop: what each
// operation lowers to, without the routine around it. Optimised, it begins with the loads of
// the loop registers and ends with the stores of the written hot slots, as around the loop.
std::vector<std::uint8_t> LowerOperations(const Emitter& emitter,
                                          Lowering lowering = Lowering::Plain);

}  // namespace kolt
