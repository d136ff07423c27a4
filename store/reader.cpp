#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "store/escape.h"
#include "store/general_scanner.h"
#include "store/saved_layout_reader.h"
#include "store/tree_file.h"

namespace tilv {

void FileBytes::release_bytes() noexcept {
  if (data_ == nullptr) {
    return;
  }
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

void FileBytes::release() noexcept {
  release_bytes();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  stamp_ = {};
}

FileStamp stamp_of(int fd) {
  struct stat info;
  FileStamp stamp;
  if (fd < 0 || fstat(fd, &info) != 0) {
    return stamp;
  }
  stamp.present = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

void FileBytes::remember_file(int fd, const FileStamp& stamp) noexcept {
  if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = fd;
  stamp_ = stamp;
}

bool FileBytes::file_unchanged() const {
  return !stamp_.present || same_stamp(stamp_of(fd_), stamp_);
}

bool FileBytes::unchanged_at(const std::string& path) const {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return !stamp_.present && errno == ENOENT;
  }
  return stamp_.present && info.st_dev == stamp_.device && info.st_ino == stamp_.inode &&
         file_unchanged();
}

// Copied pages of a private mapping are not enough: cutting the file short
// unmaps them too (a private mapping reads past the end as the file does),
// so the bytes move to memory that no file backs, at the same addresses, so
// that every text that borrows them stays valid.
bool FileBytes::make_private() {
  if (!mapped_ || private_ || data_ == nullptr) {
    return true;
  }
  void* copy = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    return false;
  }
  std::memcpy(copy, data_, size_);
#if defined(TILV_HAVE_MREMAP_FIXED)
  // The copy's pages take the mapping's place without a second copy.
  if (mremap(copy, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, data_) == MAP_FAILED) {
    munmap(copy, size_);
    return false;
  }
#else
  void* fixed =
      mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (fixed == MAP_FAILED) {
    munmap(copy, size_);
    return false;
  }
  std::memcpy(data_, copy, size_);
  munmap(copy, size_);
#endif
  mprotect(data_, size_, PROT_READ);
  private_ = true;
  return true;
}

namespace {

// The page size for the SIGBUS handler, which may not ask the system for it.
std::atomic<std::size_t> guarded_page_size{0};

// A file mapping's access past the end of its file raises SIGBUS with
// BUS_ADRERR. Putting a private zero page over the faulting page lets the
// access run again and read zeros; the stamp comparison then reports the
// change. Anything else restores the default action and ends the process
// by the same signal, as it would have ended without this handler.
void zero_page_past_the_end(int, siginfo_t* info, void*) {
  int saved_errno = errno;
  std::size_t page = guarded_page_size.load(std::memory_order_relaxed);
  if (info->si_code == BUS_ADRERR && page != 0) {
    char* fault = static_cast<char*>(info->si_addr);
    char* at = fault - (reinterpret_cast<std::uintptr_t>(fault) & (page - 1));
    void* zeros =
        mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      errno = saved_errno;
      return;
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  // A signal sent rather than raised by a fault would not come again: send
  // it once more, to be taken when the handler returns.
  raise(SIGBUS);
  errno = saved_errno;
}

bool install_mapping_guard() {
  guarded_page_size.store(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  struct sigaction action {};
  action.sa_sigaction = zero_page_past_the_end;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

void guard_file_mappings() {
  static const bool installed = install_mapping_guard();
  static_cast<void>(installed);
}

namespace {

enum class ReadOutcome {
  read,     // the file's bytes are in `bytes`
  nothing,  // missing, not a regular file, or empty: no tree
  failed,   // there, but it may not be opened or its bytes not all read
};

// Only a name that is not there starts an empty tree. A file that is there
// but refuses the open must not: the save would put an empty tree in its
// place. Where a directory on the way may not be searched, whether the file
// is there cannot be known, and the save cannot reach it either, so it is
// left to the save to report.
ReadOutcome outcome_of_failed_open(const std::string& path, int open_error) {
  if (open_error == ENOENT || open_error == ENOTDIR || open_error == ENAMETOOLONG) {
    return ReadOutcome::nothing;
  }
  struct stat info;
  bool unreachable = (open_error == EACCES || open_error == EPERM) &&
                     stat(path.c_str(), &info) != 0 && errno == EACCES;
  return unreachable ? ReadOutcome::nothing : ReadOutcome::failed;
}

// Populating the mapping in the call costs one pass over the page tables on
// the calling thread (5 ms for 63 MB), before any reading starts. A file
// the reader cuts into slices is faulted in instead by the threads that
// read it, by the system's few dozen pages a fault; a file read on one
// thread is populated in one call rather than fault by fault.
bool map_file(int fd, std::size_t size, [[maybe_unused]] const Slicing& slicing, FileBytes& bytes) {
  guard_file_mappings();
  int flags = MAP_PRIVATE;
#if defined(TILV_HAVE_MAP_POPULATE)
  if (slice_count(slicing, size) <= 1) {
    flags |= MAP_POPULATE;
  }
#endif
  void* area = mmap(nullptr, size, PROT_READ, flags, fd, 0);
  if (area == MAP_FAILED) {
    return false;
  }
  bytes.adopt(static_cast<char*>(area), size, true);
  return true;
}

// Reads up to `size` bytes; a file that shrank since fstat keeps what is
// there.
bool read_into_buffer(int fd, std::size_t size, FileBytes& bytes) {
  char* buffer = new (std::nothrow) char[size];
  if (buffer == nullptr) {
    return false;
  }
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      delete[] buffer;
      return false;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.adopt(buffer, got, false);
  return true;
}

// Reads the whole regular file at `path`. A pipe that would block, a
// directory or a device is nothing to read, like a missing file.
ReadOutcome read_whole_file(const std::string& path, const Slicing& slicing, FileBytes& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return outcome_of_failed_open(path, errno);
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadOutcome::nothing;
  }
  // The file stays open with its bytes, so that a save can tell whether it
  // changed since (an empty file too: it is a file the save would replace).
  bytes.remember_file(fd, stamp_of(fd));
  std::size_t size = static_cast<std::size_t>(info.st_size);
  if (size == 0) {
    return ReadOutcome::nothing;
  }
  bool ok =
      (size >= kMapFrom && map_file(fd, size, slicing, bytes)) || read_into_buffer(fd, size, bytes);
  return ok ? ReadOutcome::read : ReadOutcome::failed;
}

bool read_in_saved_layout(std::string_view text, const Slicing& slicing, LoadedTree& tree) {
  SavedLayoutRead read;
  if (!read_saved_layout(text, slicing, read)) {
    return false;
  }
  tree.nodes = std::move(read.nodes);
  tree.collapsed = std::move(read.collapsed);
  tree.bytes.texts().take(read.decoded);
  tree.saved_layout = read.marca == marca();
  if (tree.saved_layout) {
    tree.in_id_order = read.in_id_order;
    tree.branch_lines_begin = read.lines_begin;
    tree.branch_lines_end = read.lines_end;
    tree.name_in_file = std::move(read.name);
    tree.collapsed_as_read = tree.collapsed;
  }
  return true;
}

}  // namespace

LoadedTree load_tree_file(const std::string& path, const Slicing& slicing) {
  LoadedTree tree;
  ReadOutcome outcome = read_whole_file(path, slicing, tree.bytes);
  if (outcome != ReadOutcome::read) {
    tree.read_failed = outcome == ReadOutcome::failed;
    return tree;
  }
  std::string_view text = tree.bytes.view();
  if (read_in_saved_layout(text, slicing, tree)) {
    tree.found_galhos_key = tree.found_recolhidos_key = true;
    tree.found_branch = !tree.nodes.empty();
    return tree;
  }
  ScanNotes notes;
  scan_tree_text(text, tree.bytes.texts(), tree.nodes, tree.collapsed, notes);
  tree.found_branch = !tree.nodes.empty();
  tree.found_galhos_key = notes.galhos_key;
  tree.found_recolhidos_key = notes.recolhidos_key;
  tree.blank = notes.blank;
  tree.skipped_objects = notes.skipped_objects;
  tree.first_skipped_line = notes.first_skipped_line;
  return tree;
}

}  // namespace tilv
