/*
 * Builds the text listing of one traced block. CodeListingText first decides whether the trace
 * holds usable byte positions, then gathers the operations into groups by owning node, and writes
 * the sections before the body, the groups, the later sections, the event table and the sizes in
 * that order. NodeLabel gives each group its title, and CodeLines turns byte ranges into
 * instructions or plain rows. Offsets in the listing count from the start of trace.code.
 */
#include "kolt/view/code_listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_description.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/view/disassembler.h"

namespace kolt {

namespace {

constexpr std::size_t kBytesPerLine = 12;

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The buffer holds 511 characters and longer output is cut there, so texts of open length, such as
// node labels, are joined as strings instead.
std::string Printed(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += Printed(i == 0 ? "%02x" : " %02x", bytes[i]);
  return text;
}

// The bytes [begin, end) of the code, one instruction a line where a disassembler decodes them,
// else in rows of bytes.
std::string CodeLines(const std::vector<std::uint8_t>& code, std::size_t begin, std::size_t end,
                      const char* indent) {
  std::string text;
  if (begin >= end) return text;
  // Passing begin as the address makes each instruction's address an offset into code, which the
  // loop below uses directly as an index.
  const std::vector<DisassembledInstruction> instructions =
      Disassemble(code.data() + begin, end - begin, begin);
  std::size_t done = begin;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const DisassembledInstruction& instruction = instructions[i];
    const auto at = static_cast<std::size_t>(instruction.address);
    // Padding (a run of one-byte traps or no-operations) takes one line.
    std::size_t repeats = 1;
    // Every instruction in the run is one byte long, so the one at i + repeats lies at at +
    // repeats. Three cc bytes at 0x40 become one line "cc x 3", and done moves to 0x43.
    while (instruction.size == 1 && i + repeats < instructions.size() &&
           instructions[i + repeats].size == 1 && code[at + repeats] == code[at]) {
      ++repeats;
    }
    std::string bytes = HexBytes(code.data() + at, instruction.size);
    if (repeats > 1) bytes += Printed(" x %zu", repeats);
    text += Printed("%s%06zx  %-36s %s\n", indent, at, bytes.c_str(), instruction.text.c_str());
    done = at + instruction.size * repeats;
    // The loop's own ++i steps over the last instruction of the run.
    i += repeats - 1;
  }
  // Shows whatever was not decoded: the whole range when there are no instructions, or the tail
  // when decoding stopped early. A tail of 30 bytes gives rows of 12, 12 and 6.
  for (; done < end; done += kBytesPerLine) {
    const std::size_t count = std::min(kBytesPerLine, end - done);
    text += Printed("%s%06zx  %s\n", indent, done, HexBytes(code.data() + done, count).c_str());
  }
  return text;
}

// Puts the place of the node, its names, its kind and its arguments into one title, with the
// sources from the notes ahead of the node's own arguments. A node that is not null must be in
// places, as at() throws otherwise; CodeListingText ensures this by turning unknown owners into
// null.
std::string NodeLabel(const SignalNode* node,
                      const std::unordered_map<const SignalNode*, std::size_t>& places,
                      const GraphNotes* notes) {
  if (node == nullptr) return "no node: operations the code buffer adds";
  std::string label = std::string("n").append(std::to_string(places.at(node))).append(" ");
  if (notes != nullptr) {
    for (const std::string& name : notes->Of(node).names) label += name + " = ";
  }
  label += NodeKindName(node->Kind());
  NodeDescription description;
  node->Describe(description);
  if (notes != nullptr) {
    const auto& sources = notes->Of(node).sources;
    description.arguments.insert(description.arguments.begin(), sources.begin(), sources.end());
  }
  if (!description.arguments.empty()) {
    label += " (";
    for (std::size_t i = 0; i < description.arguments.size(); ++i) {
      label += (i == 0 ? "" : ", ") + description.arguments[i];
    }
    label += ")";
  }
  return label;
}

// Copies the bytes because a table position need not be a multiple of four: state writes take six
// bytes. A read past the end gives 0.
std::uint32_t Dword(const std::vector<std::uint8_t>& table, std::size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= table.size()) std::memcpy(&value, table.data() + at, 4);
  return value;
}

// The event table as the routine walks it: runs of state writes, each followed by the number
// of samples to run.
std::string EventTableLines(const std::vector<std::uint8_t>& table) {
  std::string text;
  std::size_t at = 0;
  std::uint32_t sample = 0;
  // An entry whose first dword is not 0 is a state write of six bytes, a dword offset and a 16-bit
  // value; the mask drops the two bytes that belong to the next entry. A first dword of 0 marks a
  // run of eight bytes with the sample count behind it, and a count of 0 ends the table. A write
  // to offset 8 of value 1, then a run of 64, prints "at sample 0: state +8 = 0x0001" and "run 64
  // samples (0 to 63)", and later writes are shown at sample 64.
  while (at + 8 <= table.size()) {
    const std::uint32_t address = Dword(table, at);
    if (address != 0) {
      const std::uint16_t value = static_cast<std::uint16_t>(Dword(table, at + 4) & 0xFFFF);
      text +=
          Printed("  at sample %" PRIu32 ": state +%" PRIu32 " = 0x%04x\n", sample, address, value);
      at += 6;
      continue;
    }
    const std::uint32_t count = Dword(table, at + 4);
    at += 8;
    if (count == 0) break;
    text += Printed("  run %" PRIu32 " samples (%" PRIu32 " to %" PRIu32 ")\n", count, sample,
                    sample + count - 1);
    sample += count;
  }
  return text;
}

