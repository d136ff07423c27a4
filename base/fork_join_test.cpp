#include "base/fork_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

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

TEST(ForkJoin, SmallWorkIsNotShared) {
  EXPECT_EQ(slice_count(0, 1000), 1u);
  EXPECT_EQ(slice_count(999, 1000), 1u);
  EXPECT_LE(slice_count(1000000, 1000), usable_processors());
  EXPECT_GE(usable_processors(), 1u);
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

}  // namespace
}  // namespace tilv
