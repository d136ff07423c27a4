#pragma once

// Splitting one piece of work over the processors this run may use. Work is
// cut into contiguous slices of an index range; each slice runs on a thread
// of its own (the first on the calling thread) and the call returns when all
// are done, so results land in order by slice. Small work runs on the calling
// thread alone: starting a thread costs tens of microseconds, which a tree of
// a few thousand branches would feel.

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tilv {

// The processors this process may run on (its affinity mask where the
// system tells it, else the machine's count); at least 1.
std::size_t usable_processors();

// How many slices to cut `items` into so that each holds at least
// `min_per_slice` items, never more than the usable processors; 1 when the
// work is too small to share.
std::size_t slice_count(std::size_t items, std::size_t min_per_slice);

// The half-open range [begin, end) of slice `slice` out of `slices` over
// `items`: slices differ in size by at most one item.
struct SliceRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
inline SliceRange slice_range(std::size_t items, std::size_t slices, std::size_t slice) {
  std::size_t base = items / slices;
  std::size_t extra = items % slices;
  std::size_t begin = slice * base + (slice < extra ? slice : extra);
  return {begin, begin + base + (slice < extra ? 1 : 0)};
}

// Calls body(slice) for every slice in [0, slices), slice 0 on the calling
// thread, the others on threads of their own (on the calling thread too
// when no thread can be started), and waits for all of them. An exception
// that a slice throws (no memory for its results) is thrown again here once
// every slice has ended, the one of the lowest slice first, so that running
// out of memory on a worker is reported like it is on the calling thread.
template <class Body>
void for_each_slice(std::size_t slices, Body&& body) {
  if (slices <= 1) {
    if (slices == 1) {
      body(std::size_t{0});
    }
    return;
  }
  std::vector<std::exception_ptr> failures(slices);
  auto run = [&body, &failures](std::size_t slice) {
    try {
      body(slice);
    } catch (...) {
      failures[slice] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(slices - 1);
    std::size_t started = 1;
    try {
      for (; started < slices; ++started) {
        workers.emplace_back([&run, slice = started] { run(slice); });
      }
    } catch (const std::system_error&) {
      // No room for another thread (a tight address-space limit): the slices
      // left over run here, so the result is the same, only later.
    }
    run(0);
    for (std::size_t slice = started; slice < slices; ++slice) {
      run(slice);
    }
  }  // the jthreads join here
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace tilv
