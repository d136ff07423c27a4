#include "base/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(TILV_HAVE_SCHED_GETAFFINITY) || defined(TILV_HAVE_SCHED_GETCPU)
#include <sched.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace tilv {
namespace {

// Whether `fd` is an open descriptor of this process.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor is closed exactly once, by whoever holds it last: when its
// holder goes, is given another, or closes it now; never after it was
// handed over.
TEST(Descriptor, ClosesWhatItHoldsOnceAndReportsAFailedClose) {
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    Descriptor held(first);
    Descriptor moved(std::move(held));
    EXPECT_FALSE(held.is_open());
    EXPECT_EQ(moved.get(), first);
    moved.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    int handed = moved.release();
    EXPECT_FALSE(moved.is_open());
    moved.reset(handed);
  }
  EXPECT_FALSE(is_open(second));
  // A close that fails (here: the descriptor closed behind its back) is
  // reported, and the holder is empty after it either way.
  Descriptor behind(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(behind.is_open());
  ASSERT_EQ(close(behind.get()), 0);
  EXPECT_FALSE(behind.close_now());
  EXPECT_FALSE(behind.is_open());
  EXPECT_TRUE(Descriptor().close_now());
}

TEST(OpenDirectory, OpensADirectoryAndRefusesEverythingElse) {
  testing::TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  // Asserted, since a FIFO that was not created would be refused as a missing path and its case
  // would pass without testing anything.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.path.c_str(), dir.file("link").c_str()), 0);

  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {dir.path.string(), true},
      {dir.file("link"), true},  // a link to a directory is the directory
      {dir.file("file"), false},
      {dir.file("fifo"), false},  // refused at once, never waiting for a writer
      {dir.file("missing"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so that a nonzero errno below comes from this call and not from an
    // earlier refusal.
    errno = 0;
    int fd = open_directory(c.path.c_str());
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd >= 0) {
      // A read-only descriptor has to be enough for fsync, as sync_directory relies on it.
      EXPECT_EQ(fsync(fd), 0);
      close(fd);
    } else {
      EXPECT_NE(errno, 0);
    }
  }
}

// Opens `path` as `flags` say, closing it when the test is done with it.
struct OpenFile {
  int fd;
  OpenFile(const std::string& path, int flags) : fd(open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

TEST(ReadAt, ReadsWhatThereIsUpToTheEndOfTheFile) {
  testing::TempDir dir;
  testing::write_file(dir.file("f"), "0123456789");
  OpenFile file(dir.file("f"), O_RDONLY);
  ASSERT_GE(file.fd, 0);
  struct Case {
    std::size_t offset;
    std::size_t size;
    std::string read;
  };
  const Case cases[] = {
      {0, 10, "0123456789"}, {3, 4, "3456"}, {6, 10, "6789"},  // short: the file ends first
      {10, 5, ""},           {20, 5, ""},    {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    std::string into(c.size, '-');
    std::size_t got = 99;
    EXPECT_TRUE(read_at(file.fd, into.data(), c.offset, c.size, got));
    EXPECT_EQ(into.substr(0, got), c.read);
  }
  std::size_t got = 99;
  char byte = 0;
  EXPECT_FALSE(read_at(-1, &byte, 0, 1, got));
  EXPECT_EQ(got, 0u);
}

TEST(WriteAll, WritesEverythingOrSaysItFailed) {
  testing::TempDir dir;
  const std::string bytes(3 << 20, 'b');
  {
    OpenFile file(dir.file("f"), O_WRONLY | O_CREAT);
    ASSERT_GE(file.fd, 0);
    EXPECT_TRUE(write_all(file.fd, "head "));
    EXPECT_TRUE(write_all(file.fd, bytes));
  }
  EXPECT_EQ(testing::read_file(dir.file("f")), "head " + bytes);
  OpenFile read_only(dir.file("f"), O_RDONLY);
  EXPECT_FALSE(write_all(read_only.fd, "x"));
  EXPECT_TRUE(write_all(read_only.fd, ""));  // nothing to write asks nothing of the file
}

// Growing takes room and reads as zeros past the old end; not growing asks
// nothing; a limit on the file's size refuses the room.
TEST(ReserveRoom, GrowsTheFileWithZerosOrFails) {
  testing::TempDir dir;
  testing::write_file(dir.file("f"), "12345");
  {
    OpenFile file(dir.file("f"), O_RDWR);
    ASSERT_GE(file.fd, 0);
    EXPECT_TRUE(reserve_room(file.fd, 5, 3));
    EXPECT_TRUE(reserve_room(file.fd, 5, 5));
    EXPECT_EQ(testing::read_file(dir.file("f")), "12345");
    EXPECT_TRUE(reserve_room(file.fd, 5, 200000));  // more than one block of zeros
  }
  EXPECT_EQ(testing::read_file(dir.file("f")), "12345" + std::string(200000 - 5, '\0'));

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  OpenFile file(dir.file("f"), O_RDWR);
  struct rlimit small = saved;
  small.rlim_cur = 300000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool reserved = reserve_room(file.fd, 200000, 400000);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(reserved);
}

// The new file takes the model's mode, set-id bits too; its owner where
// this process may give it one (root), else the owner is refused.
TEST(GiveOwnerAndMode, CopiesModeAndOwnerOrSaysTheOwnerWasRefused) {
  testing::TempDir dir;
  testing::write_file(dir.file("model"), "m");
  ASSERT_EQ(chmod(dir.file("model").c_str(), 02751), 0);
  struct stat model;
  ASSERT_EQ(stat(dir.file("model").c_str(), &model), 0);
  {
    OpenFile fresh(dir.file("fresh"), O_WRONLY | O_CREAT);
    EXPECT_EQ(give_owner_and_mode(fresh.fd, model), OwnerAndMode::given);
  }
  struct stat given;
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &given), 0);
  EXPECT_EQ(given.st_mode & 07777, 02751u);

  // Another user than this process's: nobody for root, root for anyone else.
  const bool root = geteuid() == 0;
  struct stat other = model;
  other.st_uid = root ? testing::kNobody : 0;
  {
    OpenFile fresh(dir.file("other"), O_WRONLY | O_CREAT);
    EXPECT_EQ(give_owner_and_mode(fresh.fd, other),
              root ? OwnerAndMode::given : OwnerAndMode::owner_refused);
  }
  if (root) {
    ASSERT_EQ(stat(dir.file("other").c_str(), &given), 0);
    EXPECT_EQ(given.st_uid, testing::kNobody);
    EXPECT_EQ(given.st_mode & 07777, 02751u);  // given after the owner, so not cleared by it
  }
  EXPECT_EQ(give_owner_and_mode(-1, model), OwnerAndMode::failed);
}

// Both forms of the data's flush succeed on a written file and fail where
// there is no file to flush.
TEST(FlushWrittenData, FlushesAFileAndFailsOnAnythingElse) {
  testing::TempDir dir;
  OpenFile file(dir.file("f"), O_WRONLY | O_CREAT);
  ASSERT_TRUE(write_all(file.fd, std::string(1 << 20, 'f')));
  start_write_back(file.fd, 0, 1 << 20);
  EXPECT_TRUE(flush_written_data(file.fd));
  EXPECT_FALSE(flush_written_data(-1));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(flush_written_data(ends[1]));
  close(ends[0]);
  close(ends[1]);
}

// The sanitizer's allocator takes no such setting from the C library.
#if defined(TILV_HAVE_M_MMAP_THRESHOLD) && !defined(__SANITIZE_ADDRESS__)
// The bytes of this process in memory, as the system counts them.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Once the library has kept a large block for reuse (by default the size of
// the largest freed so far), a block of kLargeBlock bytes or more is still
// given back to the system when it is freed.
TEST(GiveLargeBlocksBack, AFreedLargeBlockLeavesMemory) {
  { std::string raise(std::size_t{16} << 20, 'r'); }
  give_large_blocks_back();
  for (std::size_t size : {kLargeBlock, 8 * kLargeBlock}) {
    SCOPED_TRACE(size);
    auto block = std::make_unique<std::string>(size, 'x');
    volatile char seen = (*block)[size / 2];
    (void)seen;
    std::size_t held = resident_bytes();
    block.reset();
    // At least half the block, not all of it: the figure's own reading (a
    // stream's buffer, the library's bookkeeping) touches pages of its own,
    // and libc++ took back 884 KiB of a 1 MiB block in one run of many. A block
    // the library kept for reuse gives back none of it.
    EXPECT_LE(resident_bytes() + size / 2, held);
  }
}
#endif

TEST(ProcessorsInAffinity, CountsAtLeastOne) {
  std::size_t count = processors_in_affinity();
  EXPECT_GE(count, 1u);
#if defined(TILV_HAVE_SCHED_GETAFFINITY)
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(count, static_cast<std::size_t>(CPU_COUNT(&set)));
#endif
}

#if defined(TILV_HAVE_SCHED_GETAFFINITY) && defined(TILV_HAVE_SCHED_GETCPU)
// Runs `body` on a thread of its own restricted to `mask`, so that the
// test's own thread keeps whatever mask it was given.
template <class Body>
void on_thread_with_mask(const cpu_set_t& mask, const Body& body) {
  std::thread thread([&] {
    ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
    body();
  });
  thread.join();
}

std::vector<int> processors_of_mask(const cpu_set_t& mask) {
  std::vector<int> found;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &mask)) {
      found.push_back(processor);
    }
  }
  return found;
}

