// An exception cannot leave an OpenMP parallel region: it would end the
// process. Work inside one runs through guard(), which keeps the first
// exception thrown on any thread; rethrow() raises it after the region.
#pragma once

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
    }
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};
