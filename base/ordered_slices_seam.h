#pragma once

// The seam of the ordered slices (base/ordered_slices.h): the ring itself,
// run with a thread starter it is given and parts of a size it is given.
// The product runs it with StartThread and kRingPart, in
// base/ordered_slices.cpp behind fill_slices_in_order; the tests pass a
// starter that fails on purpose (tests/failing_start.h), and parts of a few
// bytes, so that a test of what the ring holds needs no megabytes. As every
// `*_seam.h`, it is for its own module's sources and for tests alone
// (ModuleDirection checks it).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/fork_join_seam.h"
#include "base/ordered_slices.h"

namespace tilv {

namespace ordered_slices_detail {

// The buffers of the ring of `workers` workers: as many slices of one part
// as the workers and two more may wait to be handed over, as in a ring of a
// buffer a slice, and two more buffers only the slice due may take. With
// two fewer, fifteen workers filling slices of a million branches were
// short of a buffer each time one slice was still to be handed over, and
// the document and the printout took some 5% longer.
inline std::size_t ring_slots(std::size_t workers) {
  return std::min(workers + 4, kRingBytes / kRingPart);
}

inline constexpr std::size_t kNone = ~std::size_t{0};

// What the calling thread and the workers of one fill_slices_in_order
// share. Each part takes a buffer (a slot) from a pool. The slice being
// handed over may take the last free slot; any later slice leaves two free,
// so that the slice due always finds room (the parts that fill the ring
// belong to later slices, which wait for their turn) and one of its parts
// can be filled while the calling thread hands over the other.
// Every wait blocks on a condition of its own: the calling thread on the
// part it is to hand over next, a worker on a slot, and freeing a slot
// wakes the worker of the earliest slice that may take it, so no thread
// spins or is woken for a slot it cannot have.
class Ring final : public PartsTaker {
 public:
  SlicePosition handed_over;  // the first part not handed over

  Ring(SlicePosition from, std::size_t last, std::size_t workers, std::size_t part_bytes,
       ErasedFill fill, ErasedTake take)
      : handed_over{last, 0},
        from_(from),
        last_(last),
        part_bytes_(std::max<std::size_t>(part_bytes, 1)),
        fill_(fill),
        take_(take),
        buffers_(ring_slots(workers)),
        owners_(buffers_.size()),
        slot_free_(workers + 1),
        waiting_(workers + 1, kNone),
        next_(from.slice),
        taken_(from.slice),
        due_part_(from.part) {
    for (std::size_t slot = buffers_.size(); slot > 0; --slot) {
      free_.push_back(slot - 1);
    }
    woken_.reserve(waiting_.size());
  }

  // Role 0 is the calling thread's, every other a worker's.
  void play(std::size_t role) {
    try {
      if (role == 0) {
        hand_over_all();
      } else {
        fill_what_is_free(role);
      }
    } catch (...) {
      stop();
      throw;
    }
    if (role == 0) {
      stop();
    }
  }

  bool hand_on(SliceParts& parts) override {
    return parts.role_ == 0 ? take_here(parts, false) : publish_and_move_on(parts);
  }

 private:
  // The part that a slot holds, once published for the calling thread.
  struct SlotPart {
    std::size_t slice = kNone;
    std::size_t part = 0;
    bool published = false;
    bool last = false;  // the slice's last part
  };

  const SlicePosition from_;
  const std::size_t last_;
  const std::size_t part_bytes_;
  ErasedFill fill_;
  ErasedTake take_;
  // Each buffer on a cache line of its own: a fill changes its buffer's
  // size with every line it writes, and buffers sharing a line made the
  // printout of a million branches on 15 cores take 20 ms against 7 ms.
  struct alignas(64) Buffer {
    std::string text;
  };
  std::vector<Buffer> buffers_;
  std::mutex mutex_;
  // Under mutex_: owners_[k] says what buffer k holds, free_ lists the free
  // buffers, waiting_[r] the slice that role r waits a slot for; next_ is
  // the next slice to fill, taken_ the slice being handed over and
  // due_part_ its next part; stopped_ once nothing more will be handed
  // over.
  std::vector<SlotPart> owners_;
  std::vector<std::size_t> free_;
  std::condition_variable part_filled_;             // the calling thread's
  std::vector<std::condition_variable> slot_free_;  // one a role
  std::vector<std::size_t> waiting_;
  std::vector<std::size_t> woken_;  // the calling thread's alone
  std::size_t next_;
  std::size_t taken_;
  std::size_t due_part_;
  bool stopped_ = false;
  bool refused_ = false;  // the calling thread's alone: take returned false

