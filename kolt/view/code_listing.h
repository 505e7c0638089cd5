#pragma once

#include <cstdint>
#include <string>

#include "kolt/graph/block_trace.h"

namespace kolt {

class CodeBuffer;
class GraphNotes;

// The listing of one traced block: the operations each node emitted, grouped by node in the
// order of their first operation, with the number of operations and, for machine code, the
// bytes and their disassembly (the bytes alone without a disassembler) and the code size of
// each node; the parts that belong to no node; the event table; and a line that adds the sizes
// up to the routine's size. Under the interpreter it lists the operations only. Nodes are
// named as in the picture of the graph ("n4"), with their kind and the names `notes` gives
// them (`notes` may be none).
std::string CodeListingText(const BlockTrace& trace, const CodeBuffer& code,
                            const GraphNotes* notes, std::int64_t block);

}  // namespace kolt
