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
#include <filesystem>
#include <functional>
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
  ASSERT_EQ(fstat(lock.file.get(), &locked), 0);
  EXPECT_EQ(locked.st_ino, current.st_ino);
  EXPECT_NE(locked.st_ino, replaced.st_ino);
}

}  // namespace
}  // namespace tilv

namespace tilv {
namespace {

using testing::names_in;
using testing::read_file;
using testing::write_file;

// What a save killed while it committed its kept file left beside it, laid
// out by hand, and what the next lock makes of it: the older kept file's
// second name (or copy) and the mark that there was none say what stood at
// the kept file's name before the commit, and the tree file, alike to the
// kept file or not, whether the save got as far as its own rename. Spares
// of another tree's kept file, and one beside a kept file that cannot be
// read, are left alone.
TEST(Lock, SettlesWhatAKilledCommitOfTheKeptFileLeft) {
  const std::string kTree = "{\"galhos\": [{\"id\": \"1\", \"nome\": \"a\"}, {\"x\": 1}]}";
  const std::string kSaved = "{\"galhos\": [{\"id\": \"1\", \"nome\": \"a\"}]}";
  const std::string kOlder = ".t.json~.4242-17.old";
  const std::string kMark = ".t.json~.4242-17.none";
  const struct {
    const char* what;
    std::function<void(const TempDir&)> lay_out;
    std::string tree_after;
    const char* kept_after;  // null: no kept file
    std::vector<std::string> names_after;
  } cases[] = {
      {"a second name of the kept file itself: not committed",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file("t.json~"), "older");
         ASSERT_EQ(link(dir.file("t.json~").c_str(), dir.file(kOlder).c_str()), 0);
       },
       kTree,
       "older",
       {"t.json", "t.json~"}},
      {"committed, the tree not renamed: the older one comes back",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file("t.json~"), kTree);
         write_file(dir.file(kOlder), "older");
       },
       kTree,
       "older",
       {"t.json", "t.json~"}},
      {"committed and saved: the second name goes",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kSaved);
         write_file(dir.file("t.json~"), kTree);
         write_file(dir.file(kOlder), "older");
       },
       kSaved,
       kTree.c_str(),
       {"t.json", "t.json~"}},
      {"a second name over nothing goes back",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file(kOlder), "older");
       },
       kTree,
       "older",
       {"t.json", "t.json~"}},
      {"a mark, no kept file yet: not committed",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file(kMark), "");
       },
       kTree,
       nullptr,
       {"t.json"}},
      {"a mark, committed, the tree not renamed: the kept file goes",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file("t.json~"), kTree);
         write_file(dir.file(kMark), "");
       },
       kTree,
       nullptr,
       {"t.json"}},
      {"a mark, committed and saved",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kSaved);
         write_file(dir.file("t.json~"), kTree);
         write_file(dir.file(kMark), "");
       },
       kSaved,
       kTree.c_str(),
       {"t.json", "t.json~"}},
      {"another tree's spares",
       [&](const TempDir& dir) {
         write_file(dir.file("t.json"), kTree);
         write_file(dir.file("t.json~"), kTree);
         write_file(dir.file(".u.json~.4242-17.old"), "older");
         write_file(dir.file(".t.json.4242-17.old"), "older");
         write_file(dir.file(".t.json~.4242-17.old.bak"), "older");
       },
       kTree,
       kTree.c_str(),
       {".t.json.4242-17.old", ".t.json~.4242-17.old.bak", ".u.json~.4242-17.old", "t.json",
        "t.json~"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay_out(dir);
    TreeLock lock;
    std::string error;
    ASSERT_TRUE(lock_tree(dir.file("t.json"), lock, error)) << error;
    EXPECT_TRUE(lock.held);
    EXPECT_EQ(read_file(dir.file("t.json")), c.tree_after);
    if (c.kept_after != nullptr) {
      EXPECT_EQ(read_file(dir.file("t.json~")), c.kept_after);
    }
    EXPECT_EQ(names_in(dir), c.names_after);
  }
  // A kept file that is no file cannot be compared: the spare waits.
  TempDir dir;
  write_file(dir.file("t.json"), kTree);
  std::filesystem::create_directory(dir.file("t.json~"));
  write_file(dir.file(kOlder), "older");
  TreeLock lock;
  std::string error;
  ASSERT_TRUE(lock_tree(dir.file("t.json"), lock, error)) << error;
  EXPECT_EQ(read_file(dir.file(kOlder)), "older");
}

}  // namespace
}  // namespace tilv
