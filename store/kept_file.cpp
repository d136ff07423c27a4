#include "store/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "store/paths.h"
#include "store/save_message.h"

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

}  // namespace

std::string kept_file_name(const std::string& path) { return path + "~"; }

void StagedKeptFile::discard() noexcept {
  if (!new_name_.empty()) {
    unlink(new_name_.c_str());
    new_name_.clear();
  }
}

bool stage_previous_file(const std::string& path, std::string_view bytes, StagedKeptFile& staged,
                         std::string& error) {
  staged.discard();
  staged.committed_ = false;
  staged.replaced_older_ = false;
  staged.name_ = kept_file_name(path);
  struct stat tree;
  std::string new_name;
  // A fresh file starts private (0600) until it is given the tree's mode,
  // so the old bytes are never readable by more users than the tree's.
  int fd = stat(path.c_str(), &tree) == 0 && name_may_take_kept_file(staged.name_, tree)
               ? create_new_file_beside(staged.name_, 0600, new_name)
               : -1;
  if (fd >= 0) {
    staged.new_name_ = new_name;
    bool written = give_owner_and_mode(fd, tree) == OwnerAndMode::given && write_all(fd, bytes) &&
                   fsync(fd) == 0;
    if (close(fd) != 0 || !written) {
      staged.discard();
    }
  }
  if (!staged.staged()) {
    error = save_failed_message(path);
    return false;
  }
  return true;
}

bool commit_previous_file(StagedKeptFile& staged) {
  if (!staged.staged()) {
    return false;
  }
  struct stat there;
  bool older = lstat(staged.name_.c_str(), &there) == 0;
  std::string second_name;
  if (older && S_ISREG(there.st_mode) && !link_beside(staged.name_, staged.name_, second_name)) {
    second_name.clear();
  }
  if (rename(staged.new_name_.c_str(), staged.name_.c_str()) != 0) {
    if (!second_name.empty()) {
      unlink(second_name.c_str());
    }
    return false;
  }
  staged.new_name_ = second_name;
  staged.committed_ = true;
  staged.replaced_older_ = older;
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
  if (!staged.new_name_.empty()) {
    if (rename(staged.new_name_.c_str(), staged.name_.c_str()) == 0) {
      staged.new_name_.clear();
    }
  } else if (!staged.replaced_older_) {
    unlink(staged.name_.c_str());
  }
  sync_directory(directory_of(staged.name_).c_str());
}

}  // namespace tilv
