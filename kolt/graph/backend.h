#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolt/graph/emitter.h"

namespace kolt {

// The memory a block routine runs on: the state base, the sample base and their sizes.
struct RoutineMemory {
  std::uint8_t* state = nullptr;
  std::size_t stateSize = 0;
  std::uint8_t* sample = nullptr;
  std::size_t sampleSize = 0;
};

// Turns one block's operation stream and event table into a routine and runs it. Both backends
// give the same results bit for bit: the interpreter is the reference for the machine code.
//
// The routine applies the event table's writes and runs the per-sample stream: starting with
// SampleIndex 0 and the table pointer at the table, it repeats: while the dword at the pointer
// is not 0, write the word 4 bytes further on into StateMemory at that dword and advance by 6;
// then the dword after the 0 is a count of samples, 0 ending the routine; run the stream that
// many times and continue behind the count.
class Backend {
 public:
  virtual ~Backend() = default;

  // Builds the routine from a finished stream; `eventTable` is kept with it.
  virtual void Build(const Emitter& emitter, const std::vector<std::uint8_t>& eventTable) = 0;
  // Gives the last built routine another event table, for a block whose stream is the same as
  // the one built: the routine is then what Build of the stream and the table would make.
  virtual void ReplaceTable(const std::vector<std::uint8_t>& eventTable) = 0;
  // Runs the last built routine.
  virtual void Run(const RoutineMemory& memory) = 0;
  // Bytes of the routine and its event table.
  virtual std::size_t CodeSize() const = 0;
};

enum class BackendKind { MachineCode, Interpreter };

// Whether this processor runs the machine code backend.
bool MachineCodeSupported();

}  // namespace kolt
