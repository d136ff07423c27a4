#include "base/ordered_slices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ordered_slices_seam.h"
#include "tests/failing_start.h"
#include "tests/support.h"

namespace tilv {
namespace {

// Every test of the ring ends within this many seconds or fails: far past
// what the slowest takes (some 5 s on two cores, several times that under
// the sanitizers), so that a ring whose threads wait for each other without
// end fails by that assertion, not by the time-out of the test's run.
constexpr int kRingDeadlineSeconds = 90;

class OrderedSlices : public ::testing::Test {
  testing::Deadline deadline_{kRingDeadlineSeconds, "the ring's threads"};
};

std::string slice_text(std::size_t slice) { return "<" + std::to_string(slice) + ">"; }

// The ring from the start of slice `first`, its workers started as the
// product starts them: the first slice not handed over whole.
template <class Fill, class Take>
std::size_t fill_slices(std::size_t first, std::size_t last, std::size_t workers, Fill&& fill,
                        Take&& take) {
  return fill_slices_in_order(SlicePosition{first, 0}, last, workers, fill, take).slice;
}

// The same with its workers started by `start`.
template <class Fill, class Take, class Start>
std::size_t fill_slices(std::size_t first, std::size_t last, std::size_t workers, Fill&& fill,
                        Take&& take, const Start& start) {
  return fill_slices_in_parts_of(kRingPart, SlicePosition{first, 0}, last, workers, fill, take,
                                 start)
      .slice;
}

TEST_F(OrderedSlices, HandsEverySliceOverOnceInOrder) {
  for (std::size_t workers : {0u, 1u, 2u, 3u, 8u}) {  // 0: the calling thread alone
    for (std::size_t first : {0u, 4u}) {
      for (std::size_t last : {0u, 1u, 5u, 17u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(first) + " to " +
                     std::to_string(last));
        std::string joined;
        std::string expected;
        for (std::size_t slice = first; slice < last; ++slice) {
          expected += slice_text(slice);
        }
        std::size_t handed_over = fill_slices(
            first, last, workers,
            [](std::size_t slice, SliceParts& parts) {
              EXPECT_TRUE(parts.text().empty());  // a reused buffer comes back cleared
              parts.text() = slice_text(slice);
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
TEST_F(OrderedSlices, HandsOverInOrderWhicheverSideWaits) {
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
      std::size_t handed_over = fill_slices(
          0, 60, workers,
          [&c](std::size_t slice, SliceParts& parts) {
            std::this_thread::sleep_for(c.fill);
            parts.text() = slice_text(slice);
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

TEST_F(OrderedSlices, StopsHandingOverOnceTakeRefuses) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    std::vector<std::string> taken;
    std::size_t handed_over = fill_slices(
        0, 20, workers,
        [](std::size_t slice, SliceParts& parts) { parts.text() = slice_text(slice); },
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
TEST_F(OrderedSlices, AFailedSliceReachesTheCaller) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 5u, 39u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, slice " + std::to_string(failing));
      std::size_t taken = 0;
      EXPECT_THROW(fill_slices(
                       0, 40, workers,
                       [failing](std::size_t slice, SliceParts& parts) {
                         if (slice == failing) {
                           throw std::bad_alloc();
                         }
                         parts.text() = slice_text(slice);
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
TEST_F(OrderedSlices, AFailedTakeReachesTheCaller) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 1u, 25u, 39u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, take " + std::to_string(failing));
      std::string joined;
      std::size_t taken = 0;
      EXPECT_THROW(
          fill_slices(
              0, 40, workers,
              [](std::size_t slice, SliceParts& parts) { parts.text() = slice_text(slice); },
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
TEST_F(OrderedSlices, WorkersThatCannotStartLoseNoSlice) {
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
      std::size_t handed_over = fill_slices(
          0, 30, workers,
          [](std::size_t slice, SliceParts& parts) { parts.text() = slice_text(slice); },
          [&joined](std::string& piece) {
            joined += piece;
            return true;
          },
          FailingStart<>{failing, &starts});
      EXPECT_EQ(handed_over, 30u);
      EXPECT_EQ(joined, expected);
      starts = 0;
      EXPECT_THROW(fill_slices(
                       0, 30, workers,
                       [](std::size_t slice, SliceParts& parts) {
                         if (slice == 17) {
                           throw std::bad_alloc();
                         }
                         parts.text() = slice_text(slice);
                       },
                       [](std::string&) { return true; }, FailingStart<>{failing, &starts}),
                   std::bad_alloc);
    }
  }
}

// The slices of the tests of parts: from none to 59 lines each, of 1 to 38
// bytes, so that a slice is empty, shorter than a part or many parts long.
constexpr std::size_t kLongestLine = 38;

std::size_t lines_in(std::size_t slice) { return slice * 37 % 60; }

std::string line_of(std::size_t slice, std::size_t line) {
  std::string mark = "<" + std::to_string(slice) + "." + std::to_string(line) + ">";
  return mark + std::string((slice * 7 + line * 13) % 32, static_cast<char>('a' + line % 26));
}

// The most buffers the ring of `workers` workers may hold, as the map and
// ordered_slices.h state it: one a worker and four more, never more than
// kRingBytes in parts of kRingPart.
std::size_t stated_buffers(std::size_t workers) {
  return std::min(workers + 4, kRingBytes / kRingPart);
}

// Counts the bytes the fills wrote and take has not yet taken: a bound on
// what stands in the ring, which no buffer can hold without them.
struct Ledger {
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> most{0};
  void add(std::size_t bytes) {
    std::size_t now = held += bytes;
    for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
  }
  void remove(std::size_t bytes) { held -= bytes; }
};

// Writes the lines of `slice`, cutting parts where the contract says:
// before a line, once the part is full.
void fill_lines(std::size_t slice, SliceParts& parts, Ledger* ledger = nullptr) {
  for (std::size_t line = 0; line < lines_in(slice); ++line) {
    if (parts.full() && !parts.next_part()) {
      return;
    }
    std::string text = line_of(slice, line);
    parts.text() += text;
    if (ledger != nullptr) {
      ledger->add(text.size());
    }
  }
}

// The parts the slices [first, last) are cut into at `part_bytes`.
std::vector<std::string> parts_of(std::size_t first, std::size_t last, std::size_t part_bytes) {
  std::vector<std::string> parts;
  for (std::size_t slice = first; slice < last; ++slice) {
    std::string part;
    for (std::size_t line = 0; line < lines_in(slice); ++line) {
      if (part.size() >= part_bytes) {
        parts.push_back(part);
        part.clear();
      }
      part += line_of(slice, line);
    }
    parts.push_back(part);
  }
  return parts;
}

// Slices many parts long arrive cut where the fill cut them, in order,
// whole slices where they fit a part; and however slow the handing over,
// the workers never hold more than a part (and a line) a buffer.
TEST_F(OrderedSlices, LongSlicesArriveInPartsWithinTheRing) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    for (std::size_t part_bytes : {1u, 16u, 100u, 100000u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, parts of " + std::to_string(part_bytes));
      Ledger ledger;
      std::vector<std::string> taken;
      SlicePosition handed_over = fill_slices_in_parts_of(
          part_bytes, {0, 0}, 40, workers,
          [&ledger](std::size_t slice, SliceParts& parts) { fill_lines(slice, parts, &ledger); },
          [&](std::string& piece) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            ledger.remove(piece.size());
            taken.push_back(piece);
            return true;
          });
      EXPECT_EQ(handed_over.slice, 40u);
      EXPECT_EQ(handed_over.part, 0u);
      std::vector<std::string> expected = parts_of(0, 40, part_bytes);
      EXPECT_EQ(taken, expected);
      if (part_bytes == 100000) {
        EXPECT_EQ(taken.size(), 40u);  // a slice within a part is handed over whole
      }
      EXPECT_LE(ledger.most, stated_buffers(workers) * (part_bytes + kLongestLine));
      EXPECT_EQ(ledger.held, 0u);
    }
  }
}

// The same with the product's parts: slices of several parts each, far more
// than the ring holds, keep it within its bytes; with more workers than
// kRingBytes has parts for, within kRingBytes and a line a buffer.
TEST_F(OrderedSlices, SlicesLargerThanTheRingStayWithinItsBytes) {
  constexpr std::size_t kLine = 1000;
  constexpr std::size_t kLinesPerSlice = kRingPart * 3 / kLine;
  const struct {
    std::size_t workers;
    std::size_t slices;
  } cases[] = {{1, 8}, {3, 8}, {40, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers");
    Ledger ledger;
    std::size_t bytes = 0;
    bool in_order = true;
    std::size_t handed_over = fill_slices(
        0, c.slices, c.workers,
        [&ledger](std::size_t slice, SliceParts& parts) {
          for (std::size_t line = 0; line < kLinesPerSlice; ++line) {
            if (parts.full() && !parts.next_part()) {
              return;
            }
            parts.text().append(kLine, static_cast<char>('a' + slice));
            ledger.add(kLine);
          }
        },
        [&](std::string& piece) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          for (char byte : piece) {
            in_order = in_order && byte == static_cast<char>('a' + bytes / kLine / kLinesPerSlice);
            ++bytes;
          }
          ledger.remove(piece.size());
          return true;
        });
    EXPECT_EQ(handed_over, c.slices);
    EXPECT_EQ(bytes, c.slices * kLinesPerSlice * kLine);
    EXPECT_TRUE(in_order);
    EXPECT_LE(ledger.most, stated_buffers(c.workers) * (kRingPart + kLine));
    EXPECT_LE(ledger.most, kRingBytes + stated_buffers(c.workers) * kLine);
  }
}

// Take may refuse in the middle of a slice; a call from the position it
// returns goes on with the next part, whoever fills the slice, and every
// part arrives once.
TEST_F(OrderedSlices, ResumesWhereTakeRefused) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    for (std::size_t part_bytes : {8u, 50u}) {
      for (std::size_t at_most : {1u, 3u, 7u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, parts of " + std::to_string(part_bytes) +
                     ", " + std::to_string(at_most) + " a call");
        std::vector<std::string> expected = parts_of(0, 30, part_bytes);
        std::vector<std::string> taken;
        SlicePosition at{0, 0};
        for (std::size_t call = 0; at.slice < 30 && call <= expected.size(); ++call) {
          std::size_t before = taken.size();
          SlicePosition next = fill_slices_in_parts_of(
              part_bytes, at, 30, workers,
              [](std::size_t slice, SliceParts& parts) { fill_lines(slice, parts); },
              [&](std::string& piece) {
                taken.push_back(piece);
                return taken.size() - before < at_most;
              });
          // the position counts the parts of its slice handed over so far
          std::vector<std::string> through = parts_of(0, next.slice, part_bytes);
          EXPECT_EQ(through.size() + next.part, taken.size());
          at = next;
        }
        EXPECT_EQ(taken, expected);
      }
    }
  }
}

// A fill that fails in the middle of a slice, whichever thread fills it,
// ends the call with its exception; what was handed over before is in
// order.
TEST_F(OrderedSlices, AFillFailingBetweenPartsReachesTheCaller) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 7u, 29u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, slice " + std::to_string(failing));
      std::string joined;
      EXPECT_THROW(fill_slices_in_parts_of(
                       8, {0, 0}, 30, workers,
                       [failing](std::size_t slice, SliceParts& parts) {
                         if (slice == failing) {
                           parts.text() = "x";
                           parts.next_part();
                           throw std::bad_alloc();
                         }
                         fill_lines(slice, parts);
                       },
                       [&joined](std::string& piece) {
                         joined += piece;
                         return true;
                       }),
                   std::bad_alloc);
      std::string before;
      for (const std::string& part : parts_of(0, failing, 8)) {
        before += part;
      }
      before += "x";  // the failing slice's first part may have been handed over
      EXPECT_EQ(joined, before.substr(0, joined.size()));
    }
  }
}

// Workers that could not start leave their slices, in parts, to the
// calling thread and to those that did.
TEST_F(OrderedSlices, WorkersThatCannotStartLoseNoPart) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t failing : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, start " + std::to_string(failing) +
                   " fails");
      std::atomic<std::size_t> starts{0};
      std::vector<std::string> taken;
      SlicePosition handed_over = fill_slices_in_parts_of(
          8, {0, 0}, 30, workers,
          [](std::size_t slice, SliceParts& parts) { fill_lines(slice, parts); },
          [&taken](std::string& piece) {
            taken.push_back(piece);
            return true;
          },
          FailingStart<>{failing, &starts});
      EXPECT_EQ(handed_over.slice, 30u);
      EXPECT_EQ(taken, parts_of(0, 30, 8));
    }
  }
}

}  // namespace
}  // namespace tilv
