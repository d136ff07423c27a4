#include "base/fork_join.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/cpu_quota.h"
#include "base/fork_join_seam.h"

#if defined(TILV_HAVE_SCHED_GETAFFINITY)
#include <sched.h>
#endif

namespace tilv {

namespace {

std::size_t processors_by_affinity() {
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

// `count` processors, or fewer where the control groups allow less time.
// Under a quota of one processor's time, fifteen threads take turns on it
// and wait for each other at every join.
std::size_t within_quota(std::size_t count) {
  std::optional<std::size_t> limit = cgroup_processor_limit("");
  return std::min(count, limit.value_or(count));
}

}  // namespace

std::size_t usable_processors() {
  std::size_t count = processors_by_affinity();
  return count > 1 ? within_quota(count) : count;
}

Slicing slicing_by_processors(std::size_t per_slice, std::size_t fewest_processors) {
  std::size_t fewest = std::max<std::size_t>(fewest_processors, 1);
  std::size_t mask = processors_by_affinity();
  return {per_slice, mask < fewest ? 1 : mask, fewest};
}

std::size_t slice_count(const Slicing& slicing, std::size_t items) {
  std::size_t wanted = items / std::max<std::size_t>(slicing.per_slice, 1);
  wanted = std::min(wanted, slicing.threads);
  if (wanted >= 2 && slicing.fewest_processors > 0) {
    std::size_t usable = within_quota(slicing.threads);
    wanted = usable < slicing.fewest_processors ? 1 : std::min(wanted, usable);
  }
  return wanted == 0 ? 1 : wanted;
}

void run_slices(std::size_t slices, SliceBody body) {
  for_each_slice(
      slices, [body](std::size_t slice) { body.call(body.body, slice); }, StartThread{});
}

}  // namespace tilv
