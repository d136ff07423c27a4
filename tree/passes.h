#pragma once

// How the passes over a whole tree (renumbering, ordering, normalising) share
// the processors: the ids are cut into contiguous slices, each read or
// changed on a thread of its own, and the results joined in slice order, so
// that the outcome is the same as on one thread. A tree smaller than two
// slices' worth runs on the calling thread alone, starting no thread.
//
// Every pass that slices takes a Slicing (base/fork_join.h): the run's is
// pass_slicing of its ProcessorCount, so that the processors are counted
// once a run; a test's may cut a small tree into many slices to hold the
// result to the single-threaded one.

#include <cstddef>

#include "base/fork_join.h"

namespace tilv {

// Below this many ids per slice, starting a thread (some tens of
// microseconds) costs more than the slice's share of a pass (about 30 ns an
// id for the renumbering rules and the order checks).
inline constexpr std::size_t kIdsPerSlice = 32768;

// How the passes share out their ids over the processors `processors`
// counts (each pass counting them where it is null).
inline Slicing pass_slicing(ProcessorCount* processors) {
  return slicing_by_processors(kIdsPerSlice, processors);
}

// Calls body(begin, end, slice) for the range of every slice of `items`.
template <class Body>
void for_each_range(std::size_t items, std::size_t slices, Body&& body) {
  for_each_slice(slices, [&body, items, slices](std::size_t slice) {
    SliceRange range = slice_range(items, slices, slice);
    body(range.begin, range.end, slice);
  });
}

}  // namespace tilv
