#include "base/fork_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/fork_join_seam.h"
#include "base/system.h"
#include "tests/failing_start.h"

namespace tilv {
namespace {

TEST(ForkJoin, SlicesCoverTheRangeOnceInOrder) {
  for (std::size_t items : {0u, 1u, 7u, 100u, 1001u}) {
    for (std::size_t slices : {1u, 2u, 3u, 15u}) {
      std::size_t expected_begin = 0;
      for (std::size_t slice = 0; slice < slices; ++slice) {
        SliceRange range = slice_range(items, slices, slice);
        EXPECT_EQ(range.begin, expected_begin) << items << " in " << slices;
        EXPECT_LE(range.end - range.begin, items / slices + 1);
        expected_begin = range.end;
      }
      EXPECT_EQ(expected_begin, items) << items << " in " << slices;
    }
  }
}

TEST(ForkJoin, EverySliceRunsOnceAndTheCallWaitsForAll) {
  std::vector<std::atomic<int>> runs(9);
  for_each_slice(runs.size(), [&runs](std::size_t slice) { runs[slice] += 1; });
  for (const auto& count : runs) {
    EXPECT_EQ(count.load(), 1);
  }
}

// Threads moved around in a growing vector, as the passes keep them, each
// run their work once on a stack that holds half of kThreadStack in locals,
// are joined where they go away, and free what their work held.
TEST(ForkJoin, AThreadRunsOnceOnItsOwnStackAndIsJoinedWhereItGoesAway) {
  std::atomic<int> runs{0};
  auto held = std::make_shared<int>(0);
  {
    std::vector<JoiningThread> threads;
    for (int i = 0; i < 20; ++i) {
      threads.push_back(JoiningThread([&runs, held] {
        volatile char locals[kThreadStack / 2];
        for (std::size_t at = 0; at < sizeof(locals); at += 4096) {
          locals[at] = 1;
        }
        runs += 1;
      }));
    }
    JoiningThread moved(std::move(threads.back()));
  }
  EXPECT_EQ(runs.load(), 20);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ForkJoin, SlicingByProcessorsUsesThemFromItsFewestOn) {
  struct Case {
    std::size_t processors;
    std::size_t fewest;
    std::size_t most;
    std::size_t slices;  // of a million items
  };
  const Case cases[] = {
      {1, 1, SIZE_MAX, 1},  //
      {2, 1, SIZE_MAX, 2},  //
      {15, 1, SIZE_MAX, 15},
      {3, 4, SIZE_MAX, 1},  // fewer than the pass asks for: the calling thread alone
      {4, 4, SIZE_MAX, 4},  //
      {15, 4, 8, 8},        // never more than its most threads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " processors, " + std::to_string(c.fewest));
    ProcessorCount counted{c.processors};
    Slicing slicing = slicing_by_processors(1000, &counted, c.fewest, c.most);
    EXPECT_EQ(slice_count(slicing, 1000000), c.slices);
    EXPECT_EQ(slice_count(slicing, 1999), std::min<std::size_t>(c.slices, 1));
    EXPECT_EQ(slice_count(slicing, 999), 1u);  // small work is not shared
  }
}

TEST(ForkJoin, ARunCountsItsProcessorsOnceAndOnlyForWorkWorthSharing) {
  ProcessorCount run;
  Slicing small = slicing_by_processors(1000, &run);
  Slicing large = slicing_by_processors(10, &run, 1, 4);
  EXPECT_EQ(slice_count(small, 1999), 1u);
  EXPECT_EQ(run.counted, 0u);  // one slice's worth: not counted
  std::size_t slices = slice_count(large, 1000000);
  EXPECT_EQ(run.counted, processors_in_affinity());
  EXPECT_EQ(slices, std::min<std::size_t>(run.counted, 4));
  // Every slicing of the run goes by that count from then on.
  run.counted = 3;
  EXPECT_EQ(slice_count(small, 1000000), 3u);
  EXPECT_EQ(processors_of(run), 3u);
  // Without a count of its own, a slicing counts them itself.
  EXPECT_EQ(slice_count(slicing_by_processors(1, nullptr), 1000000), processors_in_affinity());
  EXPECT_GE(processors_in_affinity(), 1u);
}

TEST(ForkJoin, SliceCountHoldsBothLimits) {
  struct Case {
    Slicing slicing;
    std::size_t items;
    std::size_t slices;
  };
  const Case cases[] = {
      {{1000, 8}, 1999, 1},   // two slices' worth is the least to share
      {{1000, 8}, 2000, 2},   //
      {{1000, 8}, 7999, 7},   //
      {{1000, 8}, 80000, 8},  // never more than the threads
      {{1, 7}, 5, 5},         // a small list in slices of one item
      {{1, 7}, 0, 1},         // nothing to do still is one slice
      {{0, 3}, 10, 3},        // a slice of no items is taken as one item
      {{1, 1}, 100, 1},       // one thread: the calling thread alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slicing.per_slice) + " per slice, " +
                 std::to_string(c.slicing.threads) + " threads, " + std::to_string(c.items));
    EXPECT_EQ(slice_count(c.slicing, c.items), c.slices);
  }
}

TEST(ForkJoin, AFailingSliceIsThrownOnTheCallingThreadAfterAllEnded) {
  std::vector<std::atomic<int>> runs(6);
  auto body = [&runs](std::size_t slice) {
    runs[slice] += 1;
    if (slice == 2 || slice == 4) {
      throw std::bad_alloc();
    }
  };
  EXPECT_THROW(for_each_slice(runs.size(), body), std::bad_alloc);
  for (const auto& count : runs) {
    EXPECT_EQ(count.load(), 1);
  }
}

using testing::FailingStart;

struct NoThreadLeft : std::system_error {
  NoThreadLeft()
      : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)) {}
};

