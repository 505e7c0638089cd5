#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolt/graph/backend.h"
#include "kolt/graph/operation.h"

namespace kolt {

class SignalNode;

// A stretch of a machine code routine: [begin, end) in bytes from the start of the code.
struct RoutineSection {
  const char* name = "";
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where the parts of a machine code routine lie: the parts that belong to no node in code
// order, and where the code of every operation of the stream starts, the end of the last one
// following, so that operation i is [operationStart[i], operationStart[i + 1]). A split sample
// loop holds the operations in another order: then operationEnd is given too, and operation i
// is [operationStart[i], operationEnd[i]).
struct RoutineLayout {
  std::vector<RoutineSection> sections;
  std::vector<std::size_t> operationStart;
  std::vector<std::size_t> operationEnd;

  std::size_t OperationEnd(std::size_t i) const {
    return operationEnd.empty() ? operationStart[i + 1] : operationEnd[i];
  }
};

// What one block's build was made of, for a listing: its operations with the node that emitted
// each (none for those no node emitted), and, for machine code, the routine's bytes with its
// layout. Filled by the code buffer for the block it was asked to trace.
struct BlockTrace {
  bool filled = false;
  BackendKind backend = BackendKind::Interpreter;
  std::vector<Operation> operations;
  std::vector<const SignalNode*> owners;
  std::vector<std::uint8_t> eventTable;
  // The machine code routine, its event table included; empty for the interpreter.
  std::vector<std::uint8_t> code;
  RoutineLayout layout;
  // The routine's size as the status line shows it.
  std::size_t routineSize = 0;
};

}  // namespace kolt