// The processors of the test thread's own mask, in order; none where the
// mask cannot be read.
std::vector<int> usable_processors() {
  cpu_set_t all;
  EXPECT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  return processors_of_mask(all);
}

// However it is asked, a moved thread may run anywhere in its mask after.
TEST(MovePast, LeavesTheMaskAsItWas) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  std::vector<int> processors = processors_of_mask(mask);
  int outside = -1;
  for (int processor = 0; processor < CPU_SETSIZE && outside < 0; ++processor) {
    outside = CPU_ISSET(processor, &mask) ? -1 : processor;
  }
  struct Case {
    int caller;
    std::size_t step;
  };
  std::size_t count = processors.size();
  const Case cases[] = {{processors.front(), 0},
                        {processors.front(), 1},
                        {processors.back(), 1},
                        {processors.front(), count},
                        {processors.front(), count + 1},
                        {-1, 1},
                        {CPU_SETSIZE, 1},
                        {outside, 1}};
  for (const Case& c : cases) {
    on_thread_with_mask(mask, [&] {
      move_past(c.caller, c.step);
      cpu_set_t after;
      ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
      EXPECT_TRUE(CPU_EQUAL(&after, &mask)) << c.caller << " " << c.step;
    });
  }
}

// Within a mask of two processors the thread lands on the other one for an
// odd `step`, counted round, however far apart the two are in number. The
// scheduler may move it on at once on a busy machine, so each case is tried
// until it is seen there once, within a deadline.
TEST(MovePast, LandsOnTheOtherOfTwoProcessorsForAnOddStep) {
  std::vector<int> usable = usable_processors();
  if (usable.size() < 2) {
    GTEST_SKIP() << "needs two processors";
  }
  const int two[] = {usable.front(), usable.back()};
  cpu_set_t mask;
  CPU_ZERO(&mask);
  CPU_SET(two[0], &mask);
  CPU_SET(two[1], &mask);
  for (std::size_t from = 0; from < 2; ++from) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}}) {
      on_thread_with_mask(mask, [&] {
        bool seen = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
          move_past(two[from], step);
          seen = processor_now() == two[1 - from];
        }
        EXPECT_TRUE(seen) << two[from] << " + " << step << " never reached " << two[1 - from];
      });
    }
  }
}

