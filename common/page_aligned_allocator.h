#pragma once

#include <cstddef>
#include <new>

namespace common {

// Storage for a standard container that starts on a page, so that where its elements lie
// against pages and cache lines does not depend on what was allocated before.
template <typename T>
struct PageAlignedAllocator {
  using value_type = T;
  static constexpr std::size_t kPageBytes = 4096;

  PageAlignedAllocator() = default;
  template <typename U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kPageBytes}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{kPageBytes}); }
  template <typename U>
  bool operator==(const PageAlignedAllocator<U>&) const {
    return true;
  }
};

}  // namespace common
