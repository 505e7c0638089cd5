#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolt {

// Pages that receive generated machine code. They are writable while a routine is copied in
// and executable while it runs, never both at once. The mapping starts at 64 KiB and is
// replaced by a larger one when a routine needs more. Only the pages a routine occupies change
// their protection, which keeps the cost per block low.
class CodeMemory {
 public:
  static constexpr std::size_t kInitialSize = 65536;

  CodeMemory();
  ~CodeMemory();
  CodeMemory(const CodeMemory&) = delete;
  CodeMemory& operator=(const CodeMemory&) = delete;

  // Copies `code` in and makes the pages executable. Throws std::bad_alloc when no pages can
  // be mapped.
  void Install(const std::vector<std::uint8_t>& code);
  const std::uint8_t* Start() const { return start_; }
  std::size_t Capacity() const { return capacity_; }
  bool IsExecutable() const { return executable_; }

 private:
  void Map(std::size_t size);
  void Unmap();

  std::uint8_t* start_ = nullptr;
  std::size_t capacity_ = 0;
  // The pages made executable by the last Install; the others stay writable only.
  std::size_t executableBytes_ = 0;
  bool executable_ = false;
};

}  // namespace kolt
