#include "thread_limit.h"

#include <omp.h>
#include <pthread.h>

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
}
