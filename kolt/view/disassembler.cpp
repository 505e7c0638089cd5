#include "kolt/view/disassembler.h"

#if KOLT_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace kolt {

bool DisassemblerAvailable() {
  return KOLT_HAVE_CAPSTONE != 0;
}

std::vector<DisassembledInstruction> Disassemble(const std::uint8_t* bytes, std::size_t size,
                                                 std::uint64_t address) {
  std::vector<DisassembledInstruction> instructions;
#if KOLT_HAVE_CAPSTONE
  csh handle = 0;
  if (size == 0 || cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return instructions;
  cs_insn* decoded = nullptr;
  const std::size_t count = cs_disasm(handle, bytes, size, address, 0, &decoded);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = decoded[i].mnemonic;
    if (decoded[i].op_str[0] != '\0') text += std::string(" ") + decoded[i].op_str;
    instructions.push_back({decoded[i].address, decoded[i].size, std::move(text)});
  }
  if (count > 0) cs_free(decoded, count);
  cs_close(&handle);
#else
  (void)bytes;
  (void)size;
  (void)address;
#endif
  return instructions;
}

}  // namespace kolt
