#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/fork_join.h"
#include "store/document.h"
#include "store/paths.h"
#include "store/tree_file.h"
#include "tree/tree_document.h"

namespace tilv {

const std::string& marca() {
  static const std::string brand = "tilvor";
  return brand;
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Where the document goes. Once a write fails nothing more is written.
struct FileSink {
  int fd = -1;
  std::size_t total = 0;
};

bool write_piece(FileSink& sink, std::string_view piece) {
  if (!write_all(sink.fd, piece.data(), piece.size())) {
    return false;
  }
  // Start putting this piece on disk now, while the next one is built, so
  // that the closing fsync waits for little more than the last piece.
  sync_file_range(sink.fd, static_cast<off_t>(sink.total), static_cast<off_t>(piece.size()),
                  SYNC_FILE_RANGE_WRITE);
  sink.total += piece.size();
  return true;
}

bool write_document(FileSink& sink, const Document& document) {
  return build_document(document,
                        [&sink](std::string_view piece) { return write_piece(sink, piece); });
}

// Makes the file durable while the caller's `meanwhile` runs beside it.
// The fsync stays on the calling thread: a tracer that follows the main
// thread alone must still see every call of the save.
bool sync_file(int fd, const WhileSyncing& meanwhile) {
  if (!meanwhile) {
    return fsync(fd) == 0;
  }
  bool synced = false;
  for_each_slice(2, [&](std::size_t slice) {
    if (slice == 0) {
      synced = fsync(fd) == 0;
    } else {
      meanwhile();
    }
  });
  return synced;
}

// Names longer than this would leave no room for the temporary's suffix.
constexpr std::size_t kMaxTempStem = 200;

// Creates a new, empty file beside `target`, with the mode a new file gets
// (0666 less the umask). Returns its descriptor and name, or -1 with errno
// from the failed create.
int create_temp(const std::string& target, std::string& name) {
  std::size_t slash = target.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string stem(file_name_of(target).substr(0, kMaxTempStem));
  auto ticks =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    unsigned long long tag = (ticks + attempt * 7919ull) % 1000000000ull;
    name.assign(prefix).append(".").append(stem).append(".");
    name.append(std::to_string(getpid())).append("-").append(std::to_string(tag)).append(".tmp");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Makes the rename durable; a file system that cannot sync a directory has
// still renamed, so a failure here is not a failed save.
void sync_directory(const std::string& target) {
  int fd = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Fills the new file, makes it durable and renames it over `target`. On any
// failure the new file is removed and `target` is untouched.
bool replace_with_temp(int fd, const std::string& temp, const std::string& target,
                       const struct stat* old, const Document& document,
                       const WhileSyncing& meanwhile) {
  bool ok = old == nullptr || fchmod(fd, old->st_mode & 07777) == 0;
  if (ok) {
    FileSink sink{fd};
    ok = write_document(sink, document) && sync_file(fd, meanwhile);
  }
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  sync_directory(target);
  return true;
}

// The way left when the directory takes no new file but the file itself may
// be written: the old bytes are overwritten, then cut to the new length.
bool rewrite_in_place(int fd, const Document& document, const WhileSyncing& meanwhile) {
  FileSink sink{fd};
  return write_document(sink, document) && ftruncate(fd, static_cast<off_t>(sink.total)) == 0 &&
         sync_file(fd, meanwhile);
}

}  // namespace

namespace {

bool save_document(const std::string& path, const Document& document,
                   const WhileSyncing& meanwhile) {
  std::string target = final_target(path);
  struct stat old;
  bool exists = lstat(target.c_str(), &old) == 0;
  if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) {
    return false;
  }
  // Renaming would replace a file that may not be written; opening it for
  // writing asks the same question an in-place write would.
  int existing = exists ? open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (exists && existing < 0) {
    return false;
  }
  std::string temp;
  int fd = create_temp(target, temp);
  bool saved = false;
  if (fd >= 0) {
    saved = replace_with_temp(fd, temp, target, exists ? &old : nullptr, document, meanwhile);
  } else if (exists && (errno == EACCES || errno == EPERM)) {
    saved = rewrite_in_place(existing, document, meanwhile);
  }
  if (existing >= 0 && close(existing) != 0) {
    saved = false;
  }
  return saved;
}

}  // namespace

bool save_file(const std::string& path, const std::string& display_name, const NodeList& nodes,
               const CollapsedList& collapsed) {
  // A saved file loads in order and an edit appends at most a subtree, so
  // the order is one pass or one merge; only positions are sorted.
  std::vector<std::size_t> order = sorted_order(nodes);
  CollapsedList normalized = collapsed;
  normalize_collapsed(nodes, normalized);
  return save_document(path, Document{display_name, nodes, order, normalized}, {});
}

bool save_normalized_file(const std::string& path, const std::string& display_name,
                          const NodeList& nodes, const std::vector<std::size_t>& order,
                          const CollapsedList& collapsed, const WhileSyncing& meanwhile) {
  return save_document(path, Document{display_name, nodes, order, collapsed}, meanwhile);
}

}  // namespace tilv
