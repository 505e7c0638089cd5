#include "kolt/graph/code_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kolt/graph/backend.h"

namespace {

using kolt::CodeMemory;

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string permissions;
};

// The mappings of this process that overlap [from, to), from /proc/self/maps.
std::vector<Mapping> MappingsIn(const void* from, std::size_t bytes) {
  const auto low = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t high = low + bytes;
  std::vector<Mapping> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    Mapping mapping;
    fields >> range >> mapping.permissions;
    const std::size_t dash = range.find('-');
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (mapping.start < high && mapping.end > low) found.push_back(mapping);
  }
  return found;
}

// A routine of `bytes` bytes that returns `value` (mov eax, value; ret; then traps).
std::vector<std::uint8_t> Routine(std::size_t bytes, std::uint32_t value) {
  std::vector<std::uint8_t> code(bytes, 0xCC);
  code[0] = 0xB8;
  for (int i = 0; i < 4; ++i) code[1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  code[5] = 0xC3;
  return code;
}

std::uint32_t RunRoutine(const CodeMemory& memory) {
  using Function = std::uint32_t (*)();
  return reinterpret_cast<Function>(const_cast<std::uint8_t*>(memory.Start()))();
}

// Installation after installation, through the wrap to the mapping's start and a routine that
// needs a larger mapping: the routine installed last runs, its pages are executable and not
// writable, and no page of the mapping is ever writable and executable at once.
TEST(CodeMemoryTest, EveryRoutineRunsFromPagesThatAreNeverWritableAndExecutable) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no machine code on this processor";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  CodeMemory memory;
  const std::size_t sizes[] = {100, 3 * page + 1, page, 5000};
  std::uint32_t value = 0;
  bool wrapped = false;
  const std::uint8_t* first = nullptr;
  for (int round = 0; round < 200; ++round) {
    const std::size_t bytes = sizes[round % 4];
    memory.Install(Routine(bytes, ++value));
    if (first == nullptr) first = memory.Start();
    if (round > 0 && memory.Start() == first) wrapped = true;
    ASSERT_EQ(RunRoutine(memory), value) << round;
    EXPECT_TRUE(memory.IsExecutable());
    for (const Mapping& mapping : MappingsIn(first, memory.Capacity())) {
      EXPECT_FALSE(mapping.permissions.find('w') != std::string::npos &&
                   mapping.permissions.find('x') != std::string::npos)
          << mapping.permissions << " in round " << round;
    }
    const std::vector<Mapping> own = MappingsIn(memory.Start(), bytes);
    ASSERT_EQ(own.size(), 1u) << round;
    EXPECT_EQ(own[0].permissions.substr(0, 3), "r-x") << round;
  }
  EXPECT_TRUE(wrapped) << "200 routines of up to 4 pages fill the mapping and start over";
  const std::size_t large = CodeMemory::kInitialSize;
  memory.Install(Routine(large, 77));
  EXPECT_EQ(RunRoutine(memory), 77u);
  EXPECT_GE(memory.Capacity(), 2 * large) << "a mapping holds two routines";
  memory.Install(Routine(100, 78));
  EXPECT_EQ(RunRoutine(memory), 78u);
}

}  // namespace
