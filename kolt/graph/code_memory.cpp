#include "kolt/graph/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace kolt {

CodeMemory::CodeMemory() {
  Map(kInitialSize);
}

CodeMemory::~CodeMemory() {
  Unmap();
}

namespace {

std::size_t RoundToPages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void CodeMemory::Map(std::size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  start_ = static_cast<std::uint8_t*>(pages);
  capacity_ = size;
  executableBytes_ = 0;
  executable_ = false;
}

void CodeMemory::Unmap() {
  if (start_) ::munmap(start_, capacity_);
  start_ = nullptr;
  capacity_ = 0;
}

void CodeMemory::Install(const std::vector<std::uint8_t>& code) {
  if (code.size() > capacity_) {
    std::size_t size = capacity_ ? capacity_ : kInitialSize;
    while (size < code.size()) size *= 2;
    Unmap();
    Map(size);
  } else if (executable_) {
    if (::mprotect(start_, executableBytes_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    executable_ = false;
  }
  std::memcpy(start_, code.data(), code.size());
  executableBytes_ = RoundToPages(code.size());
  if (::mprotect(start_, executableBytes_, PROT_READ | PROT_EXEC) != 0) throw std::bad_alloc();
  executable_ = true;
}

}  // namespace kolt
