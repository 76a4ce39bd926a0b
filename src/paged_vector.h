// Vectors for the large arrays the run reads at random (neighbour lists,
// label tables, per-node and per-label sums). With the usual 4 kB pages a
// random read past a few megabytes misses the address-translation cache as
// well as the data caches; so a block of 2 MB or more is a mapping of its
// own, aligned to 2 MB, and the kernel is asked to back it with 2 MB pages.
// Where it declines, only the hint is lost.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// The bytes a mapping of `bytes` takes: whole pages, 2 MB ones from 2 MB on.
inline std::size_t mapped_bytes(std::size_t bytes) {
  const std::size_t align = bytes >= kHugePageBytes ? kHugePageBytes : static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + align - 1) / align * align;
}

// A fresh anonymous mapping of mapped_bytes(bytes); from 2 MB on aligned to
// 2 MB and offered 2 MB pages. Large blocks are mapped rather than taken from
// the heap so that freeing one returns it at once: the heap keeps freed
// blocks resident, and blocks of changing sizes freed and taken in turn
// (tables from one iteration to the next) would make it grow.
inline void* map_pages(std::size_t bytes) {
  const std::size_t mapped = mapped_bytes(bytes);
  const bool huge = mapped >= kHugePageBytes;
  const std::size_t request = mapped + (huge ? kHugePageBytes : 0);
  void* const block = allocate_like_new([request]() -> void* {
    void* at = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
  });
  if (!huge) return block;
  // Keep the aligned part.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > start) munmap(block, aligned - start);
  const std::uintptr_t tail = start + request - (aligned + mapped);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);  // a hint: on failure the pages stay small
  return reinterpret_cast<void*>(aligned);
}

inline void unmap_pages(void* block, std::size_t bytes) noexcept { munmap(block, mapped_bytes(bytes)); }

template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePageBytes) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) {
      return static_cast<T*>(allocate_like_new([bytes] { return std::malloc(bytes == 0 ? 1 : bytes); }));
    }
    return static_cast<T*>(map_pages(bytes));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) {
      std::free(block);
    } else {
      unmap_pages(block, bytes);
    }
  }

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
