#pragma once

// The product's one place for the system calls whose form differs from one
// system to another, each wrapped once with its portable fallback beside it
// keeping the same guarantee (the map's "Modules"; the `portable` preset
// builds every fallback), and for the loops every read and write of a
// descriptor needs, and the steps of making a file durable and of giving a
// new file its owner that more than one source file takes.

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

namespace tilv {

// ---- Descriptors -------------------------------------------------------------

// An open descriptor, closed however its owner ends: the one owner of a
// descriptor anywhere in the product.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes it now: false where the close fails, which a caller that counts
  // a failed close as a failed write needs to know.
  bool close_now() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, again after a signal interrupted the write
// and on from where a short write stopped. False when a write fails or
// writes nothing; how much was written before is then unknown.
bool write_all(int fd, std::string_view bytes);

// Reads the `size` bytes of `fd` from `offset` into `into`, again after a
// signal interrupted the read and on from where a short read stopped; `got`
// tells how many there were before the end of the file. False on a read
// error (`got` then counts those read before it).
bool read_at(int fd, char* into, std::size_t offset, std::size_t size, std::size_t& got);

// ---- Durability ----------------------------------------------------------------

// Starts putting the `size` bytes of `fd` from `offset` on disk without
// waiting for them, so that the sync that closes the file has little more
// than the last of them to wait for. Does nothing where the system has no
// such request: the closing sync then does it all.
void start_write_back(int fd, std::size_t offset, std::size_t size);

// Puts the written data of `fd` on disk and waits for it, so that the fsync
// that follows has little more than the metadata left: only the data's
// write-back where the system offers it, else fdatasync.
bool flush_written_data(int fd);

// Makes sure the file `fd`, of `old_length` bytes, has room on disk to grow
// to `new_length`: the file system allocates it where it can, else zeros
// are written over the bytes past the old end, which it must find room for
// as it takes them. False when there is no room (a full disk, a file-size
// limit) or a write fails; the file may then have grown, with zeros.
bool reserve_room(int fd, std::size_t old_length, std::size_t new_length);

// Opens the directory at `path` read-only and close-on-exec for fsync or
// flock. Returns -1 (errno set) when it cannot be opened or is not a
// directory; never blocks, even when `path` names a FIFO.
int open_directory(const char* path);

// Makes the entries of the directory at `path` durable (a file created or
// renamed in it). A directory that cannot be opened or synced is left as
// it is: its entries are already changed, only perhaps not yet on disk.
void sync_directory(const char* path);

// ---- Files -----------------------------------------------------------------------

enum class OwnerAndMode {
  given,
  owner_refused,  // this process may not give the file that owner (EPERM)
  failed,
};

// Gives the open file `fd` the owner, group and mode (set-id and sticky bits
// included) of the file `model` describes. The owner goes first: changing it
// may clear the set-id bits.
OwnerAndMode give_owner_and_mode(int fd, const struct stat& model);

// ---- Memory and processors -------------------------------------------------------

// Asks for large pages for the `size` bytes at `area`, for a large array
// about to be filled: fresh memory faulted in a small page at a time costs
// as much as reading the file. Does nothing where the system has no such
// request.
void prefer_huge_pages(void* area, std::size_t size);

// Has the C library give every block of kLargeBlock bytes or more back to
// the system as soon as it is freed. By default it does so only until the
// first such block is freed, then keeps every block up to that size for a
// reuse that a run, whose passes each take their own sizes once, never
// makes: at a million branches the document's 4 MiB buffer alone, freed
// before the printout, raised it so far that a search and a move held
// 1.1-1.9 MB more at their peaks (1.51 and 1.49 times the file, against
// 1.48 and 1.46-1.48 with this). Does nothing where the library has no such
// setting.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
void give_large_blocks_back();

// Memory held back for later use: `size` bytes of the address space and
// of the data the process may have, mapped but never touched (so no page
// is behind them), so that under a limit on either (ulimit -v, ulimit -d)
// or a system that promises no more memory than it has, that much can be
// had again once it is let go, whatever was taken meanwhile. Let go when
// the object goes, or by `release`.
class HeldMemory {
 public:
  HeldMemory() = default;
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;
  ~HeldMemory() { release(); }

  // Holds `size` bytes (letting go of any held before); false, with nothing
  // held, where they cannot be had.
  bool hold(std::size_t size) noexcept;
  void release() noexcept;

 private:
  void* area_ = nullptr;
  std::size_t size_ = 0;
};

// True when the address space of the process is limited (ulimit -v).
bool address_space_limited();

// True when an allocation of a few megabytes may fail rather than be
// promised: the address space or the data of the process is limited
// (ulimit -v, ulimit -d), or the system promises no more memory than it
// has (strict overcommit). Elsewhere memory that runs out ends a process
// by a kill, never by a failed allocation of that size.
bool memory_limited();

// The processors this process may run on: those of its affinity mask (so a
// run pinned by taskset to two starts no fifteen threads) where the system
// tells it, else the machine's count; at least 1. A processor-time quota of
// the control groups is not read: on the benchmark's rows, which run under
// none, reading it gained nothing (0.96 to 1.02 of the time, a million
// branches on 15 cores and on two).
std::size_t processors_in_affinity();

// The processor the calling thread runs on now; -1 where the system does
// not say.
int processor_now();

// Moves the calling thread to the processor `step` places after `caller` in
// its affinity mask (counted round), then lets it run anywhere in the mask
// again; nothing where the system cannot say or move, or where the mask
// holds more than kMostProcessorsMoved. A new thread starts on the processor
// of the thread that started it, and the scheduler here left two busy
// threads of a run pinned to two processors sharing one for tens of
// milliseconds while the other stood idle. With each worker of a pass moved
// past its starter, a text edit at a million branches pinned to two
// processors took 0.81 of the time and a collapse 0.86 (medians of 21 and 15
// pairs), for the same processor time.
void move_past(int caller, std::size_t step);

// On 15 processors moving gained nothing on a quiet machine (0.99) and lost
// on a busy one, where a worker moved onto a busy processor waited there
// instead of starting on an idle one (a delete 1.30 of the time, a search
// 1.26, 15 pairs each).
inline constexpr std::size_t kMostProcessorsMoved = 2;

}  // namespace tilv
