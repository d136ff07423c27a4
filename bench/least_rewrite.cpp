// The least a rewrite of a tree file must do, the anchor of bench/run.sh:
//   tilv_least_rewrite FILE
// reads FILE into memory, writes it to a new file beside it, starting the
// write-back behind each 4 MiB written, syncs it, renames it over FILE and
// syncs the directory. No parse, no edit, no printout: whatever a run takes
// beyond this is the tool's own work.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kWriteBackStep = std::size_t{4} << 20;

bool fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "tilv_least_rewrite: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  return false;
}

bool read_whole(const std::string& path, std::vector<char>& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot open", path);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return fail("cannot stat", path);
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      ::close(fd);
      return fail("cannot read", path);
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return true;
}

// Writes BYTES to FD, starting the write-back of each 4 MiB once it is written.
bool write_durably(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t step = std::min(kWriteBackStep, bytes.size() - done);
    ssize_t put = ::write(fd, bytes.data() + done, step);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, static_cast<off_t>(done), put, SYNC_FILE_RANGE_WRITE);
#endif
    done += static_cast<std::size_t>(put);
  }
  return ::fsync(fd) == 0;
}

bool sync_directory(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot open", directory);
  }
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced || fail("cannot sync", directory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tilv_least_rewrite FILE\n");
    return 2;
  }
  std::string path = argv[1];
  std::vector<char> bytes;
  if (!read_whole(path, bytes)) {
    return 1;
  }
  std::string fresh = path + ".least-rewrite";
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail("cannot create", fresh) ? 0 : 1;
  }
  bool written = write_durably(fd, bytes);
  if (::close(fd) != 0 || !written) {
    ::unlink(fresh.c_str());
    return fail("cannot write", fresh) ? 0 : 1;
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return fail("cannot rename over", path) ? 0 : 1;
  }
  return sync_directory(path) ? 0 : 1;
}
