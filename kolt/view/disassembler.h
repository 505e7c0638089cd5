#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// One x86-64 instruction of a disassembly.
struct DisassembledInstruction {
  std::uint64_t address = 0;
  std::size_t size = 0;
  std::string text;  // e.g. "mov eax, dword ptr [r13 + 0x10]"
};

// Whether listings can be disassembled here: KOLT was built for the Capstone library and it
// opens.
bool DisassemblerAvailable();

// The instructions of `size` bytes at `bytes`, the first at `address`; empty without a
// disassembler. Bytes it cannot decode end the list early.
std::vector<DisassembledInstruction> Disassemble(const std::uint8_t* bytes, std::size_t size,
                                                 std::uint64_t address);

}  // namespace kolt
