// A stand-in for a disk that cannot make data durable, loaded into a run of
// the binary with LD_PRELOAD: fsync, fdatasync and sync_file_range fail with
// EIO, as on a disk that lost a write. Set by the environment:
//   TILV_FAIL_SYNC       the calls that fail, separated by commas (by
//                        default all three; "none" names none of them);
//   TILV_FAIL_SYNC_ON    "files" or "directories": only calls on those fail
//                        (by default calls on both);
//   TILV_FAIL_SYNC_NAMED only calls on a file or directory whose path (as
//                        the system names the open descriptor) holds this
//                        text fail, such as "t.json~." for the new file of
//                        the kept previous file;
//   TILV_FAIL_SYNC_WHEN  fail only the n-th call that would fail, counting
//                        from 1 (by default every one);
//   TILV_FAIL_RENAME_TO  a rename whose new name, as given, ends with this
//                        text fails with EIO, as on a disk that lost the
//                        write of the directory ("t.json" for the tree
//                        file's own rename, not the kept file's);
//   TILV_SYNC_LOG        a file to which each sync call and each rename is
//                        appended as one line: the call and the path of its
//                        descriptor ("fsync /tmp/d"), or "rename" and its two
//                        names as given; so that a test sees which syncs a
//                        run made, and in what order with its renames,
//                        where it may not trace the run;
//   TILV_FAIL_LINK       any value: every link fails with EMLINK, as where
//                        the file has all the names it may have (or the
//                        file system none, or the system protects another
//                        user's file);
//   TILV_KILL_AT         n: the run kills itself (SIGKILL) on entering the
//                        n-th of the calls that change or sync files: open,
//                        write, pwrite, ftruncate, posix_fallocate, fchmod,
//                        fchown, fsync, fdatasync, sync_file_range, close,
//                        link, rename, renameat,
//                        unlink and unlinkat, counted from 1, as a kill -9
//                        or a power cut between two of them would leave it;
//   TILV_CAP_MEMORY_AT   a run's address space is capped (RLIMIT_AS) at what
//                        it holds then, on its first rename whose new name
//                        ends with this text or fsync of a file whose path
//                        does ("/t.json": the commit of an edit, or the
//                        sync that keeps a viewed file), so that whatever it
//                        maps afterwards must come from what it lets go; the
//                        run starts under a limit that binds nothing (a
//                        tebibyte), as under a ulimit -v that the user set;
//   TILV_STEP_LOG        a file to which each of those calls is appended as
//                        one line, the call's name ("open", "rename", ...),
//                        so that a test knows how many there are.
// The calls that do not fail go straight to the kernel (or, for a rename,
// to the C library).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::atomic<long> calls_that_would_fail{0};
std::atomic<long> steps_taken{0};