  SliceParts parts_for(std::size_t role, std::size_t slot, std::size_t slice) {
    buffers_[slot].text.clear();
    // Room for a whole part at once: a buffer grown by doubling leaves
    // every smaller size it passed through free behind it, which no later
    // part of the run reuses (an add, a move and a search at a million
    // branches held 1.8-2.9 MB more at their peaks). Only the bytes written
    // take memory.
    buffers_[slot].text.reserve(part_bytes_);
    SliceParts parts(*this, buffers_[slot].text, part_bytes_);
    parts.role_ = role;
    parts.slot_ = slot;
    parts.slice_ = slice;
    parts.skip_ = slice == from_.slice ? from_.part : 0;
    return parts;
  }

  std::size_t free_slots_needed(std::size_t slice) const { return slice == taken_ ? 1 : 3; }

  // Takes a free slot for a part of `slice`, waiting as role `role` until
  // the slice may have one; kNone once the ring stopped.
  std::size_t take_slot(std::unique_lock<std::mutex>& lock, std::size_t role, std::size_t slice) {
    while (!stopped_ && free_.size() < free_slots_needed(slice)) {
      waiting_[role] = slice;
      slot_free_[role].wait(lock);
      waiting_[role] = kNone;
    }
    if (stopped_) {
      return kNone;
    }
    std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }

  void free_slot(std::size_t slot) {
    owners_[slot] = SlotPart{};
    free_.push_back(slot);
  }

  // Wakes, earliest slice first, the waiting workers that the free slots
  // leave room for; only the calling thread frees slots. Like every
  // notification here, outside the lock, so that the woken thread does not
  // wake only to wait for it.
  void wake_for_free_slots(std::unique_lock<std::mutex>& lock) {
    woken_.clear();
    for (std::size_t free = free_.size();; --free) {
      std::size_t earliest = kNone;
      for (std::size_t role = 0; role < waiting_.size(); ++role) {
        if (waiting_[role] != kNone && (earliest == kNone || waiting_[role] < waiting_[earliest])) {
          earliest = role;
        }
      }
      if (earliest == kNone || free < free_slots_needed(waiting_[earliest])) {
        break;
      }
      waiting_[earliest] = kNone;
      woken_.push_back(earliest);
    }
    lock.unlock();
    for (std::size_t role : woken_) {
      slot_free_[role].notify_one();
    }
    lock.lock();
  }

  // The slot of the part due, kNone while it is not published.
  std::size_t published_due() const {
    for (std::size_t slot = 0; slot < owners_.size(); ++slot) {
      const SlotPart& owner = owners_[slot];
      if (owner.published && owner.slice == taken_ && owner.part == due_part_) {
        return slot;
      }
    }
    return kNone;
  }

  // Hands the slices over in order, filling here a slice that no worker
  // has claimed by the time it is due.
  void hand_over_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t slice = from_.slice; slice < last_; ++slice) {
      bool whole = false;
      if (next_ == slice) {
        ++next_;
        whole = fill_here(lock, slice);
      } else {
        whole = hand_over_published(lock, slice);
      }
      if (!whole) {
        return;
      }
      ++taken_;
      due_part_ = 0;
      wake_for_free_slots(lock);
    }
  }

  // Hands over the parts of `slice` as the worker that fills it publishes
  // them; false when the slice was not handed over whole.
  bool hand_over_published(std::unique_lock<std::mutex>& lock, std::size_t slice) {
    for (;;) {
      std::size_t slot = kNone;
      part_filled_.wait(lock, [&] { return stopped_ || (slot = published_due()) != kNone; });
      if (stopped_) {
        handed_over = {slice, due_part_};  // a worker failed
        return false;
      }
      bool last = owners_[slot].last;
      lock.unlock();
      bool more = take_.call(take_.take, buffers_[slot].text);
      lock.lock();
      free_slot(slot);
      ++due_part_;
      if (!more) {
        handed_over = last ? SlicePosition{slice + 1, 0} : SlicePosition{slice, due_part_};
        return false;
      }
      if (last) {
        return true;
      }
      wake_for_free_slots(lock);
    }
  }

  // Fills `slice` here, handing each part over as it is cut; false when
  // the slice was not handed over whole.
  bool fill_here(std::unique_lock<std::mutex>& lock, std::size_t slice) {
    std::size_t slot = take_slot(lock, 0, slice);
    if (slot == kNone) {
      handed_over = {slice, slice == from_.slice ? from_.part : 0};  // a worker failed
      return false;
    }
    lock.unlock();
    SliceParts parts = parts_for(0, slot, slice);
    fill_.call(fill_.fill, slice, parts);
    bool whole = take_here(parts, true);
    lock.lock();
    free_slot(slot);
    return whole;
  }

