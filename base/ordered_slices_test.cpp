#include "base/ordered_slices.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace tilv {
namespace {

std::string slice_text(std::size_t slice) { return "<" + std::to_string(slice) + ">"; }

TEST(OrderedSlices, HandsEverySliceOverOnceInOrder) {
  for (std::size_t workers : {1u, 2u, 3u, 8u}) {
    for (std::size_t first : {0u, 4u}) {
      for (std::size_t last : {0u, 1u, 5u, 17u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(first) + " to " +
                     std::to_string(last));
        std::string joined;
        std::string expected;
        for (std::size_t slice = first; slice < last; ++slice) {
          expected += slice_text(slice);
        }
        std::size_t handed_over = fill_slices_in_order(
            first, last, workers,
            [](std::size_t slice, std::string& out) {
              EXPECT_TRUE(out.empty());  // a reused buffer comes back cleared
              out = slice_text(slice);
            },
            [&joined](std::string& piece) {
              joined += piece;
              piece.clear();
              return true;
            });
        EXPECT_EQ(handed_over, last);
        EXPECT_EQ(joined, expected);
      }
    }
  }
}

TEST(OrderedSlices, StopsHandingOverOnceTakeRefuses) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    std::vector<std::string> taken;
    std::size_t handed_over = fill_slices_in_order(
        0, 20, workers, [](std::size_t slice, std::string& out) { out = slice_text(slice); },
        [&taken](std::string& piece) {
          taken.push_back(piece);
          return taken.size() < 4;
        });
    EXPECT_EQ(handed_over, 4u);
    EXPECT_EQ(taken, (std::vector<std::string>{"<0>", "<1>", "<2>", "<3>"}));
  }
}

// A slice that cannot be filled (no memory) ends the call with its exception
// on the calling thread, whichever slice the calling thread was waiting for.
TEST(OrderedSlices, AFailedSliceReachesTheCaller) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 5u, 39u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, slice " + std::to_string(failing));
      std::size_t taken = 0;
      EXPECT_THROW(fill_slices_in_order(
                       0, 40, workers,
                       [failing](std::size_t slice, std::string& out) {
                         if (slice == failing) {
                           throw std::bad_alloc();
                         }
                         out = slice_text(slice);
                       },
                       [&taken](std::string&) {
                         ++taken;
                         return true;
                       }),
                   std::bad_alloc);
      EXPECT_LE(taken, failing);
    }
  }
}

}  // namespace
}  // namespace tilv
