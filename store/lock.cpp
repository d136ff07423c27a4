#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "store/paths.h"
#include "store/tree_file.h"

namespace tilv {

namespace {

constexpr auto kLockWait = std::chrono::seconds(10);

// Removes what saves of `file_name` that never finished (a kill -9, a power
// cut) left in the directory open as `directory`: regular files of exactly
// the new file's name form for that file name and nothing else. Safe only
// under the lock, which every save in that directory holds.
void remove_save_leftovers(int directory, std::string_view file_name) {
  int listing = dup(directory);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) {
      close(listing);
    }
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    struct stat info;
    if (is_temp_file_name_of(entry->d_name, file_name) &&
        fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      unlinkat(directory, entry->d_name, 0);
    }
  }
  closedir(entries);
}

}  // namespace

// The lock is taken on the directory that holds the tree file rather than on
// the file: a save puts a new file in place of the old one, and a run waiting
// on the old file's lock would then read a file that is no longer the tree.
// flock, unlike fcntl locks, stays held until this descriptor is closed and
// goes away with the process however it ends. A directory that cannot be
// opened (missing, not readable) gives no lock; the run goes on, and a
// missing directory is then reported by the save.
bool lock_tree(const std::string& path, TreeLock& lock, std::string& error) {
  unlock_tree(lock);
  std::string target = final_target(path);
  int fd = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.fd = fd;
      remove_save_leftovers(fd, file_name_of(target));
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);  // a file system without locks: go on as without a lock
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      error = "árvore em uso por outro processo: " + path;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void unlock_tree(TreeLock& lock) {
  if (lock.fd >= 0) {
    close(lock.fd);
    lock.fd = -1;
  }
}

TreeLock::~TreeLock() { unlock_tree(*this); }

}  // namespace tilv
