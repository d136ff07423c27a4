/*
 * Runs the ordered ring on real threads.
 */
#include "base/ordered_slices.h"

#include "base/ordered_slices_seam.h"

namespace tilv::ordered_slices_detail {

SlicePosition fill_in_order(SlicePosition from, std::size_t last, std::size_t workers,
                            ErasedFill fill, ErasedTake take) {
  // The workers join before this returns, so fill and take may point to the caller's locals.
  return fill_in_parts(from, last, workers, kRingPart, fill, take, StartThread{});
}

}  // namespace tilv::ordered_slices_detail
