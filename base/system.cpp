#include "base/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tilv {

int open_directory(const char* path) {
#if defined(TILV_HAVE_O_DIRECTORY)
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
  // Without O_DIRECTORY a FIFO would be opened, and would block until a
  // writer came: open without blocking, then make sure of the kind.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    close(fd);
    errno = ENOTDIR;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
#endif
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

void sync_directory(const char* path) {
  int fd = open_directory(path);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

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

}  // namespace tilv