template <class Failure>
void expect_every_slice_once_when_start_fails() {
  for (std::size_t failing : {0u, 1u, 4u}) {
    SCOPED_TRACE("start " + std::to_string(failing) + " fails");
    std::atomic<std::size_t> starts{0};
    std::vector<std::atomic<int>> runs(6);
    for_each_slice(
        runs.size(), [&runs](std::size_t slice) { runs[slice] += 1; },
        FailingStart<Failure>{failing, &starts});
    EXPECT_EQ(starts.load(), failing + 1);  // no start tried after the failed one
    for (const auto& count : runs) {
      EXPECT_EQ(count.load(), 1);
    }
  }
}

TEST(ForkJoin, AThreadThatCannotStartLeavesItsSlicesToTheCallingThread) {
  expect_every_slice_once_when_start_fails<std::bad_alloc>();
  expect_every_slice_once_when_start_fails<NoThreadLeft>();
}

// Slice 1 waits for slice 4 and the start of slice 2's thread fails: slice 4
// can only run once slice 0 is done on the calling thread, which must not
// join the thread of slice 1 before running the rest.
TEST(ForkJoin, ASliceWaitingForALaterOneEndsWhenItsThreadCannotStart) {
  std::atomic<bool> fourth_ran{false};
  std::atomic<std::size_t> starts{0};
  std::vector<std::atomic<int>> runs(5);
  for_each_slice(
      runs.size(),
      [&](std::size_t slice) {
        if (slice == 1) {
          while (!fourth_ran.load()) {
            std::this_thread::yield();
          }
        }
        if (slice == 4) {
          fourth_ran.store(true);
        }
        runs[slice] += 1;
      },
      FailingStart<std::bad_alloc>{1, &starts});
  for (const auto& count : runs) {
    EXPECT_EQ(count.load(), 1);
  }
}

TEST(ForkJoin, AFailingSliceIsThrownWhenAThreadCouldNotStartToo) {
  std::atomic<std::size_t> starts{0};
  std::vector<std::atomic<int>> runs(6);
  auto body = [&runs](std::size_t slice) {
    runs[slice] += 1;
    if (slice == 5) {
      throw std::bad_alloc();
    }
  };
  EXPECT_THROW(for_each_slice(runs.size(), body, FailingStart<std::bad_alloc>{2, &starts}),
               std::bad_alloc);
  for (const auto& count : runs) {
    EXPECT_EQ(count.load(), 1);
  }
}

}  // namespace
}  // namespace tilv
