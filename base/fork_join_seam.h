#pragma once

// The seam of for_each_slice (base/fork_join.h): the overload that starts
// its threads with a starter it is given. The product passes StartThread,
// in base/fork_join.cpp behind run_slices; the tests pass one that fails on
// purpose (tests/failing_start.h), to see what a pass does when a worker
// cannot start. A seam header (`*_seam.h`) is for its own module's sources
// and for tests: no other module includes one (ModuleDirection checks it),
// so no other module can hand a pass a starter.

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "base/fork_join.h"
#include "base/system.h"

namespace tilv {

// Starts a thread that runs `work`.
struct StartThread {
  template <class Work>
  JoiningThread operator()(Work&& work) const {
    return JoiningThread(std::forward<Work>(work));
  }
};

// for_each_slice with the threads of slices 1 and on started by `start`,
// which may throw whatever starting a thread throws.
template <class Body, class Start>
void for_each_slice(std::size_t slices, Body&& body, const Start& start) {
  if (slices <= 1) {
    if (slices == 1) {
      body(std::size_t{0});
    }
    return;
  }
  std::vector<std::exception_ptr> failures;
  // Where there was not even room to note the failures, every slice runs
  // here, in order, so that a call made once a save is done still does its
  // work.
  auto run = [&body, &failures](std::size_t slice) {
    if (failures.empty()) {
      body(slice);
      return;
    }
    try {
      body(slice);
    } catch (...) {
      failures[slice] = std::current_exception();
    }
  };
  {
    std::vector<JoiningThread> workers;
    std::size_t started = 1;
    // Each worker first moves to a processor of its own, counted on from
    // the calling thread's.
    int caller = processor_now();
    try {
      failures.resize(slices);
      workers.reserve(slices - 1);
      for (; started < slices; ++started) {
        workers.push_back(start([&run, slice = started, caller] {
          move_past(caller, slice);
          run(slice);
        }));
      }
    } catch (...) {
      // No room for another thread (a thread limit, a tight address space,
      // no memory for its stack or its state): the slices left over run
      // here, so the result is the same, only later. Letting the exception
      // out instead would join the threads already started before slice 0
      // ran, and a slice that waits for another would wait for ever.
    }
    run(0);
    for (std::size_t slice = started; slice < slices; ++slice) {
      run(slice);
    }
  }  // the threads join here
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace tilv
