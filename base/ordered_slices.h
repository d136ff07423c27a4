#pragma once

// Text built in slices on several threads and handed over in order, for
// output too large to build whole in memory (a document, a printout). Slices
// are built a window at a time, one per worker; while the workers fill one
// window, the calling thread hands over the one before, so that the writing
// of the bytes overlaps the building of the next ones. At most two windows
// stand in memory; each slice's buffer keeps its capacity from one window to
// the next, so the memory is cleared by the kernel once, not once a window.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/fork_join.h"

namespace tilv {

// The worker count that asks the caller to decide by the size of the work
// and the processors, where a worker count can be given.
inline constexpr std::size_t kWorkersBySize = static_cast<std::size_t>(-1);

// The workers to fill slices beside the thread that hands them over: one
// fewer than the usable processors, at least one.
inline std::size_t slice_workers() {
  std::size_t usable = usable_processors();
  return usable > 1 ? usable - 1 : 1;
}

// Fills slices [first, last) with fill(slice, buffer), each into an empty
// buffer of its own, `workers` at a time, and hands each buffer to
// take(buffer) in slice order on the calling thread. take returns false to
// stop: no later slice is handed over, and the call returns false once the
// slices being filled are done. take may move the buffer's contents away.
// Neither function may throw.
template <class Fill, class Take>
bool fill_slices_in_order(std::size_t first, std::size_t last, std::size_t workers, Fill&& fill,
                          Take&& take) {
  workers = std::max<std::size_t>(workers, 1);
  std::vector<std::string> filling(std::min(workers, last > first ? last - first : 0));
  std::vector<std::string> taking(filling.size());
  std::size_t to_take = 0;
  bool ok = true;
  for (std::size_t start = first; ok && (start < last || to_take > 0); start += workers) {
    std::size_t count = start < last ? std::min(workers, last - start) : 0;
    for_each_slice(count + 1, [&](std::size_t slice) {
      if (slice == 0) {
        for (std::size_t i = 0; i < to_take && ok; ++i) {
          ok = take(taking[i]);
        }
        return;
      }
      std::string& buffer = filling[slice - 1];
      buffer.clear();
      fill(start + slice - 1, buffer);
    });
    std::swap(filling, taking);
    to_take = count;
  }
  return ok;
}

}  // namespace tilv
