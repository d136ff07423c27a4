#pragma once

// Splitting one piece of work over the processors this run may use. Work is
// cut into contiguous slices of an index range; each slice runs on a thread
// of its own (the first on the calling thread) and the call returns when all
// are done, so results land in order by slice. Small work runs on the calling
// thread alone: starting a thread costs tens of microseconds, which a tree of
// a few thousand branches would feel.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tilv {

// The stack of every thread the run starts. No pass recurses deeper than a
// sort does (a few dozen frames), so a worker needs little; and a small
// stack lets the C library keep the stacks of one pass's workers for the
// next (it keeps a few tens of MiB of them), where fifteen of the default
// 8 MiB would be unmapped after each pass and mapped and touched afresh for
// the next, which made starting them more than twice as slow.
inline constexpr std::size_t kThreadStack = std::size_t{1} << 20;

// A thread that runs a function on a stack of kThreadStack bytes and is
// joined when it goes away. Starting one throws std::system_error when the
// system has no thread to give, as std::thread does; a function that lets
// an exception out ends the process, as with std::thread.
class JoiningThread {
 public:
  template <class Function,
            std::enable_if_t<!std::is_same_v<std::decay_t<Function>, JoiningThread>, int> = 0>
  explicit JoiningThread(Function&& function) {
    using Work = std::decay_t<Function>;
    auto* work = new Work(std::forward<Function>(function));
    int error = start(&run<Work>, work);
    if (error != 0) {
      delete work;
      throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    joinable_ = true;
  }
  JoiningThread(JoiningThread&& other) noexcept
      : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}
  JoiningThread& operator=(JoiningThread&&) = delete;
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  ~JoiningThread() {
    if (joinable_) {
      pthread_join(thread_, nullptr);
    }
  }

 private:
  // Runs the work the thread was handed, and frees it.
  template <class Work>
  static void* run(void* work) noexcept {
    std::unique_ptr<Work> owned(static_cast<Work*>(work));
    (*owned)();
    return nullptr;
  }

  // Starts `thread_` on `entry(argument)` with a stack of kThreadStack
  // bytes; the error pthread_create reports, or 0.
  int start(void* (*entry)(void*), void* argument) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) {
      return error;
    }
    error = pthread_attr_setstacksize(&attributes, kThreadStack);
    if (error == 0) {
      error = pthread_create(&thread_, &attributes, entry, argument);
    }
    pthread_attr_destroy(&attributes);
    return error;
  }

  pthread_t thread_{};
  bool joinable_ = false;
};

// The processors of one run, counted by processors_in_affinity
// (base/system.h) the first time a pass of the run has work enough to
// share, and kept for every pass after: a run counts them once, and a run
// whose every pass fits in one slice never. `counted` 0 is not counted yet.
// Asked on the calling thread only.
struct ProcessorCount {
  std::size_t counted = 0;
};

// The count, counting it first where it is not counted yet.
std::size_t processors_of(ProcessorCount& count);

// How a piece of work is shared out: no slice for fewer than `per_slice`
// items, and at most `threads` threads at once (the calling thread among
// them); one thread is the calling thread alone. The passes cut their work
// into slice_count equal slices; the ordered slices (base/ordered_slices.h)
// into slices of `per_slice` items each, the last one shorter, filled by
// slice_count workers. Each sliced pass takes one, made by its module of
// its own measured slice size and the run's ProcessorCount, so that a test
// can cut a small tree into many slices, or keep a large one on one
// thread, by passing its own.
struct Slicing {
  std::size_t per_slice = 1;
  std::size_t threads = 1;
  // Above 0 for a slicing by the processors: slice_count then narrows
  // `threads` to the processors, keeping the work on the calling thread
  // below this many. They are asked for only once the work is large enough
  // to share: of `processors`, which every slicing of one run shares, or,
  // without one, counted for that call alone.
  std::size_t fewest_processors = 0;
  ProcessorCount* processors = nullptr;
};

// Slices of `per_slice` items on one thread per processor that `processors`
// counts (each call counting them itself where it is null), at most
// `most_threads`, or on the calling thread alone when fewer than
// `fewest_processors` are usable.
Slicing slicing_by_processors(std::size_t per_slice, ProcessorCount* processors,
                              std::size_t fewest_processors = 1,
                              std::size_t most_threads = SIZE_MAX);

// How many slices `slicing` cuts `items` into: as many as hold `per_slice`
// items each, never more than its threads (nor the processors, for a
// slicing by them); 1 when the work is too small to share.
std::size_t slice_count(const Slicing& slicing, std::size_t items);

// The half-open range [begin, end) of slice `slice` out of `slices` over
// `items`: slices differ in size by at most one item.
struct SliceRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
inline SliceRange slice_range(std::size_t items, std::size_t slices, std::size_t slice) {
  std::size_t base = items / slices;
  std::size_t extra = items % slices;
  std::size_t begin = slice * base + (slice < extra ? slice : extra);
  return {begin, begin + base + (slice < extra ? 1 : 0)};
}

// The work of for_each_slice as run_slices takes it, its type left behind
// so that the threads are started in base/fork_join.cpp and how they are
// started stays out of this header: `call(body, slice)` runs slice `slice`
// of the work that `body` points to.
struct SliceBody {
  void (*call)(void* body, std::size_t slice);
  void* body;
};

// for_each_slice past its types, where the threads are started
// (base/fork_join.cpp).
void run_slices(std::size_t slices, SliceBody body);

// Calls body(slice) for every slice in [0, slices), slice 0 on the calling
// thread, the others on threads of their own, and waits for all of them. A
// thread that cannot be started (no thread left, no memory) leaves its
// slice and every later one to the calling thread, so every slice still
// runs once. An exception that a slice throws (no memory for its results)
// is thrown again here once every slice has ended, the one of the lowest
// slice first, so that running out of memory on a worker is reported like
// it is on the calling thread.
template <class Body>
void for_each_slice(std::size_t slices, Body&& body) {
  using Held = std::remove_reference_t<Body>;
  run_slices(slices, {[](void* held, std::size_t slice) { (*static_cast<Held*>(held))(slice); },
                      const_cast<void*>(static_cast<const void*>(std::addressof(body)))});
}

}  // namespace tilv
