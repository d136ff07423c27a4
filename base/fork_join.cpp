/*
 * Decides how many slices a piece of work is worth and hands them to for_each_slice, asking for
 * the processors only when the items alone justify two slices.
 */
#include "base/fork_join.h"

#include <algorithm>

#include "base/fork_join_seam.h"
#include "base/system.h"

namespace tilv {

std::size_t processors_of(ProcessorCount& count) {
  if (count.counted == 0) {
    count.counted = processors_in_affinity();
  }
  return count.counted;
}

Slicing slicing_by_processors(std::size_t per_slice, ProcessorCount* processors,
                              std::size_t fewest_processors, std::size_t most_threads) {
  // At least 1, because slice_count reads 0 as "do not look at the processors".
  return {per_slice, most_threads, std::max<std::size_t>(fewest_processors, 1), processors};
}

std::size_t slice_count(const Slicing& slicing, std::size_t items) {
  std::size_t wanted = items / std::max<std::size_t>(slicing.per_slice, 1);
  wanted = std::min(wanted, slicing.threads);
  if (wanted >= 2 && slicing.fewest_processors > 0) {
    std::size_t usable = slicing.processors != nullptr ? processors_of(*slicing.processors)
                                                       : processors_in_affinity();
    // With 8 slices wanted and at least 4 processors required, 3 usable ones give 1 slice and 6
    // give 6.
    wanted = usable < slicing.fewest_processors ? 1 : std::min(wanted, usable);
  }
  return wanted == 0 ? 1 : wanted;
}

void run_slices(std::size_t slices, SliceBody body) {
  for_each_slice(
      slices, [body](std::size_t slice) { body.call(body.body, slice); }, StartThread{});
}

}  // namespace tilv
