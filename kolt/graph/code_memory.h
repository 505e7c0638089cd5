#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolt {

// Pages that receive generated machine code. A page is writable while a routine is copied in
// and executable while it may run, never both at once. Each routine goes to the pages after the
// last one, which become executable alone, so that an installation changes the protection once;
// only when the mapping is used up are all its pages made writable again, in one change, and
// the next routine goes to its start. The mapping starts at 64 KiB, so that a run that builds
// a routine in most blocks soon comes back to pages it has touched (a page met for the first
// time costs a fault and its clearing), and is replaced by one that holds two routines where a
// routine needs more.
class CodeMemory {
 public:
  static constexpr std::size_t kInitialSize = std::size_t{1} << 16;

  CodeMemory();
  ~CodeMemory();
  CodeMemory(const CodeMemory&) = delete;
  CodeMemory& operator=(const CodeMemory&) = delete;

  // Copies `code` in and makes its pages executable. Throws std::bad_alloc when no pages can
  // be mapped or their protection cannot be changed.
  void Install(const std::vector<std::uint8_t>& code);
  // The last routine installed (the mapping's start before any).
  const std::uint8_t* Start() const { return start_ + installedAt_; }
  std::size_t Capacity() const { return capacity_; }
  bool IsExecutable() const { return executableEnd_ > installedAt_; }

 private:
  void Map(std::size_t size);
  void Unmap();
  void Protect(std::size_t from, std::size_t bytes, int protection);

  std::uint8_t* start_ = nullptr;
  std::size_t capacity_ = 0;
  // Where the last routine starts, and the end of its pages: the pages before that end may be
  // executable, those from it on are writable only.
  std::size_t installedAt_ = 0;
  std::size_t executableEnd_ = 0;
};

}  // namespace kolt