// Within a mask of three processors the thread is left where it runs: put on
// the first, asked to move one on, it is not found on the second each time.
TEST(MovePast, LeavesAThreadWithThreeProcessorsWhereItIs) {
  std::vector<int> usable = usable_processors();
  if (usable.size() < 3) {
    GTEST_SKIP() << "needs three processors";
  }
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(usable[0], &first);
  cpu_set_t three = first;
  CPU_SET(usable[1], &three);
  CPU_SET(usable[2], &three);
  on_thread_with_mask(three, [&] {
    int moved = 0;
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(sched_setaffinity(0, sizeof(first), &first), 0);
      ASSERT_EQ(sched_setaffinity(0, sizeof(three), &three), 0);
      move_past(usable[0], 1);
      moved += processor_now() == usable[1] ? 1 : 0;
    }
    EXPECT_LT(moved, 20);
  });
}
#endif

TEST(ProcessorNow, SaysAProcessorOfTheMaskWhereTheSystemTells) {
  int now = processor_now();
#if defined(TILV_HAVE_SCHED_GETCPU) && defined(TILV_HAVE_SCHED_GETAFFINITY)
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  ASSERT_GE(now, 0);
  EXPECT_TRUE(CPU_ISSET(now, &mask));
#elif !defined(TILV_HAVE_SCHED_GETCPU)
  EXPECT_EQ(now, -1);
  move_past(0, 1);  // nothing to move with: it must simply return
#endif
}

}  // namespace
}  // namespace tilv