bool named_in(const char* list, std::string_view call) {
  if (list == nullptr || *list == '\0') {
    return true;
  }
  std::string_view rest(list);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == call) {
      return true;
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

bool on_chosen_kind(int fd) {
  const char* on = std::getenv("TILV_FAIL_SYNC_ON");
  if (on == nullptr || *on == '\0') {
    return true;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    return false;
  }
  return std::strcmp(on, "directories") == 0 ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// The path the system gives the open descriptor; empty where it gives none.
std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t size = readlink(link, target, sizeof target);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

bool of_chosen_name(int fd) {
  const char* named = std::getenv("TILV_FAIL_SYNC_NAMED");
  return named == nullptr || *named == '\0' || path_of(fd).find(named) != std::string::npos;
}

// Straight to the kernel: these calls are the stand-in's own, not the run's.
void append_line(const char* log, std::string line) {
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd < 0) {
    return;
  }
  line += '\n';
  // One write of the whole line: lines of two threads never mix.
  syscall(SYS_write, fd, line.data(), line.size());
  syscall(SYS_close, fd);
}

// One call of the run that changes or syncs files: written down, and the
// run killed where the test asked.
void step(const char* call) {
  long nth = steps_taken.fetch_add(1) + 1;
  const char* log = std::getenv("TILV_STEP_LOG");
  if (log != nullptr && *log != '\0') {
    append_line(log, call);
  }
  const char* kill_at = std::getenv("TILV_KILL_AT");
  if (kill_at != nullptr && *kill_at != '\0' && std::atol(kill_at) == nth) {
    raise(SIGKILL);
  }
}

void log_line(std::string line) {
  const char* log = std::getenv("TILV_SYNC_LOG");
  if (log == nullptr || *log == '\0') {
    return;
  }
  append_line(log, std::move(line));
}

bool ends_with(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

// Caps the address space at what the process holds now, where `name` is
// the one TILV_CAP_MEMORY_AT names.
void cap_memory_at(std::string_view name) {
  static std::atomic<bool> capped{false};
  const char* at = std::getenv("TILV_CAP_MEMORY_AT");
  if (at == nullptr || *at == '\0' || !ends_with(name, at) || capped.exchange(true)) {
    return;
  }
  char statm[128] = {};
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/statm", O_RDONLY));
  if (fd < 0) {
    return;
  }
  syscall(SYS_read, fd, statm, sizeof statm - 1);
  syscall(SYS_close, fd);
  struct rlimit cap;
  cap.rlim_cur = std::strtoull(statm, nullptr, 10) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  cap.rlim_max = RLIM_INFINITY;
  struct rlimit now;
  if (getrlimit(RLIMIT_AS, &now) == 0) {
    cap.rlim_max = now.rlim_max;
  }
  setrlimit(RLIMIT_AS, &cap);
}

bool fails(std::string_view call, int fd) {
  log_line(std::string(call) + " " + path_of(fd));
  if (!named_in(std::getenv("TILV_FAIL_SYNC"), call) || !on_chosen_kind(fd) ||
      !of_chosen_name(fd)) {
    return false;
  }
  long nth = calls_that_would_fail.fetch_add(1) + 1;
  const char* when = std::getenv("TILV_FAIL_SYNC_WHEN");
  return when == nullptr || *when == '\0' || std::atol(when) == nth;
}

int failed() {
  errno = EIO;
  return -1;
}

bool rename_fails(const char* to) {
  const char* end = std::getenv("TILV_FAIL_RENAME_TO");
  if (end == nullptr || *end == '\0') {
    return false;
  }
  std::string_view name(to);
  std::string_view tail(end);
  return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

// The run starts limited, as it would under the user's ulimit -v, for the
// cap that comes later.
[[gnu::constructor]] void limit_memory_for_the_cap() {
  const char* at = std::getenv("TILV_CAP_MEMORY_AT");
  struct rlimit limit;
  if (at != nullptr && *at != '\0' && getrlimit(RLIMIT_AS, &limit) == 0 &&
      limit.rlim_cur == RLIM_INFINITY) {
    limit.rlim_cur = rlim_t{1} << 40;
    setrlimit(RLIMIT_AS, &limit);
  }
}

}  // namespace

extern "C" {

int fsync(int fd) {
  step("fsync");
  cap_memory_at(path_of(fd));
  return fails("fsync", fd) ? failed() : static_cast<int>(syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
  step("fdatasync");
  return fails("fdatasync", fd) ? failed() : static_cast<int>(syscall(SYS_fdatasync, fd));
}

#if defined(SYS_sync_file_range)
int sync_file_range(int fd, off_t offset, off_t bytes, unsigned int flags) {
  step("sync_file_range");
  return fails("sync_file_range", fd)
             ? failed()
             : static_cast<int>(syscall(SYS_sync_file_range, fd, offset, bytes, flags));
}
#endif

int rename(const char* from, const char* to) {
  step("rename");
  cap_memory_at(to);
  log_line(std::string("rename ") + from + " " + to);
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return rename_fails(to) ? failed() : next(from, to);
}

// The same line for a rename relative to directories: the names as given.
int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  step("renameat");
  log_line(std::string("rename ") + from + " " + to);
  using Renameat = int (*)(int, const char*, int, const char*);
  static const auto next = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
  return rename_fails(to) ? failed() : next(from_directory, from, to_directory, to);
}

int link(const char* existing, const char* name) {
  step("link");
  log_line(std::string("link ") + existing + " " + name);
  if (std::getenv("TILV_FAIL_LINK") != nullptr) {
    errno = EMLINK;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, existing, AT_FDCWD, name, 0));
}

// The other calls that change files only count as steps; the mode of an
// open that creates is its third argument.
int open(const char* path, int flags, ...) {
  step("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int close(int fd) {
  step("close");
  return static_cast<int>(syscall(SYS_close, fd));
}

ssize_t write(int fd, const void* bytes, size_t size) {
  step("write");
  return syscall(SYS_write, fd, bytes, size);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  step("pwrite");
  return syscall(SYS_pwrite64, fd, bytes, size, offset);
}

int ftruncate(int fd, off_t length) {
  step("ftruncate");
  return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  step("posix_fallocate");
  using Fallocate = int (*)(int, off_t, off_t);
  static const auto next = reinterpret_cast<Fallocate>(dlsym(RTLD_NEXT, "posix_fallocate"));
  return next(fd, offset, length);
}

int fchmod(int fd, mode_t mode) {
  step("fchmod");
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
  step("fchown");
  return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}

int unlink(const char* path) {
  step("unlink");
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int unlinkat(int directory, const char* path, int flags) {
  step("unlinkat");
  return static_cast<int>(syscall(SYS_unlinkat, directory, path, flags));
}

}  // extern "C"
