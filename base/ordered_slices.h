#pragma once

// Text built in slices on several threads and handed over in order, for
// output too large to build whole in memory (a document, a printout). While
// the workers fill the next slices, the calling thread hands over the ones
// finished, so that the writing of the bytes overlaps the building of the
// next ones. A bounded ring of buffers stands in memory, each keeping its
// capacity from one slice to the next, so the memory is cleared by the
// kernel once, not once a slice.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "base/fork_join.h"

namespace tilv {

// Below this many usable processors the ordered slices stay unused (the
// default slicing of the document and the printout). On two, a whole run
// measured no faster in slices than on the calling thread alone (the
// writes, the save's own sync thread and the slices then share two
// processors), and the bookkeeping of the slices is not free.
inline constexpr std::size_t kSliceProcessors = 4;

// Fills slices [first, last) with fill(slice, buffer), each into an empty
// buffer, on `workers` threads that `start` starts (for_each_slice), and
// hands each buffer to take(buffer) in slice order on the calling thread.
// The handing over mostly waits (for a slice, or in the kernel's copy of a
// write), so one worker per usable processor leaves no processor idle.
// A worker takes the next slice as soon as it is free, so a worker slowed
// by a busy machine holds up only its own slice; at most `workers` + 2
// buffers are filled ahead of the one being handed over, which bounds the
// memory whatever the number of slices.
//
// Every slice is filled exactly once or the call fails; it never waits for
// ever:
// - A slice that no worker has taken by the time it is due is filled by the
//   calling thread itself, so the call also ends, with the same result,
//   when some or all workers could not be started.
// - take returns false to stop: it has then seen its last slice, the
//   workers finish what they are filling and nothing more is handed over.
//   take may move the buffer's contents away.
// - When fill (on any thread) or take throws (no memory), the others stop
//   at their next slice and the first exception reaches the caller once
//   every thread has ended; what was handed over until then stays handed
//   over.
// Returns the first slice not handed over: `last` when take never refused.
template <class Fill, class Take, class Start = StartThread>
std::size_t fill_slices_in_order(std::size_t first, std::size_t last, std::size_t workers,
                                 Fill&& fill, Take&& take, const Start& start = Start{}) {
  if (first >= last) {
    return last;
  }
  workers = std::clamp<std::size_t>(workers, 1, last - first);
  const std::size_t ring = workers + 2;
  std::vector<std::string> buffers(ring);
  // ready[k] is one more than the slice whose lines buffer k holds, 0 when none.
  std::vector<std::atomic<std::size_t>> ready(ring);
  constexpr std::size_t kNoSlice = static_cast<std::size_t>(-1);
  std::atomic<std::size_t> next{first};   // the next slice for a worker to fill
  std::atomic<std::size_t> taken{first};  // every slice before it handed over
  std::atomic<bool> stopped{false};
  std::size_t handed_over = last;
  auto fill_into = [&](std::size_t slice) {
    std::size_t at = (slice - first) % ring;
    buffers[at].clear();
    fill(slice, buffers[at]);
  };
  auto stop = [&] {
    stopped.store(true);
    taken.store(last + ring);  // wakes every worker waiting for a buffer
    taken.notify_all();
  };
  auto hand_over_all = [&] {
    for (std::size_t slice = first; slice < last; ++slice) {
      std::atomic<std::size_t>& flag = ready[(slice - first) % ring];
      std::size_t unclaimed = slice;
      if (next.compare_exchange_strong(unclaimed, slice + 1)) {
        fill_into(slice);  // due and still unclaimed: fill it here
      } else {
        for (std::size_t seen = flag.load(); seen != slice + 1; seen = flag.load()) {
          if (stopped.load()) {
            handed_over = slice;  // a worker failed
            return;
          }
          flag.wait(seen);
        }
      }
      if (!take(buffers[(slice - first) % ring])) {
        handed_over = slice + 1;
        return;
      }
      taken.store(slice + 1);
      taken.notify_all();
    }
  };
  auto fill_what_is_free = [&] {
    for (std::size_t slice = next.fetch_add(1); slice < last && !stopped.load();
         slice = next.fetch_add(1)) {
      // The buffer is free once the slice that last used it is handed over.
      for (std::size_t done = taken.load(); slice >= done + ring; done = taken.load()) {
        taken.wait(done);
      }
      if (stopped.load()) {
        return;
      }
      std::atomic<std::size_t>& flag = ready[(slice - first) % ring];
      try {
        fill_into(slice);
      } catch (...) {
        // Wakes the calling thread whichever slice it waits for.
        stopped.store(true);
        for (std::atomic<std::size_t>& other : ready) {
          other.store(kNoSlice);
          other.notify_all();
        }
        throw;
      }
      flag.store(slice + 1);
      flag.notify_one();
    }
  };
  for_each_slice(
      workers + 1,
      [&](std::size_t role) {
        if (role != 0) {
          fill_what_is_free();
          return;
        }
        try {
          hand_over_all();
        } catch (...) {
          stop();
          throw;
        }
        stop();
      },
      start);
  return handed_over;
}

}  // namespace tilv
