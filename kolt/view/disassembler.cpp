/*
 * Decodes x86-64 machine code through Capstone, whose functions are looked up at run time. Both
 * public functions go through CapstoneLibrary, so the first call to either opens the library and
 * later calls share the result. Built without Capstone, they answer false and an empty list.
 */
#include "kolt/view/disassembler.h"

#if KOLT_HAVE_CAPSTONE
#include <capstone/capstone.h>

#include "kolt/view/shared_library.h"
#endif

namespace kolt {

#if KOLT_HAVE_CAPSTONE
namespace {

// The Capstone functions a listing uses, from the library opened on first use.
struct Capstone {
  SharedLibrary library{KOLT_CAPSTONE_LIBRARY};
  decltype(&cs_open) open = nullptr;
  decltype(&cs_disasm) disassemble = nullptr;
  decltype(&cs_free) free = nullptr;
  decltype(&cs_close) close = nullptr;
  // Must stay below the library and the pointers: members are initialised in the order of
  // declaration, and a pointer's own initialiser would reset it to null after binding.
  bool ready = library.Bind(open, "cs_open") && library.Bind(disassemble, "cs_disasm") &&
               library.Bind(free, "cs_free") && library.Bind(close, "cs_close");
};

const Capstone& CapstoneLibrary() {
  static const Capstone capstone;
  return capstone;
}

}  // namespace
#endif

bool DisassemblerAvailable() {
#if KOLT_HAVE_CAPSTONE
  return CapstoneLibrary().ready;
#else
  return false;
#endif
}

std::vector<DisassembledInstruction> Disassemble(const std::uint8_t* bytes, std::size_t size,
                                                 std::uint64_t address) {
  std::vector<DisassembledInstruction> instructions;
#if KOLT_HAVE_CAPSTONE
  const Capstone& capstone = CapstoneLibrary();
  csh handle = 0;
  if (!capstone.ready || size == 0 ||
      capstone.open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
    return instructions;
  }
  cs_insn* decoded = nullptr;
  // The 0 sets no limit on the number of instructions.
  const std::size_t count = capstone.disassemble(handle, bytes, size, address, 0, &decoded);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = decoded[i].mnemonic;
    // Instructions without operands, such as "ret", get no trailing space.
    if (decoded[i].op_str[0] != '\0') text += std::string(" ") + decoded[i].op_str;
    instructions.push_back({decoded[i].address, decoded[i].size, std::move(text)});
  }
  if (count > 0) capstone.free(decoded, count);
  capstone.close(&handle);
#else
  (void)bytes;
  (void)size;
  (void)address;
#endif
  return instructions;
}

}  // namespace kolt
