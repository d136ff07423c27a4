#pragma once

// Text built in slices on several threads and handed over in order, for
// output too large to build whole in memory (a document, a printout): the
// calling thread writes the finished slices while the workers build the next
// ones, in parts that lie in a bounded ring of buffers (the map's "The
// ordered ring"). Each buffer keeps its capacity from one part to the next,
// so the memory is cleared by the kernel once, not once a part.

#include <cstddef>
#include <memory>
#include <string>

namespace tilv {

// Below this many usable processors the ordered slices stay unused (the
// default slicing of the document and the printout). On two, the workers
// fill the next slices while the calling thread writes the last ones: an
// add at the first place of a million branches pinned to two processors
// took 0.91-0.96 times as long as with both built on the calling thread,
// for 1.02-1.12 times the processor time; on one there is nothing to gain.
inline constexpr std::size_t kSliceProcessors = 2;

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

// A fill and a take with their types left behind, so that the ring is
// built and its threads are started in base/ordered_slices.cpp, and how they
// are started stays out of this header.
struct ErasedFill {
  void (*call)(void* fill, std::size_t slice, SliceParts& parts);
  void* fill;
};
struct ErasedTake {
  bool (*call)(void* take, std::string& text);
  void* take;
};

template <class Fill>
ErasedFill erased_fill(Fill& fill) {
  return {[](void* held, std::size_t slice, SliceParts& parts) {
            (*static_cast<Fill*>(held))(slice, parts);
          },
          const_cast<void*>(static_cast<const void*>(std::addressof(fill)))};
}

template <class Take>
ErasedTake erased_take(Take& take) {
  return {[](void* held, std::string& text) -> bool { return (*static_cast<Take*>(held))(text); },
          const_cast<void*>(static_cast<const void*>(std::addressof(take)))};
}

// fill_slices_in_order past its types, its parts cut at kRingPart
// (base/ordered_slices.cpp).
SlicePosition fill_in_order(SlicePosition from, std::size_t last, std::size_t workers,
                            ErasedFill fill, ErasedTake take);

}  // namespace ordered_slices_detail

// Fills slices [from.slice, last) with fill(slice, parts) on `workers`
// threads (for_each_slice; 0: the calling thread alone) and hands each part
// to take(text) in order on the calling thread, from part `from.part` of
// the first slice. take may move the text away, and returns false to stop
// once it has seen its last part. Returns the first part not handed over:
// {last, 0} when take never refused. The handing over mostly waits (for a
// part, or in the kernel's copy of a write), so one worker per usable
// processor leaves no processor idle. The ring's bound, the slices the
// calling thread fills itself and how a fill or take that throws reaches
// the caller: the map's "The ordered ring"; every part is handed over
// exactly once or the call fails, and it never waits for ever.
template <class Fill, class Take>
SlicePosition fill_slices_in_order(SlicePosition from, std::size_t last, std::size_t workers,
                                   Fill&& fill, Take&& take) {
  return ordered_slices_detail::fill_in_order(from, last, workers,
                                              ordered_slices_detail::erased_fill(fill),
                                              ordered_slices_detail::erased_take(take));
}

}  // namespace tilv