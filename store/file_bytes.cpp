/*
 * Releases the bytes read and judges whether their file changed since, setting a fresh fstat of
 * the descriptor held open against the remembered stamp; a check by path also needs the same
 * device and inode.
 */
#include "store/file_bytes.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tilv {

void FileBytes::Release::operator()(char* data) const noexcept {
  if (mapped) {
    munmap(data, size);
  } else {
    delete[] data;
  }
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
  // The change time catches a rewrite of equal length whose modification time was set back.
  return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

void FileBytes::remember_file(int fd, const FileStamp& stamp) noexcept {
  file_.reset(fd);
  stamp_ = stamp;
}

bool FileBytes::file_unchanged() const {
  // After close_file the fresh stamp is absent and cannot equal a present one, so the answer is
  // false.
  return !stamp_.present || same_stamp(stamp_of(file_.get()), stamp_);
}

bool FileBytes::unchanged_at(const std::string& path) const {
  struct stat info;
  if (!stamp_.present) {
    // Only ENOENT counts as still absent; another failure, such as EACCES, gives false.
    return stat(path.c_str(), &info) != 0 && errno == ENOENT;
  }
  return in_state_at(path, stamp_);
}

bool FileBytes::in_state_at(const std::string& path, const FileStamp& state) const {
  struct stat info;
  return state.present && stat(path.c_str(), &info) == 0 && info.st_dev == state.device &&
         info.st_ino == state.inode && same_stamp(stamp_of(file_.get()), state);
}

}  // namespace tilv
