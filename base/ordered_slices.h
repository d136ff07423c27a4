#pragma once

// Text built in slices on several threads and handed over in order, for
// output too large to build whole in memory (a document, a printout). While
// the workers fill the next slices, the calling thread hands over the ones
// finished, so that the writing of the bytes overlaps the building of the
// next ones. A slice is handed over in parts of about kRingPart bytes, so
// that what stands in memory is bounded in bytes, however long the lines of
// a slice are (a deep chain's lines grow with its depth). The parts lie in
// a bounded ring of buffers, each keeping its capacity from one part to the
// next, so the memory is cleared by the kernel once, not once a part.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/fork_join.h"

namespace tilv {

// Below this many usable processors the ordered slices stay unused (the
// default slicing of the document and the printout). On two, a whole run
// measured no faster in slices than on the calling thread alone (the
// writes, the save's own sync thread and the slices then share two
// processors), and the bookkeeping of the slices is not free.
inline constexpr std::size_t kSliceProcessors = 4;

// The most bytes the ring of one fill_slices_in_order holds: parts of
// kRingPart, one buffer a worker and four more, but never more buffers than
// kRingBytes / kRingPart. A part ends at the first line that reaches
// kRingPart, so each buffer may pass its share by less than one line.
// A slice of a usual tree (a few thousand branches, a quarter of a
// megabyte of lines) is one part. A deep chain of 30,000 branches (a 900 MB
// file, lines of up to 180 KB, slices of 4096 lines of hundreds of
// megabytes) was printed with its slices whole in 2.8 s at a peak of 4.1 GB
// on 15 processors, against 1.9 s and 0.87 GB on one; in parts, in 1.3 s
// at 0.89 GB.
inline constexpr std::size_t kRingBytes = std::size_t{32} << 20;
inline constexpr std::size_t kRingPart = std::size_t{1} << 20;

// Where the handing over of slices stands: part `part` of slice `slice`,
// both counted from 0, is the first not handed over.
struct SlicePosition {
  std::size_t slice = 0;
  std::size_t part = 0;
};

class SliceParts;

namespace ordered_slices_detail {

template <class Fill, class Take>
class Ring;

// The ring's side of a SliceParts.
class PartsTaker {
 public:
  virtual bool hand_on(SliceParts& parts) = 0;

 protected:
  ~PartsTaker() = default;
};

}  // namespace ordered_slices_detail

// What a fill writes its slice into: text(), handed on a part at a time.
// Between two lines (or whatever it may not cut), a fill that finds the
// part full() calls next_part() and writes on into the new text(); what it
// wrote after its last call is the slice's last part. A fill must cut its
// parts alike wherever and whenever it fills the slice (where full() first
// says so), so that handing over may stop and resume in the middle of a
// slice (SlicePosition) with the same bytes.
class SliceParts {
 public:
  std::string& text() { return *text_; }
  std::size_t part_bytes() const { return part_bytes_; }
  bool full() const { return text_->size() >= part_bytes_; }
  // Hands the part on and leaves text() empty for the next one, once the
  // ring has room for it; false when nothing more will be handed over (take
  // refused, or another fill failed): the fill should then return at once,
  // and whatever it writes is thrown away.
  bool next_part() { return taker_->hand_on(*this); }

 private:
  template <class Fill, class Take>
  friend class ordered_slices_detail::Ring;
  SliceParts(ordered_slices_detail::PartsTaker& taker, std::string& text, std::size_t part_bytes)
      : taker_(&taker), text_(&text), part_bytes_(part_bytes) {}

  ordered_slices_detail::PartsTaker* taker_;
  std::string* text_;
  std::size_t part_bytes_;
  std::size_t role_ = 0;     // of the thread filling: 0 is the calling thread's
  std::size_t slot_ = 0;     // the ring's buffer that text_ is
  std::size_t slice_ = 0;    // the slice being filled
  std::size_t part_ = 0;     // the part being filled
  std::size_t skip_ = 0;     // the parts before this were handed over before
  std::string thrown_away_;  // text_ once the ring stopped
};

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
template <class Fill, class Take>
class Ring final : public PartsTaker {
 public:
  SlicePosition handed_over;  // the first part not handed over

  Ring(SlicePosition from, std::size_t last, std::size_t workers, std::size_t part_bytes,
       Fill& fill, Take& take)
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
  Fill& fill_;
  Take& take_;
  std::vector<std::string> buffers_;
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
    buffers_[slot].clear();
    SliceParts parts(*this, buffers_[slot], part_bytes_);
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
      bool more = take_(buffers_[slot]);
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
    fill_(slice, parts);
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
    bool more = parts.part_ < parts.skip_ || take_(parts.text());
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
      fill_(slice, parts);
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
    buffers_[next].clear();
    parts.text_ = &buffers_[next];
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

// fill_slices_in_order, its parts cut at `part_bytes`.
template <class Fill, class Take, class Start>
SlicePosition fill_in_parts(SlicePosition from, std::size_t last, std::size_t workers,
                            std::size_t part_bytes, Fill& fill, Take& take, const Start& start) {
  if (from.slice >= last) {
    return {last, 0};
  }
  workers = std::min(workers, last - from.slice);
  Ring<Fill, Take> ring(from, last, workers, part_bytes, fill, take);
  for_each_slice(
      workers + 1, [&ring](std::size_t role) { ring.play(role); }, start);
  return ring.handed_over;
}

}  // namespace ordered_slices_detail

// Fills slices [from.slice, last) with fill(slice, parts) (SliceParts),
// each into an empty text, on `workers` threads that `start` starts
// (for_each_slice; 0: the calling thread alone), and hands each part to
// take(text) in order on the calling thread, from part `from.part` of the
// first slice (the parts before it were handed over by an earlier call).
// The handing over mostly waits (for a part, or in the kernel's copy of a
// write), so one worker per usable processor leaves no processor idle.
// A worker takes the next slice as soon as the ring has room for a part of
// it, so a worker slowed by a busy machine holds up only its own slice; the
// ring holds at most ring_slots(workers) parts (kRingBytes in all, each
// past kRingPart by less than what the fill writes between two calls of
// full()), which bounds the memory whatever the number and size of the
// slices.
//
// Every part is handed over exactly once or the call fails; it never waits
// for ever:
// - A slice that no worker has taken by the time it is due is filled by the
//   calling thread itself, so the call also ends, with the same result,
//   when some or all workers could not be started.
// - take returns false to stop: it has then seen its last part, the
//   workers finish the part they are filling and nothing more is handed
//   over. take may move the text away.
// - When fill (on any thread) or take throws (no memory), the others stop
//   at their next part and the first exception reaches the caller once
//   every thread has ended; what was handed over until then stays handed
//   over.
// Returns the first part not handed over: {last, 0} when take never
// refused.
template <class Fill, class Take, class Start = StartThread>
SlicePosition fill_slices_in_order(SlicePosition from, std::size_t last, std::size_t workers,
                                   Fill&& fill, Take&& take, const Start& start = Start{}) {
  return ordered_slices_detail::fill_in_parts(from, last, workers, kRingPart, fill, take, start);
}

// The same from the start of slice `first`; returns the first slice not
// handed over whole.
template <class Fill, class Take, class Start = StartThread>
std::size_t fill_slices_in_order(std::size_t first, std::size_t last, std::size_t workers,
                                 Fill&& fill, Take&& take, const Start& start = Start{}) {
  return ordered_slices_detail::fill_in_parts(SlicePosition{first, 0}, last, workers, kRingPart,
                                              fill, take, start)
      .slice;
}

}  // namespace tilv
