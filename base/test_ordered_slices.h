#pragma once

// The seam of the ordered slices' tests: the ring with parts of a few bytes
// instead of kRingPart, so that a test of what it holds needs no megabytes.

#include <cstddef>

#include "base/fork_join.h"
#include "base/ordered_slices.h"

namespace tilv::testing {

// fill_slices_in_order, its parts cut at `part_bytes`.
template <class Fill, class Take, class Start = StartThread>
SlicePosition fill_slices_in_parts_of(std::size_t part_bytes, SlicePosition from, std::size_t last,
                                      std::size_t workers, Fill&& fill, Take&& take,
                                      const Start& start = Start{}) {
  return ordered_slices_detail::fill_in_parts(from, last, workers, part_bytes, fill, take, start);
}

// The most parts the ring of `workers` workers holds at once.
inline std::size_t ring_parts(std::size_t workers) {
  return ordered_slices_detail::ring_slots(workers);
}

}  // namespace tilv::testing