  // Hands the part the calling thread filled over at once, unless it was
  // handed over before; false once nothing more will be.
  bool take_here(SliceParts& parts, bool last) {
    if (refused_ || stopped_now()) {
      if (!refused_) {
        handed_over = {parts.slice_, std::max(parts.part_, parts.skip_)};
        refused_ = true;
      }
      parts.text().clear();
      return false;
    }
    bool more = parts.part_ < parts.skip_ || take_.call(take_.take, parts.text());
    ++parts.part_;
    parts.text().clear();
    if (!more) {
      refused_ = true;
      handed_over =
          last ? SlicePosition{parts.slice_ + 1, 0} : SlicePosition{parts.slice_, parts.part_};
    }
    return more;
  }

  bool stopped_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  // Claims the next slices and fills them until none is left or the ring
  // stopped.
  void fill_what_is_free(std::size_t role) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_ && next_ < last_) {
      std::size_t slice = next_++;
      std::size_t slot = take_slot(lock, role, slice);
      if (slot == kNone) {
        return;
      }
      lock.unlock();
      SliceParts parts = parts_for(role, slot, slice);
      fill_.call(fill_.fill, slice, parts);
      lock.lock();
      if (stopped_) {
        return;
      }
      publish(parts, true, lock);
    }
  }

  // Publishes the part a worker filled and moves its fill to a new slot;
  // false once the ring stopped.
  bool publish_and_move_on(SliceParts& parts) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopped_ && parts.part_ < parts.skip_) {
      ++parts.part_;
      parts.text().clear();
      return true;
    }
    std::size_t next = kNone;
    if (!stopped_) {
      publish(parts, false, lock);
      ++parts.part_;
      next = take_slot(lock, parts.role_, parts.slice_);
    }
    if (next == kNone) {
      parts.thrown_away_.clear();
      parts.text_ = &parts.thrown_away_;
      return false;
    }
    lock.unlock();
    buffers_[next].text.clear();
    parts.text_ = &buffers_[next].text;
    parts.slot_ = next;
    return true;
  }

  // Marks the part `parts` holds filled, waking the calling thread when its
  // slice is the one being handed over. A last part before the parts to
  // skip stands for them all, empty: a fill that cut its parts unlike
  // before cannot leave the calling thread waiting.
  void publish(SliceParts& parts, bool last, std::unique_lock<std::mutex>& lock) {
    if (parts.part_ < parts.skip_) {
      parts.text().clear();
    }
    owners_[parts.slot_] = SlotPart{parts.slice_, std::max(parts.part_, parts.skip_), true, last};
    if (parts.slice_ == taken_) {
      lock.unlock();
      part_filled_.notify_one();
      lock.lock();
    }
  }

  // Ends every wait: nothing more will be handed over, or a fill failed.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    part_filled_.notify_all();
    for (std::condition_variable& free : slot_free_) {
      free.notify_all();
    }
  }
};

// fill_slices_in_order, its parts cut at `part_bytes`, its workers started
// by `start`.
template <class Start>
SlicePosition fill_in_parts(SlicePosition from, std::size_t last, std::size_t workers,
                            std::size_t part_bytes, ErasedFill fill, ErasedTake take,
                            const Start& start) {
  if (from.slice >= last) {
    return {last, 0};
  }
  workers = std::min(workers, last - from.slice);
  Ring ring(from, last, workers, part_bytes, fill, take);
  for_each_slice(
      workers + 1, [&ring](std::size_t role) { ring.play(role); }, start);
  return ring.handed_over;
}

}  // namespace ordered_slices_detail

// fill_slices_in_order with its parts cut at `part_bytes` and its workers
// started by `start`, which may throw whatever starting a thread throws.
template <class Fill, class Take, class Start = StartThread>
SlicePosition fill_slices_in_parts_of(std::size_t part_bytes, SlicePosition from, std::size_t last,
                                      std::size_t workers, Fill&& fill, Take&& take,
                                      const Start& start = Start{}) {
  return ordered_slices_detail::fill_in_parts(from, last, workers, part_bytes,
                                              ordered_slices_detail::erased_fill(fill),
                                              ordered_slices_detail::erased_take(take), start);
}

}  // namespace tilv
