#include "store/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "store/paths.h"

namespace tilv {

namespace {

// Opens the kept file for writing without following a link at its name and
// without waiting on a FIFO; `created` tells whether this call made it. A
// fresh file starts private (0600) until it is given the tree's mode, so the
// old bytes are never readable by more users than the tree's.
int open_kept_file(const std::string& name, bool& created) {
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = open(name.c_str(), kFlags);
  }
  return fd;
}

// True when the open kept file may take the old bytes: a regular file of one
// name that is not the tree file, given the tree file's owner and mode.
// Everything that can refuse comes before the first byte of an older kept
// file is lost.
bool prepare_kept_file(int fd, const struct stat& tree) {
  struct stat kept;
  if (fstat(fd, &kept) != 0 || !S_ISREG(kept.st_mode) || kept.st_nlink != 1 ||
      (kept.st_dev == tree.st_dev && kept.st_ino == tree.st_ino)) {
    return false;
  }
  // Ownership first: changing it may clear the set-id bits.
  if ((kept.st_uid != tree.st_uid || kept.st_gid != tree.st_gid) &&
      fchown(fd, tree.st_uid, tree.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, tree.st_mode & 07777) == 0 && ftruncate(fd, 0) == 0;
}

}  // namespace

std::string kept_file_name(const std::string& path) { return path + "~"; }

bool keep_previous_file(const std::string& path, std::string_view bytes, std::string& error) {
  std::string name = kept_file_name(path);
  struct stat tree;
  bool created = false;
  int fd = stat(path.c_str(), &tree) == 0 ? open_kept_file(name, created) : -1;
  bool kept = fd >= 0 && prepare_kept_file(fd, tree) && write_all(fd, bytes) && fsync(fd) == 0;
  if (fd >= 0) {
    kept = close(fd) == 0 && kept;
  }
  if (kept && created) {
    // The new name must outlive a crash as surely as the save that follows.
    sync_directory(directory_of(name).c_str());
  }
  if (!kept) {
    if (created) {
      unlink(name.c_str());
    }
    error = "não foi possível gravar: " + path;
  }
  return kept;
}

}  // namespace tilv
