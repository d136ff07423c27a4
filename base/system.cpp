#include "base/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>

#if defined(TILV_HAVE_SCHED_GETAFFINITY) || defined(TILV_HAVE_SCHED_GETCPU)
#include <sched.h>
#endif
#if defined(TILV_HAVE_M_MMAP_THRESHOLD)
#include <malloc.h>
#endif

namespace tilv {

namespace {

// Runs `step(done)`, which moves bytes from `done` on and returns how many
// it moved, until `size` are done, again where a signal interrupted it. Stops
// early when a step moves nothing (the end of a file) or fails (`failed`).
struct Moved {
  std::size_t bytes = 0;
  bool failed = false;
};

template <class Step>
Moved move_bytes(std::size_t size, const Step& step) {
  Moved moved;
  while (moved.bytes < size) {
    ssize_t done = step(moved.bytes);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      moved.failed = done < 0;
      break;
    }
    moved.bytes += static_cast<std::size_t>(done);
  }
  return moved;
}

// Writes zeros over [from, to) of `fd`, which a file system must find room
// for as it takes them.
bool write_zeros(int fd, std::size_t from, std::size_t to) {
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  static const std::array<char, kBlock> zeros{};
  Moved written = move_bytes(to - from, [fd, from, to](std::size_t done) {
    std::size_t at = from + done;
    return pwrite(fd, zeros.data(), std::min(kBlock, to - at), static_cast<off_t>(at));
  });
  return written.bytes == to - from;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  Moved written = move_bytes(bytes.size(), [fd, bytes](std::size_t done) {
    return write(fd, bytes.data() + done, bytes.size() - done);
  });
  return written.bytes == bytes.size();
}

bool read_at(int fd, char* into, std::size_t offset, std::size_t size, std::size_t& got) {
  Moved read = move_bytes(size, [fd, into, offset, size](std::size_t done) {
    return pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
  });
  got = read.bytes;
  return !read.failed;
}

void start_write_back(int fd, std::size_t offset, std::size_t size) {
#if defined(TILV_HAVE_SYNC_FILE_RANGE)
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(size);
#endif
}

bool flush_written_data(int fd) {
#if defined(TILV_HAVE_SYNC_FILE_RANGE)
  return sync_file_range(
             fd, 0, 0,
             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
#else
  return fdatasync(fd) == 0;
#endif
}

bool reserve_room(int fd, std::size_t old_length, std::size_t new_length) {
  if (new_length <= old_length) {
    return true;
  }
#if defined(TILV_HAVE_POSIX_FALLOCATE)
  int failure = posix_fallocate(fd, static_cast<off_t>(old_length),
                                static_cast<off_t>(new_length - old_length));
  if (failure == 0) {
    return true;
  }
  // A file system that cannot allocate ahead still takes the zeros.
  if (failure != EINVAL && failure != EOPNOTSUPP) {
    return false;
  }
#endif
  return write_zeros(fd, old_length, new_length);
}

void Descriptor::reset(int fd) noexcept {
  if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = fd;
}

bool Descriptor::close_now() noexcept {
  int fd = release();
  return fd < 0 || close(fd) == 0;
}

int open_directory(const char* path) {
#if defined(TILV_HAVE_O_DIRECTORY)
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
  // Without O_DIRECTORY a FIFO would be opened, and would block until a
  // writer came: open without blocking, then make sure of the kind.
  Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) {
    return -1;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fd.reset();
    errno = ENOTDIR;
    return -1;
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) {
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd.release();
#endif
}

void sync_directory(const char* path) {
  Descriptor fd(open_directory(path));
  if (fd.is_open()) {
    fsync(fd.get());
  }
}

OwnerAndMode give_owner_and_mode(int fd, const struct stat& model) {
  struct stat fresh;
  if (fstat(fd, &fresh) != 0) {
    return OwnerAndMode::failed;
  }
  if ((fresh.st_uid != model.st_uid || fresh.st_gid != model.st_gid) &&
      fchown(fd, model.st_uid, model.st_gid) != 0) {
    return errno == EPERM ? OwnerAndMode::owner_refused : OwnerAndMode::failed;
  }
  return fchmod(fd, model.st_mode & 07777) == 0 ? OwnerAndMode::given : OwnerAndMode::failed;
}

bool HeldMemory::hold(std::size_t size) noexcept {
  release();
  if (size == 0) {
    return true;
  }
  // Writable, so that a limit on the data counts it too; never written, so
  // it costs no memory.
  void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    return false;
  }
  area_ = area;
  size_ = size;
  return true;
}

void HeldMemory::release() noexcept {
  if (area_ != nullptr) {
    munmap(area_, size_);
    area_ = nullptr;
    size_ = 0;
  }
}

namespace {

bool limited(int resource) {
  struct rlimit limit;
  return getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

// Where the system does not say how it promises memory, it is taken to
// promise no more than it has.
bool overcommit_strict() {
  Descriptor fd(open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC));
  char mode = '2';
  return !fd.is_open() || read(fd.get(), &mode, 1) != 1 || mode == '2';
}

}  // namespace

bool address_space_limited() { return limited(RLIMIT_AS); }

bool memory_limited() { return limited(RLIMIT_AS) || limited(RLIMIT_DATA) || overcommit_strict(); }

// Faulting in fresh memory a small page at a time costs as much as reading
// the file; large pages cut that cost where the system offers them.
void prefer_huge_pages(void* area, std::size_t size) {
#if defined(TILV_HAVE_MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::size_t skip = (kHuge - reinterpret_cast<std::uintptr_t>(area) % kHuge) % kHuge;
  if (size > skip && ((size - skip) & ~(kHuge - 1)) > 0) {
    madvise(static_cast<char*>(area) + skip, (size - skip) & ~(kHuge - 1), MADV_HUGEPAGE);
  }
#else
  (void)area;
  (void)size;
#endif
}

void give_large_blocks_back() {
#if defined(TILV_HAVE_M_MMAP_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  // Fixing that size fixes the free room a heap keeps at its end before it
  // is given back at its default too, a few pages: a view's printing
  // threads, which free and take a window's room for every window, then gave
  // it back and faulted it in again each time (500 more calls, a view 1.04
  // times as long pinned to two cores). Twice the size, as the library's
  // own rule has it.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargeBlock));
#endif
}

std::size_t processors_in_affinity() {
#if defined(TILV_HAVE_SCHED_GETAFFINITY)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
#endif
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

int processor_now() {
#if defined(TILV_HAVE_SCHED_GETCPU)
  return sched_getcpu();
#else
  return -1;
#endif
}

void move_past([[maybe_unused]] int caller, [[maybe_unused]] std::size_t step) {
#if defined(TILV_HAVE_SCHED_GETCPU) && defined(TILV_HAVE_SCHED_GETAFFINITY)
  cpu_set_t mask;
  if (caller < 0 || caller >= CPU_SETSIZE || sched_getaffinity(0, sizeof(mask), &mask) != 0 ||
      !CPU_ISSET(caller, &mask)) {
    return;
  }
  auto count = static_cast<std::size_t>(CPU_COUNT(&mask));
  int target = caller;
  for (std::size_t left = count > kMostProcessorsMoved ? 0 : step % count; left > 0;) {
    target = (target + 1) % CPU_SETSIZE;
    left -= CPU_ISSET(target, &mask) ? 1 : 0;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(target, &one);
  if (target != caller && sched_setaffinity(0, sizeof(one), &one) == 0) {
    sched_setaffinity(0, sizeof(mask), &mask);
  }
#endif
}

}  // namespace tilv
