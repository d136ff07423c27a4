#include "store/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/system.h"
#include "store/paths.h"
#include "store/writer.h"

namespace tilv {

namespace {

// True when the kept file's name may be renamed over: nothing stands there,
// or a regular file that is not the tree file. A link there might lead into
// a file the user keeps elsewhere, and replacing it by the rename would
// surprise as much as writing through it.
bool name_may_take_kept_file(const std::string& name, const struct stat& tree) {
  struct stat there;
  if (lstat(name.c_str(), &there) != 0) {
    return errno == ENOENT;
  }
  return S_ISREG(there.st_mode) && !(there.st_dev == tree.st_dev && there.st_ino == tree.st_ino);
}

// Copies the older kept file, open as `from` with `older` its state, into
// the new file `to`, with its mode (and its owner where it may be given),
// and makes the copy durable.
bool copy_older_file(int from, const struct stat& older, int to) {
  std::size_t size = static_cast<std::size_t>(older.st_size);
  std::string buffer(std::min<std::size_t>(size, std::size_t{1} << 16), '\0');
  for (std::size_t done = 0; done < size;) {
    std::size_t got = 0;
    std::size_t step = std::min(buffer.size(), size - done);
    if (!read_at(from, buffer.data(), done, step, got) || got != step ||
        !write_all(to, std::string_view(buffer.data(), got))) {
      return false;
    }
    done += got;
  }
  // A copy owned by this user where the older one was another's still
  // gives its bytes back.
  OwnerAndMode given = give_owner_and_mode(to, older);
  bool mode_kept = given == OwnerAndMode::given ||
                   (given == OwnerAndMode::owner_refused && fchmod(to, older.st_mode & 0777) == 0);
  return mode_kept && fsync(to) == 0;
}

// Keeps the new file `fd`, named `name`, where it was made, `filled` and
// closes; else removes it and clears `name`.
bool keep_or_remove(Descriptor& fd, bool filled, std::string& name) {
  bool made = fd.is_open();
  if (made && fd.close_now() && filled) {
    return true;
  }
  if (made) {
    unlink(name.c_str());
  }
  name.clear();
  return false;
}

// A synced copy of the older kept file at `name` beside it, named as its
// second name would be; false, leaving nothing, where it cannot be read or
// the copy cannot be written whole.
bool copy_beside(const std::string& name, std::string& copy) {
  Descriptor from(open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat older;
  if (!from.is_open()) {
    return false;
  }
  Descriptor to(fstat(from.get(), &older) == 0 && S_ISREG(older.st_mode)
                    ? create_new_file_beside(name, 0600, copy, Beside::older_file)
                    : -1);
  bool copied = to.is_open() && copy_older_file(from.get(), older, to.get());
  return keep_or_remove(to, copied, copy);
}

// What stands at the kept file's name before the commit, kept beside it
// for as long as the commit may have to be taken back: the older kept file
// under a second name, or a copy of it, or the mark that there is none.
bool keep_what_stood_there(const std::string& name, std::string& spare, bool& older) {
  struct stat there;
  older = lstat(name.c_str(), &there) == 0;
  if (!older) {
    Descriptor mark(
        errno == ENOENT ? create_new_file_beside(name, 0600, spare, Beside::no_older_file) : -1);
    return keep_or_remove(mark, true, spare);
  }
  return link_beside(name, name, spare) || copy_beside(name, spare);
}

}  // namespace

std::string kept_file_name(const std::string& path) { return path + "~"; }

void StagedKeptFile::discard() noexcept {
  for (std::string* name : {&new_name_, &spare_}) {
    if (!name->empty()) {
      unlink(name->c_str());
      name->clear();
    }
  }
}

bool stage_previous_file(const std::string& path, std::string_view bytes, StagedKeptFile& staged,
                         std::string& error) {
  staged.discard();
  staged.committed_ = false;
  staged.older_ = false;
  staged.name_ = kept_file_name(path);
  struct stat tree;
  std::string new_name;
  // A fresh file starts private (0600) until it is given the tree's mode,
  // so the old bytes are never readable by more users than the tree's.
  Descriptor fd(stat(path.c_str(), &tree) == 0 && name_may_take_kept_file(staged.name_, tree)
                    ? create_new_file_beside(staged.name_, 0600, new_name)
                    : -1);
  if (fd.is_open()) {
    staged.new_name_ = new_name;
    bool written = give_owner_and_mode(fd.get(), tree) == OwnerAndMode::given &&
                   write_all(fd.get(), bytes) && fsync(fd.get()) == 0;
    if (!fd.close_now() || !written ||
        !keep_what_stood_there(staged.name_, staged.spare_, staged.older_)) {
      staged.discard();
    }
  }
  if (!staged.staged()) {
    error = save_failed_message(path);
    return false;
  }
  // The second name, or the mark, must be on disk before the commit's
  // rename can be.
  sync_directory(directory_of(staged.name_).c_str());
  return true;
}

bool commit_previous_file(StagedKeptFile& staged) {
  if (!staged.staged() || rename(staged.new_name_.c_str(), staged.name_.c_str()) != 0) {
    return false;
  }
  staged.new_name_.clear();
  staged.committed_ = true;
  // The kept file's new name must outlive a crash as surely as the tree
  // file's, which is renamed next.
  sync_directory(directory_of(staged.name_).c_str());
  return true;
}

void take_back_previous_file(StagedKeptFile& staged) {
  if (!staged.committed_) {
    return;
  }
  staged.committed_ = false;
  bool given_back = staged.older_ ? rename(staged.spare_.c_str(), staged.name_.c_str()) == 0
                                  : unlink(staged.name_.c_str()) == 0 || errno == ENOENT;
  // A second name renamed back is gone; one the directory refused to rename
  // back, or a mark beside a new kept file that could not be removed, stays
  // for the next run's lock, which finds the tree file as the kept file
  // holds it and takes the commit back. Only a mark whose work is done goes.
  if (staged.older_ || !given_back) {
    staged.spare_.clear();
  }
  sync_directory(directory_of(staged.name_).c_str());
}

}  // namespace tilv
