#include "base/fork_join.h"

#if defined(TILV_HAVE_SCHED_GETAFFINITY)
#include <sched.h>
#endif

namespace tilv {

std::size_t usable_processors() {
#if defined(TILV_HAVE_SCHED_GETAFFINITY)
  // A run pinned to two processors (taskset) must not start fifteen threads.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
#endif
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

std::size_t slice_count(std::size_t items, std::size_t min_per_slice) {
  if (min_per_slice == 0) {
    min_per_slice = 1;
  }
  std::size_t wanted = items / min_per_slice;
  std::size_t usable = usable_processors();
  if (wanted > usable) {
    wanted = usable;
  }
  return wanted == 0 ? 1 : wanted;
}

}  // namespace tilv
