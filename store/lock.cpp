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

// The regular files in the directory open as `directory` whose names
// `wanted` picks.
template <class Wanted>
std::vector<std::string> regular_files_named(int directory, Wanted wanted) {
  std::vector<std::string> names;
  Descriptor listing(dup(directory));
  DIR* entries = listing.is_open() ? fdopendir(listing.get()) : nullptr;
  if (entries == nullptr) {
    return names;
  }
  listing.release();  // the listing's now, closed with it
  // The copy shares its place in the listing with `directory`, which an
  // earlier listing left at the end.
  rewinddir(entries);
  while (const dirent* entry = readdir(entries)) {
    struct stat info;
    if (wanted(std::string_view(entry->d_name)) &&
        fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(entries);
  return names;
}

// Removes what saves that never finished (a kill -9, a power cut, an ending
// signal while the kept previous file was written aside) left in the
// directory open as `directory`: regular files of exactly the new file's
// name form for one of `file_names`, and nothing else. Safe only under the
// lock, which every run on the tree holds while its new files, the tree
// file's and the kept file's, stand.
void remove_save_leftovers(int directory, const std::vector<std::string>& file_names) {
  auto left_by_a_save = [&file_names](std::string_view name) {
    return std::any_of(file_names.begin(), file_names.end(), [name](const std::string& file) {
      return is_temp_file_name_of(name, file);
    });
  };
  for (const std::string& name : regular_files_named(directory, left_by_a_save)) {
    unlinkat(directory, name.c_str(), 0);
  }
}

enum class Same { yes, no, unknown };

// Opens the regular file `name` of `directory` for reading; none otherwise.
Descriptor open_regular(int directory, const char* name) {
  Descriptor fd(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (fd.is_open() && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
    fd.reset();
  }
  return fd;
}

// Whether the files open as `a` and `b` hold the same bytes; unknown where
// one of them cannot be read.
Same same_bytes(int a, int b) {
  struct stat info_a;
  struct stat info_b;
  if (fstat(a, &info_a) != 0 || fstat(b, &info_b) != 0) {
    return Same::unknown;
  }
  if (info_a.st_size != info_b.st_size) {
    return Same::no;
  }
  constexpr std::size_t kStep = std::size_t{1} << 16;
  std::vector<char> bytes_a(kStep);
  std::vector<char> bytes_b(kStep);
  auto size = static_cast<std::size_t>(info_a.st_size);
  for (std::size_t offset = 0; offset < size; offset += kStep) {
    std::size_t step = std::min(kStep, size - offset);
    std::size_t got_a = 0;
    std::size_t got_b = 0;
    if (!read_at(a, bytes_a.data(), offset, step, got_a) ||
        !read_at(b, bytes_b.data(), offset, step, got_b) || got_a != step || got_b != step) {
      return Same::unknown;
    }
    if (!std::equal(bytes_a.begin(), bytes_a.begin() + static_cast<std::ptrdiff_t>(step),
                    bytes_b.begin())) {
      return Same::no;
    }
  }
  return Same::yes;
}

// Whether the tree file at `target` holds what the kept file `kept` of
// `directory` holds.
Same tree_holds_kept_file(const std::string& target, int directory, const std::string& kept) {
  Descriptor tree = open_regular(AT_FDCWD, target.c_str());
  Descriptor kept_file = open_regular(directory, kept.c_str());
  return tree.is_open() && kept_file.is_open() ? same_bytes(tree.get(), kept_file.get())
                                               : Same::unknown;
}

// What a save that never finished left beside the kept file means, and
// so what becomes of it.
enum class Spare { goes, taken_back, waits };

// The older kept file's second name (or copy), or the mark that there was
// none, stands from before the kept file's commit until the tree file's
// rename is done. Where the kept file's name still holds what stood there
// (the same file, or nothing where the mark says there was none), the
// commit never happened: the spare goes (a second name over nothing goes
// back). Else the commit happened, and the tree file tells whether the
// save completed: the kept file is the tree file's bytes as that run read
// them, and a save that keeps a file writes a tree without what it keeps
// (the objects the reader skipped), so a tree file that still holds the
// kept file's bytes was never renamed over, and the commit is taken back;
// one that differs was saved, and the spare goes. Where a file cannot be
// read nothing is decided, and the spare waits for a run that can.
Spare fate_of_spare(int directory, const std::string& name, bool older, const std::string& kept,
                    const std::string& target) {
  struct stat kept_info;
  struct stat spare_info;
  if (fstatat(directory, kept.c_str(), &kept_info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno != ENOENT ? Spare::waits : older ? Spare::taken_back : Spare::goes;
  }
  if (older && fstatat(directory, name.c_str(), &spare_info, AT_SYMLINK_NOFOLLOW) == 0 &&
      spare_info.st_dev == kept_info.st_dev && spare_info.st_ino == kept_info.st_ino) {
    return Spare::goes;
  }
  Same same = tree_holds_kept_file(target, directory, kept);
  return same == Same::unknown ? Spare::waits : same == Same::yes ? Spare::taken_back : Spare::goes;
}

// Settles what saves killed while they committed left beside the kept file
// `kept` of `directory`, for the tree file at `target` (see fate_of_spare).
void settle_kept_file(int directory, const std::string& kept, const std::string& target) {
  auto spare = [&kept](std::string_view name) {
    return is_temp_file_name_of(name, kept, Beside::older_file) ||
           is_temp_file_name_of(name, kept, Beside::no_older_file);
  };
  bool changed = false;
  for (const std::string& name : regular_files_named(directory, spare)) {
    bool older = is_temp_file_name_of(name, kept, Beside::older_file);
    Spare fate = fate_of_spare(directory, name, older, kept, target);
    if (fate == Spare::taken_back && older) {
      renameat(directory, name.c_str(), directory, kept.c_str());
    } else if (fate != Spare::waits) {
      if (fate == Spare::taken_back) {
        unlinkat(directory, kept.c_str(), 0);
      }
      unlinkat(directory, name.c_str(), 0);
    }
    changed = changed || fate != Spare::waits;
  }
  if (changed) {
    fsync(directory);
  }
}

// The leftovers of the tree file's new files lie beside the file a link at
// `path` leads to, `target`; those of the kept previous file's beside
// `path` itself, which may be another directory, where its commit is also
// settled.
void remove_leftovers_of(const std::string& path, const std::string& target, int target_directory) {
  std::string kept = std::string(file_name_of(kept_file_name(path)));
  std::string target_name = std::string(file_name_of(target));
  bool same_directory = directory_of(path) == directory_of(target);
  if (target_directory >= 0) {
    remove_save_leftovers(target_directory, same_directory
                                                ? std::vector<std::string>{target_name, kept}
                                                : std::vector<std::string>{target_name});
  }
  Descriptor own_directory(same_directory ? -1 : open_directory(directory_of(path).c_str()));
  int kept_directory = same_directory ? target_directory : own_directory.get();
  if (kept_directory < 0) {
    return;
  }
  if (!same_directory) {
    remove_save_leftovers(kept_directory, {kept});
  }
  settle_kept_file(kept_directory, kept, target);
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
FileHold lock_named_file(const std::string& target, Clock::time_point deadline, Descriptor& fd) {
  for (;;) {
    struct stat named;
    if (stat(target.c_str(), &named) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? FileHold::missing : FileHold::unreadable;
    }
    // Only a regular file is opened: opening a device may do something.
    fd.reset(S_ISREG(named.st_mode) ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    if (!fd.is_open()) {
      return errno == ENOENT ? FileHold::missing : FileHold::unreadable;
    }
    Wait wait = flock_until(fd.get(), deadline);
    if (wait == Wait::taken && names_inode(target, fd.get())) {
      return FileHold::locked;
    }
    fd.reset();
    if (wait != Wait::taken) {
      return wait == Wait::busy ? FileHold::busy : FileHold::unlockable;
    }
    if (Clock::now() >= deadline) {
      return FileHold::busy;
    }
  }
}

enum class DirectoryHold {
  locked,    // open and locked
  missing,   // no such directory
  unlocked,  // it may not be opened, or its file system takes no lock
  busy,      // another run held it until the deadline
};

// Takes the directory's lock where it can be opened; `fd` stays open for
// the listing even where the file system takes no lock.
DirectoryHold lock_directory(const std::string& directory, Clock::time_point deadline,
                             Descriptor& fd) {
  fd.reset(open_directory(directory.c_str()));
  if (!fd.is_open()) {
    return errno == ENOENT || errno == ENOTDIR ? DirectoryHold::missing : DirectoryHold::unlocked;
  }
  Wait wait = flock_until(fd.get(), deadline);
  return wait == Wait::taken  ? DirectoryHold::locked
         : wait == Wait::busy ? DirectoryHold::busy
                              : DirectoryHold::unlocked;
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
  DirectoryHold directory = lock_directory(directory_of(target), deadline, lock.directory);
  FileHold file = directory == DirectoryHold::busy ? FileHold::busy
                                                   : lock_named_file(target, deadline, lock.file);
  if (file == FileHold::busy) {
    unlock_tree(lock);
    return fail(error, busy);
  }
  // Without the file's lock a missing file needs the directory's; where the
  // directory itself is missing there is nothing to save into, and where
  // the file cannot be read the read reports it: the run then goes on
  // unheld, to end without a save.
  bool directory_locked = directory == DirectoryHold::locked;
  bool cannot_lock =
      file == FileHold::unlockable ||
      (file == FileHold::missing && !directory_locked && directory != DirectoryHold::missing);
  if (cannot_lock) {
    unlock_tree(lock);
    return fail(error, "não foi possível travar a árvore: " + path);
  }
  lock.held = file == FileHold::locked || (file == FileHold::missing && directory_locked);
  if (lock.held) {
    remove_leftovers_of(path, target, lock.directory.get());
  }
  return true;
}

void unlock_tree(TreeLock& lock) {
  lock.file.reset();
  lock.directory.reset();
  lock.held = false;
}

}  // namespace tilv
