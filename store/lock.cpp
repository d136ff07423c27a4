#include "store/lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/fail.h"
#include "base/system.h"
#include "store/kept_file.h"
#include "store/paths.h"

namespace tilv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLockWait = std::chrono::seconds(kLockWaitSeconds);

// Removes what saves that never finished (a kill -9, a power cut, an ending
// signal while the kept previous file was written aside) left in the
// directory open as `directory`: regular files of exactly the new file's
// name form for one of `file_names`, and nothing else. Safe only under the
// lock, which every run on the tree holds while its new files, the tree
// file's and the kept file's, stand.
void remove_save_leftovers(int directory, const std::vector<std::string>& file_names) {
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
    auto left_by_a_save = [entry](const std::string& name) {
      return is_temp_file_name_of(entry->d_name, name);
    };
    if (std::any_of(file_names.begin(), file_names.end(), left_by_a_save) &&
        fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      unlinkat(directory, entry->d_name, 0);
    }
  }
  closedir(entries);
}

// The leftovers of the tree file's new files lie beside the file a link at
// `path` leads to, `target`; those of the kept previous file's beside
// `path` itself, which may be another directory.
void remove_leftovers_of(const std::string& path, const std::string& target, int target_directory) {
  std::string kept = std::string(file_name_of(kept_file_name(path)));
  std::string target_name = std::string(file_name_of(target));
  if (directory_of(path) == directory_of(target)) {
    if (target_directory >= 0) {
      remove_save_leftovers(target_directory, {target_name, kept});
    }
    return;
  }
  if (target_directory >= 0) {
    remove_save_leftovers(target_directory, {target_name});
  }
  int kept_directory = open_directory(directory_of(path).c_str());
  if (kept_directory >= 0) {
    remove_save_leftovers(kept_directory, {kept});
    close(kept_directory);
  }
}

enum class Wait { taken, busy, unsupported };

// Polls rather than blocks so that the wait ends at `deadline`.
Wait flock_until(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return Wait::taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Wait::unsupported;
    }
    if (Clock::now() >= deadline) {
      return Wait::busy;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

enum class FileHold {
  locked,      // the file that `target` names, locked
  missing,     // no file there
  unreadable,  // there, but not a regular file this run may open
  busy,        // another run held it until the deadline
  unlockable,  // the file system takes no lock
};

bool names_inode(const std::string& target, int fd) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && stat(target.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A save renames a new file in place of the one its run locked, and lets
// that lock go only afterwards; a run that waited on the old file then finds
// the path naming another one, and locks that instead.
FileHold lock_named_file(const std::string& target, Clock::time_point deadline, int& fd) {
  for (;;) {
    struct stat named;
    if (stat(target.c_str(), &named) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? FileHold::missing : FileHold::unreadable;
    }
    // Only a regular file is opened: opening a device may do something.
    fd = S_ISREG(named.st_mode) ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
      return errno == ENOENT ? FileHold::missing : FileHold::unreadable;
    }
    Wait wait = flock_until(fd, deadline);
    if (wait == Wait::taken && names_inode(target, fd)) {
      return FileHold::locked;
    }
    close(fd);
    fd = -1;
    if (wait != Wait::taken) {
      return wait == Wait::busy ? FileHold::busy : FileHold::unlockable;
    }
    if (Clock::now() >= deadline) {
      return FileHold::busy;
    }
  }
}

// Takes the directory's lock where it can be opened; `lock.directory_fd`
// stays open for the listing even where the file system takes no lock.
bool lock_directory(const std::string& directory, Clock::time_point deadline, TreeLock& lock,
                    bool& locked, bool& missing) {
  lock.directory_fd = open_directory(directory.c_str());
  missing = lock.directory_fd < 0 && (errno == ENOENT || errno == ENOTDIR);
  locked = false;
  if (lock.directory_fd < 0) {
    return true;
  }
  Wait wait = flock_until(lock.directory_fd, deadline);
  locked = wait == Wait::taken;
  return wait != Wait::busy;
}

}  // namespace

// Two locks, because neither alone can be had by every run. The directory's
// covers a tree file that does not exist yet, but another user may not be
// allowed to open the directory; the file's can be taken by whoever may
// read the file, but only once the file exists. A run takes the directory's
// where it can, then the file's (always in that order, so two runs never
// wait on each other), and may save only when the file is locked or, for a
// missing file, the directory is. flock, unlike fcntl locks, stays held
// until its descriptor is closed and goes away with the process however it
// ends.
bool lock_tree(const std::string& path, TreeLock& lock, std::string& error) {
  unlock_tree(lock);
  const std::string busy = "árvore em uso por outro processo: " + path;
  const std::string target = final_target(path);
  auto deadline = Clock::now() + kLockWait;
  bool directory_locked = false;
  bool directory_missing = false;
  if (!lock_directory(directory_of(target), deadline, lock, directory_locked, directory_missing)) {
    unlock_tree(lock);
    return fail(error, busy);
  }
  FileHold file = lock_named_file(target, deadline, lock.file_fd);
  if (file == FileHold::busy) {
    unlock_tree(lock);
    return fail(error, busy);
  }
  // Without the file's lock a missing file needs the directory's; where the
  // directory itself is missing there is nothing to save into, and where
  // the file cannot be read the read reports it: the run then goes on
  // unheld, to end without a save.
  bool cannot_lock = file == FileHold::unlockable ||
                     (file == FileHold::missing && !directory_locked && !directory_missing);
  if (cannot_lock) {
    unlock_tree(lock);
    return fail(error, "não foi possível travar a árvore: " + path);
  }
  lock.held = file == FileHold::locked || (file == FileHold::missing && directory_locked);
  if (lock.held) {
    remove_leftovers_of(path, target, lock.directory_fd);
  }
  return true;
}

void unlock_tree(TreeLock& lock) {
  for (int* fd : {&lock.file_fd, &lock.directory_fd}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
  lock.held = false;
}

TreeLock::~TreeLock() { unlock_tree(*this); }

}  // namespace tilv
