#pragma once

// A thread starter for for_each_slice and fill_slices_in_order that fails on
// purpose, for the tests of what a run does when a worker cannot start.

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "base/fork_join_seam.h"

namespace tilv::testing {

// Starts threads until start number `failing` (from 0), which throws
// `Failure` as std::thread may when no thread or no memory is left; counts
// every start tried in `starts`.
template <class Failure = std::bad_alloc>
struct FailingStart {
  std::size_t failing = 0;
  std::atomic<std::size_t>* starts = nullptr;
  template <class Work>
  JoiningThread operator()(Work&& work) const {
    if (starts->fetch_add(1) == failing) {
      throw Failure();
    }
    return JoiningThread(std::forward<Work>(work));
  }
};

}  // namespace tilv::testing
