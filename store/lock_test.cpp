// The lock's promise when a save renames a new file over the one a waiting
// run has opened: the waiting run must lock the file the path names once it
// gets its turn, not the replaced one that nobody else will ever lock again.

#include "store/lock.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tests/support.h"

namespace tilv {
namespace {

using testing::HeldLock;
using testing::TempDir;

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// True once this process has a descriptor open on the file `wanted`.
bool has_open(const struct stat& wanted) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    struct stat info;
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (entry->d_name[0] != '.' && stat(link.c_str(), &info) == 0 && info.st_dev == wanted.st_dev &&
        info.st_ino == wanted.st_ino) {
      found = true;
    }
  }
  closedir(fds);
  return found;
}

TEST(Lock, WaiterLocksTheFileThatReplacedTheOneItWaitedOn) {
  if (access("/proc/self/fd", R_OK) != 0) {
    GTEST_SKIP() << "/proc/self/fd cannot be read here";
  }
  constexpr auto kHeld = std::chrono::milliseconds(500);
  const testing::Deadline deadline(6 * kLockWaitSeconds, "the waiting lock");
  TempDir dir;
  const std::string path = dir.file("t.json");
  testing::write_file(path, testing::tree_json("t", "1 velho"));
  const struct stat replaced = stat_of(path);
  auto first = std::make_unique<HeldLock>(path);
  ASSERT_TRUE(first->locked);

  TreeLock lock;
  std::string error;
  std::atomic<bool> returned = false;
  bool took = false;
  std::thread waiter([&] {
    took = lock_tree(path, lock, error);
    returned = true;
  });
  // The waiter has the old file open once it waits on that file's lock.
  for (int attempt = 0; attempt < 20000 && !has_open(replaced) && !returned; ++attempt) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  bool waited_on_old = has_open(replaced);

  // The holder's save: a new file renamed into place, locked by the next
  // run before the first lets the old one go.
  testing::write_file(dir.file("novo"), testing::tree_json("t", "1 novo"));
  ASSERT_EQ(std::rename(dir.file("novo").c_str(), path.c_str()), 0);
  const struct stat current = stat_of(path);
  HeldLock second(path);
  ASSERT_TRUE(second.locked);
  first->release();
  std::this_thread::sleep_for(kHeld);
  bool returned_while_held = returned;
  second.release();
  waiter.join();

  ASSERT_TRUE(waited_on_old) << "the waiter never opened the file it was to wait on";
  EXPECT_FALSE(returned_while_held) << "the lock was taken while another process held it";
  ASSERT_TRUE(took) << error;
  EXPECT_TRUE(lock.held);
  struct stat locked {};
  ASSERT_EQ(fstat(lock.file_fd, &locked), 0);
  EXPECT_EQ(locked.st_ino, current.st_ino);
  EXPECT_NE(locked.st_ino, replaced.st_ino);
}

}  // namespace
}  // namespace tilv
