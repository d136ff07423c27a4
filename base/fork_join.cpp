#include "base/fork_join.h"

#include <algorithm>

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

Slicing slicing_by_processors(std::size_t per_slice, std::size_t fewest_processors) {
  std::size_t usable = usable_processors();
  return {per_slice, usable < fewest_processors ? 1 : usable};
}

std::size_t slice_count(const Slicing& slicing, std::size_t items) {
  std::size_t wanted = items / std::max<std::size_t>(slicing.per_slice, 1);
  wanted = std::min(wanted, slicing.threads);
  return wanted == 0 ? 1 : wanted;
}

}  // namespace tilv
