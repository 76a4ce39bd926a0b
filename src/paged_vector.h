// Vectors for the large arrays the run reads at random (neighbour lists,
// label tables, per-node and per-label sums). With the usual 4 kB pages a
// random read past a few megabytes misses the address-translation cache as
// well as the data caches; so a block of 2 MB or more is aligned to 2 MB and
// the kernel is asked to back it with 2 MB pages. Where it declines, the
// block is an ordinary one and only the hint is lost.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

// Fails as operator new does, so that one out-of-memory policy covers every
// array: the installed new handler runs (and may end the process) before each
// retry, and without one the failure is std::bad_alloc.
template <class Attempt>
void* allocate_like_new(Attempt attempt) {
  for (;;) {
    if (void* block = attempt()) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePage) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      return static_cast<T*>(allocate_like_new([bytes] { return std::malloc(bytes == 0 ? 1 : bytes); }));
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = allocate_like_new([rounded] {
      void* aligned = nullptr;
      return posix_memalign(&aligned, kHugePage, rounded) == 0 ? aligned : nullptr;
    });
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: on failure the pages stay small
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const noexcept { return false; }
};

template <class T>
using PagedVector = std::vector<T, HugePageAllocator<T>>;

// For arrays whose every element is written before it is read: growing one
// leaves the new elements as they come rather than zeroing them, a pass over
// memory (on one thread) that the writes would only repeat.
template <class T>
struct UnsetGrowthAllocator : HugePageAllocator<T> {
  UnsetGrowthAllocator() = default;
  template <class U>
  UnsetGrowthAllocator(const UnsetGrowthAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UnsetPagedVector = std::vector<T, UnsetGrowthAllocator<T>>;
