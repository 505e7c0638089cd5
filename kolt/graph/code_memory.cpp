/*
 * Copies generated routines into private anonymous pages and switches those pages from writable to
 * executable. Install rounds a routine up to whole pages and appends it at executableEnd_, after
 * remapping or going back to offset 0 when it does not fit. Neither step preserves the earlier
 * routines, so an address taken from Start must not be kept across an Install.
 */
#include "kolt/graph/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace kolt {

namespace {

std::size_t RoundToPages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (bytes + page - 1) / page;
  // Empty code still takes one page, so mprotect gets a range that is not empty.
  return (pages == 0 ? 1 : pages) * page;
}

}  // namespace

CodeMemory::CodeMemory() {
  Map(kInitialSize);
}

CodeMemory::~CodeMemory() {
  Unmap();
}

void CodeMemory::Map(std::size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  start_ = static_cast<std::uint8_t*>(pages);
  capacity_ = size;
  installedAt_ = 0;
  executableEnd_ = 0;
}

void CodeMemory::Unmap() {
  if (start_) ::munmap(start_, capacity_);
  start_ = nullptr;
  capacity_ = 0;
  installedAt_ = 0;
  executableEnd_ = 0;
}

void CodeMemory::Protect(std::size_t from, std::size_t bytes, int protection) {
  if (::mprotect(start_ + from, bytes, protection) != 0) throw std::bad_alloc();
}

void CodeMemory::Install(const std::vector<std::uint8_t>& code) {
  const std::size_t bytes = RoundToPages(code.size());
  if (2 * bytes > capacity_) {
    // capacity_ is 0 here when an earlier Map threw after Unmap. With 4096-byte pages, 40000 bytes
    // round to 40960, so 65536 doubles to 131072.
    std::size_t size = capacity_ ? capacity_ : kInitialSize;
    while (size < 2 * bytes) size *= 2;
    Unmap();
    Map(size);
  } else if (executableEnd_ + bytes > capacity_) {
    // Nothing runs between blocks, so the routine installed last need not stay executable.
    Protect(0, executableEnd_, PROT_READ | PROT_WRITE);
    installedAt_ = 0;
    executableEnd_ = 0;
  }
  const std::size_t at = executableEnd_;
  if (!code.empty()) std::memcpy(start_ + at, code.data(), code.size());
  Protect(at, bytes, PROT_READ | PROT_EXEC);
  installedAt_ = at;
  executableEnd_ = at + bytes;
}

}  // namespace kolt
