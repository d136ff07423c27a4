#pragma once

// Text built in slices on several threads and handed over in order, for
// output too large to build whole in memory (a document, a printout). While
// the workers fill the next slices, the calling thread hands over the ones
// finished, so that the writing of the bytes overlaps the building of the
// next ones. A bounded ring of buffers stands in memory, each keeping its
// capacity from one slice to the next, so the memory is cleared by the
// kernel once, not once a slice.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/fork_join.h"

namespace tilv {

// Below this many usable processors the ordered slices stay unused (the
// default slicing of the document and the printout). On two, a whole run
// measured no faster in slices than on the calling thread alone (the
// writes, the save's own sync thread and the slices then share two
// processors), and the bookkeeping of the slices is not free.
inline constexpr std::size_t kSliceProcessors = 4;

namespace ordered_slices_detail {

// What the calling thread and the workers of one fill_slices_in_order share.
// Every wait blocks on a condition of its own: the calling thread on the
// slice it is to hand over next, a worker on the one buffer its slice will
// use, so that handing a slice over wakes the one worker it frees and no
// thread spins or is woken for a buffer it cannot have.
template <class Fill, class Take>
class Ring {
 public:
  std::size_t handed_over;  // the first slice not handed over

  Ring(std::size_t first, std::size_t last, std::size_t workers, Fill& fill, Take& take)
      : handed_over(last),
        first_(first),
        last_(last),
        size_(workers + 2),
        fill_(fill),
        take_(take),
        buffers_(size_),
        filled_(size_, 0),
        buffer_free_(size_),
        next_(first),
        taken_(first) {}

  // Role 0 is the calling thread's, every other a worker's.
  void play(std::size_t role) {
    if (role != 0) {
      fill_what_is_free();
      return;
    }
    try {
      hand_over_all();
    } catch (...) {
      stop();
      throw;
    }
    stop();
  }

 private:
  const std::size_t first_;
  const std::size_t last_;
  const std::size_t size_;
  Fill& fill_;
  Take& take_;
  std::vector<std::string> buffers_;
  std::mutex mutex_;
  // Under mutex_: filled_[k] is one more than the slice whose lines buffer
  // k holds, 0 when none; next_ the next slice to fill; every slice before
  // taken_ handed over; stopped_ once nothing more will be handed over.
  std::vector<std::size_t> filled_;
  std::condition_variable slice_filled_;              // the calling thread's
  std::vector<std::condition_variable> buffer_free_;  // one a buffer
  std::size_t next_;
  std::size_t taken_;
  bool stopped_ = false;

  std::size_t at(std::size_t slice) const { return (slice - first_) % size_; }

  void fill_into(std::size_t slice) {
    buffers_[at(slice)].clear();
    fill_(slice, buffers_[at(slice)]);
  }

  // Hands the slices over in order, filling here a slice that no worker
  // has claimed by the time it is due.
  void hand_over_all() {
    for (std::size_t slice = first_; slice < last_; ++slice) {
      if (!obtain(slice)) {
        handed_over = slice;  // a worker failed
        return;
      }
      if (!take_(buffers_[at(slice)])) {
        handed_over = slice + 1;
        return;
      }
      release(slice);
    }
  }

  // Fills `slice` here when no worker has claimed it, else waits until a
  // worker has; false when a worker failed first.
  bool obtain(std::size_t slice) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_ == slice) {
      ++next_;
      lock.unlock();
      fill_into(slice);
      return true;
    }
    slice_filled_.wait(lock, [&] { return stopped_ || filled_[at(slice)] == slice + 1; });
    return !stopped_;
  }

  // Frees the buffer of `slice`, handed over, for the slice that comes
  // `size_` later.
  void release(std::size_t slice) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken_ = slice + 1;
    }
    buffer_free_[at(slice)].notify_all();
  }

  // Ends every wait: nothing more will be handed over, or a worker failed.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    slice_filled_.notify_all();
    for (std::condition_variable& free : buffer_free_) {
      free.notify_all();
    }
  }

  void fill_what_is_free() {
    for (std::size_t slice = claim_free(); slice < last_; slice = claim_free()) {
      try {
        fill_into(slice);
      } catch (...) {
        stop();
        throw;
      }
      publish(slice);
    }
  }

  // The next slice to fill, once its buffer is free (the slice that last
  // used it handed over); `last_` when there is none or the ring stopped.
  std::size_t claim_free() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_ || next_ >= last_) {
      return last_;
    }
    std::size_t slice = next_++;
    buffer_free_[at(slice)].wait(lock, [&] { return stopped_ || slice < taken_ + size_; });
    return stopped_ ? last_ : slice;
  }

  // Marks `slice` filled, waking the calling thread when it is the one due.
  void publish(std::size_t slice) {
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_[at(slice)] = slice + 1;
      due = slice == taken_;
    }
    if (due) {
      slice_filled_.notify_one();
    }
  }
};

}  // namespace ordered_slices_detail

// Fills slices [first, last) with fill(slice, buffer), each into an empty
// buffer, on `workers` threads that `start` starts (for_each_slice), and
// hands each buffer to take(buffer) in slice order on the calling thread.
// The handing over mostly waits (for a slice, or in the kernel's copy of a
// write), so one worker per usable processor leaves no processor idle.
// A worker takes the next slice as soon as it is free, so a worker slowed
// by a busy machine holds up only its own slice; at most `workers` + 2
// buffers are filled ahead of the one being handed over, which bounds the
// memory whatever the number of slices.
//
// Every slice is filled exactly once or the call fails; it never waits for
// ever:
// - A slice that no worker has taken by the time it is due is filled by the
//   calling thread itself, so the call also ends, with the same result,
//   when some or all workers could not be started.
// - take returns false to stop: it has then seen its last slice, the
//   workers finish what they are filling and nothing more is handed over.
//   take may move the buffer's contents away.
// - When fill (on any thread) or take throws (no memory), the others stop
//   at their next slice and the first exception reaches the caller once
//   every thread has ended; what was handed over until then stays handed
//   over.
// Returns the first slice not handed over: `last` when take never refused.
template <class Fill, class Take, class Start = StartThread>
std::size_t fill_slices_in_order(std::size_t first, std::size_t last, std::size_t workers,
                                 Fill&& fill, Take&& take, const Start& start = Start{}) {
  if (first >= last) {
    return last;
  }
  workers = std::clamp<std::size_t>(workers, 1, last - first);
  ordered_slices_detail::Ring<std::remove_reference_t<Fill>, std::remove_reference_t<Take>> ring(
      first, last, workers, fill, take);
  for_each_slice(
      workers + 1, [&ring](std::size_t role) { ring.play(role); }, start);
  return ring.handed_over;
}

}  // namespace tilv