// The operations of one owner, as indexes into trace.operations. A null node collects those
// without a known owner, and bytes stays 0 when the trace has no usable byte positions.
struct NodeGroup {
  const SignalNode* node = nullptr;
  std::vector<std::size_t> operations;
  std::size_t bytes = 0;
};

}  // namespace

std::string CodeListingText(const BlockTrace& trace, const CodeBuffer& code,
                            const GraphNotes* notes, std::int64_t block) {
  const bool machineCode = trace.backend == BackendKind::MachineCode;
  const std::vector<std::size_t>& starts = trace.layout.operationStart;
  const kolt::RoutineLayout& layout = trace.layout;
  // There must be one start more than there are operations, so starts is not empty even for a
  // block without operations; min_element below depends on that.
  const bool haveBytes =
      machineCode && starts.size() == trace.operations.size() + 1 &&
      (layout.operationEnd.empty() || layout.operationEnd.size() == trace.operations.size());
  std::unordered_map<const SignalNode*, std::size_t> places;
  for (std::size_t i = 0; i < code.Nodes().size(); ++i) places[code.Nodes()[i].get()] = i;

  std::vector<NodeGroup> groups;
  std::unordered_map<const SignalNode*, std::size_t> groupOf;
  for (std::size_t i = 0; i < trace.operations.size(); ++i) {
    const SignalNode* owner = i < trace.owners.size() ? trace.owners[i] : nullptr;
    // An owner that the code buffer does not list has no place number, so its operations join the
    // null group.
    if (owner != nullptr && places.count(owner) == 0) owner = nullptr;
    auto found = groupOf.find(owner);
    // The map holds indexes, not pointers, because groups may move its elements as it grows.
    // Owners A, B, A give group A with operations 0 and 2, then group B with operation 1.
    if (found == groupOf.end()) {
      found = groupOf.emplace(owner, groups.size()).first;
      groups.push_back(NodeGroup{owner, {}, 0});
    }
    NodeGroup& group = groups[found->second];
    group.operations.push_back(i);
    if (haveBytes) group.bytes += layout.OperationEnd(i) - starts[i];
  }

  std::string text = Printed("KOLT listing of block %" PRId64 " (%s): %zu operations", block,
                             machineCode ? "machine code" : "interpreter", trace.operations.size());
  text += Printed(", routine %zu bytes\n", trace.routineSize);
  if (machineCode && !DisassemblerAvailable()) {
    text += "(built without a disassembler: machine code as bytes only)\n";
  }

  std::size_t otherBytes = 0;
  // Adds the section to the total and prints it. The event table gets only a title here, since it
  // is data and EventTableLines decodes it at the end.
  auto section = [&](const RoutineSection& part) {
    const std::size_t bytes = part.end - part.begin;
    otherBytes += bytes;
    text += Printed("\n== %s: %zu bytes\n", part.name, bytes);
    if (std::strcmp(part.name, "event table") == 0) return;
    text += CodeLines(trace.code, part.begin, part.end, "    ");
  };
  // Takes the smallest start, not the first, so the operations need not lie in memory in their own
  // order. Sections that end at or before it are printed ahead of the nodes and all others after
  // them, so each appears once.
  const std::size_t bodyStart = haveBytes ? *std::min_element(starts.begin(), starts.end()) : 0;
  for (const RoutineSection& part : trace.layout.sections) {
    if (haveBytes && part.end <= bodyStart) section(part);
  }

  std::size_t nodeBytes = 0;
  for (const NodeGroup& group : groups) {
    text += "\n== " + NodeLabel(group.node, places, notes) + ": " +
            Printed("%zu operations", group.operations.size());
    if (haveBytes) text += Printed(", %zu bytes", group.bytes);
    text += "\n";
    nodeBytes += group.bytes;
    for (std::size_t i : group.operations) {
      text += Printed("  #%-5zu %s\n", i, Describe(trace.operations[i]).c_str());
      if (!haveBytes) continue;
      if (starts[i] == layout.OperationEnd(i)) {
        text += "          (no code of its own)\n";
      } else {
        text += CodeLines(trace.code, starts[i], layout.OperationEnd(i), "          ");
      }
    }
  }
  if (haveBytes) {
    text += "\n== shared constants: 0 bytes (every constant is an immediate of its instruction)\n";
  }
  for (const RoutineSection& part : trace.layout.sections) {
    if (haveBytes && part.end > bodyStart) section(part);
  }
  if (!machineCode) text += Printed("\n== event table: %zu bytes\n", trace.eventTable.size());
  text += EventTableLines(trace.eventTable);

  text += "\n";
  // The total is added up from the parts and not read from trace.routineSize, so a gap or an
  // overlap in the layout shows as a difference from the size in the heading.
  if (haveBytes) {
    text += Printed(
        "sizes: %zu bytes of node code + %zu bytes of other parts = %zu bytes, "
        "the routine's size\n",
        nodeBytes, otherBytes, nodeBytes + otherBytes);
  } else {
    text += Printed(
        "sizes: %zu operations, routine %zu bytes (the decoded operations and the "
        "event table)\n",
        trace.operations.size(), trace.routineSize);
  }
  return text;
}

}  // namespace kolt
