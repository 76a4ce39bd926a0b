#include "thread_limit.h"

#include <omp.h>
#include <pthread.h>

#include <atomic>
#include <vector>

namespace {
void* do_nothing(void*) { return nullptr; }
}  // namespace

void use_only_threads_that_can_start() {
  const int wanted = omp_get_max_threads();
  std::vector<pthread_t> started;
  for (int i = 1; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, do_nothing, nullptr) != 0) break;
    started.push_back(thread);
  }
  for (pthread_t thread : started) ::pthread_join(thread, nullptr);
  const int available = static_cast<int>(started.size()) + 1;
  if (available < wanted) omp_set_num_threads(available);
  // OpenMP starts its threads at the first parallel region and keeps them for
  // the later ones. Started now, while the memory for their stacks is still
  // free, a later shortage is a failed allocation the program reports, not
  // the thread library ending the process when the reader has used it up.
  std::atomic<int> joined{0};  // a region with no work of its own may be left out
#pragma omp parallel num_threads(available)
  joined.fetch_add(1, std::memory_order_relaxed);
}
