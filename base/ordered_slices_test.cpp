#include "base/ordered_slices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/failing_start.h"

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

// Whichever side is slower, every slice arrives once and in order: a slow
// take keeps the workers waiting for free buffers, a slow fill keeps the
// calling thread waiting for the slice that is due.
TEST(OrderedSlices, HandsOverInOrderWhicheverSideWaits) {
  struct Case {
    const char* name;
    std::chrono::microseconds fill;
    std::chrono::microseconds take;
  };
  const Case cases[] = {
      {"slow take", std::chrono::microseconds(0), std::chrono::microseconds(200)},
      {"slow fill", std::chrono::microseconds(200), std::chrono::microseconds(0)},
  };
  for (const Case& c : cases) {
    for (std::size_t workers : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
      std::string joined;
      std::string expected;
      for (std::size_t slice = 0; slice < 60; ++slice) {
        expected += slice_text(slice);
      }
      std::size_t handed_over = fill_slices_in_order(
          0, 60, workers,
          [&c](std::size_t slice, std::string& out) {
            std::this_thread::sleep_for(c.fill);
            out = slice_text(slice);
          },
          [&c, &joined](std::string& piece) {
            std::this_thread::sleep_for(c.take);
            joined += piece;
            return true;
          });
      EXPECT_EQ(handed_over, 60u);
      EXPECT_EQ(joined, expected);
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

// A consumer that cannot take a slice (no memory for the write) ends the
// call with its exception, the workers stopped wherever they were: waiting
// for a free buffer, filling, or about to take the next slice.
TEST(OrderedSlices, AFailedTakeReachesTheCaller) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 1u, 25u, 39u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, take " + std::to_string(failing));
      std::string joined;
      std::size_t taken = 0;
      EXPECT_THROW(
          fill_slices_in_order(
              0, 40, workers, [](std::size_t slice, std::string& out) { out = slice_text(slice); },
              [&](std::string& piece) {
                if (taken == failing) {
                  throw std::bad_alloc();
                }
                ++taken;
                joined += piece;
                return true;
              }),
          std::bad_alloc);
      std::string expected;
      for (std::size_t slice = 0; slice < failing; ++slice) {
        expected += slice_text(slice);
      }
      EXPECT_EQ(joined, expected);  // what was handed over before stays in order
    }
  }
}

using testing::FailingStart;

// Workers that could not start leave their slices to the calling thread
// (and to the workers that did start): every slice is handed over once, in
// order, and a slice that throws still reaches the caller.
TEST(OrderedSlices, WorkersThatCannotStartLoseNoSlice) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, start " + std::to_string(failing) +
                   " fails");
      std::atomic<std::size_t> starts{0};
      std::string joined;
      std::string expected;
      for (std::size_t slice = 0; slice < 30; ++slice) {
        expected += slice_text(slice);
      }
      std::size_t handed_over = fill_slices_in_order(
          0, 30, workers, [](std::size_t slice, std::string& out) { out = slice_text(slice); },
          [&joined](std::string& piece) {
            joined += piece;
            return true;
          },
          FailingStart<>{failing, &starts});
      EXPECT_EQ(handed_over, 30u);
      EXPECT_EQ(joined, expected);
      starts = 0;
      EXPECT_THROW(fill_slices_in_order(
                       0, 30, workers,
                       [](std::size_t slice, std::string& out) {
                         if (slice == 17) {
                           throw std::bad_alloc();
                         }
                         out = slice_text(slice);
                       },
                       [](std::string&) { return true; }, FailingStart<>{failing, &starts}),
                   std::bad_alloc);
    }
  }
}

}  // namespace
}  // namespace tilv
