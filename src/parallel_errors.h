// An exception cannot leave an OpenMP parallel region: it would end the
// process. Work inside one runs through guard(), which keeps the first
// exception thrown on any thread; rethrow() raises it after the region.
// Guard each iteration of a worksharing loop, not the loop, so that every
// thread still meets the loop's barrier; failed() lets the rest skip.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

class ParallelErrors {
 public:
  template <class Work>
  void guard(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!first_) first_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
  std::atomic<bool> failed_{false};
};
