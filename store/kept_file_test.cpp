/*
 * Runs the staging, commit and take-back of a kept file against real temporary directories and
 * compares what is on disk before and after. A typical case writes t.json, puts something or
 * nothing at t.json~, records the names present, then calls stage, commit and, in one test,
 * take-back, in that order. The StagedKeptFile destructor unlinks whatever new file or spare is
 * still recorded, so its scope matters: checks after the scope see the final directory, while
 * checks inside it see what the calls alone left.
 */
#include "store/kept_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support.h"

namespace tilv {
namespace {

using testing::file_exists;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Serves both as the tree's content and as the bytes handed to staging, which writes what it is
// given and does not read the tree's bytes itself.
constexpr char kOld[] = "{ \"galhos\": [ { \"id\": 1 } ] }\n";

// Uses lstat, so a link would be reported as itself and not as its target. A failed call fails the
// test without stopping it, and the zeroed struct is returned.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// What stands at the kept file's name before the keep, and how it must look
// after it. The tree file t.json holds kOld with mode 0640. Until the commit
// whatever stood there is untouched, and a keep given up leaves nothing.
TEST(KeepPreviousFile, TakesTheNameOnlyOfARegularFileAtTheCommit) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> place;
    bool kept;
    const char* other_after;  // the content of "other" after the keep, when there is one
  };
  const Case cases[] = {
      {"nothing", [](const TempDir&) {}, true, nullptr},
      {"an older kept file, longer and open to all",
       [](const TempDir& dir) {
         // Longer than kOld and with a wider mode, so a leftover tail or a surviving 0666 would
         // show if the old file were written into instead of replaced.
         write_file(dir.file("t.json~"), std::string(4096, 'x'));
         chmod(dir.file("t.json~").c_str(), 0666);
       },
       true, nullptr},
      {"a second name of another file, which keeps its bytes",
       [](const TempDir& dir) {
         write_file(dir.file("other"), "outro");
         // A hard link is a regular file, so staging accepts it. The commit's rename replaces only
         // this name, and the shared inode behind "other" keeps "outro".
         link(dir.file("other").c_str(), dir.file("t.json~").c_str());
       },
       true, "outro"},
      {"a link to another file",
       [](const TempDir& dir) {
         write_file(dir.file("other"), "outro");
         symlink("other", dir.file("t.json~").c_str());
       },
       false, "outro"},
      {"a dangling link", [](const TempDir& dir) { symlink("other", dir.file("t.json~").c_str()); },
       false, nullptr},
      {"a directory",
       [](const TempDir& dir) { std::filesystem::create_directory(dir.file("t.json~")); }, false,
       nullptr},
      {"a FIFO nobody reads", [](const TempDir& dir) { mkfifo(dir.file("t.json~").c_str(), 0600); },
       false, nullptr},
  };
  for (const Case& c : cases) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (commit ? ", committed" : ", given up"));
      TempDir dir;
      write_file(dir.file("t.json"), kOld);
      ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0640), 0);
      c.place(dir);
      const std::vector<std::string> names_before = names_in(dir);
      struct stat before {};
      lstat(dir.file("t.json~").c_str(), &before);  // nothing there: stays zero
      // Only a regular file is read: a FIFO without a writer could block the test, and a directory
      // has no bytes to compare.
      const std::string older =
          S_ISREG(before.st_mode) ? read_file(dir.file("t.json~")) : std::string();
      std::string error;
      {
        // The inner scope ends the object before the directory is listed, so its destructor has
        // removed the spare and, without a commit, the new file.
        StagedKeptFile staged;
        EXPECT_EQ(stage_previous_file(dir.file("t.json"), kOld, staged, error), c.kept);
        EXPECT_EQ(staged.staged(), c.kept);
        EXPECT_EQ(error, c.kept ? "" : "não foi possível gravar: " + dir.file("t.json"));
        struct stat meanwhile {};
        lstat(dir.file("t.json~").c_str(), &meanwhile);
        EXPECT_EQ(meanwhile.st_ino, before.st_ino);  // the older one untouched so far
        if (c.kept && commit) {
          EXPECT_TRUE(commit_previous_file(staged));
          EXPECT_FALSE(staged.staged());
        }
      }
      EXPECT_EQ(read_file(dir.file("t.json")), kOld);
      if (c.other_after != nullptr) {
        EXPECT_EQ(read_file(dir.file("other")), c.other_after);
      }
      if (c.kept && commit) {
        EXPECT_EQ(read_file(dir.file("t.json~")), kOld);
        // 0640 can only come from the tree file here: the new file is created 0600, and the older
        // one in the second case had 0666.
        EXPECT_EQ(stat_of(dir.file("t.json~")).st_mode & 07777, 0640u);
        std::vector<std::string> expected = names_before;
        // A zero inode means the name was free, so the commit adds one entry; in the other
        // accepted cases it replaces an entry and the list stays the same.
        if (before.st_ino == 0) {
          expected.push_back("t.json~");
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(names_in(dir), expected);
        continue;
      }
      EXPECT_EQ(names_in(dir), names_before);  // nothing new, nothing partial
      struct stat after {};
      lstat(dir.file("t.json~").c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(read_file(dir.file("t.json~")), older);
      }
    }
  }
}

// A commit taken back, as after a tree file's rename refused: whatever kept
// file stood there before stands again byte for byte (with its other names
// and their bytes), none where there was none, and nothing is left beside.
TEST(KeepPreviousFile, ACommitTakenBackLeavesTheOlderKeptFileAsItWas) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> place;
  } cases[] = {
      {"no kept file yet", [](const TempDir&) {}},
      {"an older kept file",
       [](const TempDir& dir) { write_file(dir.file("t.json~"), "older bytes"); }},
      {"a second name of another file",
       [](const TempDir& dir) {
         write_file(dir.file("other"), "outro");
         link(dir.file("other").c_str(), dir.file("t.json~").c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), kOld);
    c.place(dir);
    const std::vector<std::string> names_before = names_in(dir);
    const bool older = file_exists(dir.file("t.json~"));
    const std::string older_bytes = older ? read_file(dir.file("t.json~")) : std::string();
    // Recorded so that the check at the end can tell the original file from a copy with equal
    // bytes.
    const ino_t older_inode = older ? stat_of(dir.file("t.json~")).st_ino : 0;
    {
      StagedKeptFile staged;
      std::string error;
      ASSERT_TRUE(stage_previous_file(dir.file("t.json"), kOld, staged, error)) << error;
      ASSERT_TRUE(commit_previous_file(staged));
      EXPECT_EQ(read_file(dir.file("t.json~")), kOld);
      take_back_previous_file(staged);
      // The first call cleared committed_, so this one returns before it touches a name.
      take_back_previous_file(staged);  // once taken back, nothing more to do
    }
    // With no older kept file, a successful take-back leaves the mark for the destructor, so the
    // names match only once the scope has ended.
    EXPECT_EQ(names_in(dir), names_before);
    EXPECT_EQ(read_file(dir.file("t.json")), kOld);
    if (older) {
      EXPECT_EQ(read_file(dir.file("t.json~")), older_bytes);
      // The same inode shows that the second name was renamed back; a restored copy would have the
      // right bytes but another inode.
      EXPECT_EQ(stat_of(dir.file("t.json~")).st_ino, older_inode);
    }
  }
}

// Staging compares device and inode, not paths. Here t.json is a link to t.json~, so stat on the
// tree and lstat on the kept name reach the same file, and a commit would replace the tree's own
// bytes.
TEST(KeepPreviousFile, RefusesTheTreeFileItselfAndAMissingTree) {
  TempDir dir;
  write_file(dir.file("t.json~"), kOld);
  ASSERT_EQ(symlink("t.json~", dir.file("t.json").c_str()), 0);
  std::string error;
  StagedKeptFile staged;
  EXPECT_FALSE(stage_previous_file(dir.file("t.json"), "other bytes", staged, error));
  // After a refusal new_name_ is empty, so the commit returns false before any rename.
  EXPECT_FALSE(commit_previous_file(staged));
  EXPECT_EQ(read_file(dir.file("t.json~")), kOld);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));

  TempDir empty;
  EXPECT_FALSE(stage_previous_file(empty.file("t.json"), kOld, staged, error));
  EXPECT_EQ(error, "não foi possível gravar: " + empty.file("t.json"));
  EXPECT_EQ(names_in(empty), std::vector<std::string>{});
}

TEST(KeepPreviousFile, GivesTheTreeFilesOwnerAndGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files for another user";
  }
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older kept file of root's" : "a new kept file");
    TempDir dir;
    write_file(dir.file("t.json"), kOld);
    ASSERT_EQ(chown(dir.file("t.json").c_str(), testing::kNobody, testing::kNobody), 0);
    // 0604 differs from the 0600 a new file starts with, so the final check proves that the mode
    // was passed on along with the owner.
    ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0604), 0);
    if (older) {
      write_file(dir.file("t.json~"), "older");
    }
    std::string error;
    StagedKeptFile staged;
    ASSERT_TRUE(stage_previous_file(dir.file("t.json"), kOld, staged, error)) << error;
    ASSERT_TRUE(commit_previous_file(staged));
    struct stat kept = stat_of(dir.file("t.json~"));
    EXPECT_EQ(kept.st_uid, testing::kNobody);
    EXPECT_EQ(kept.st_gid, testing::kNobody);
    EXPECT_EQ(kept.st_mode & 07777, 0604u);
    EXPECT_EQ(read_file(dir.file("t.json~")), kOld);
  }
}

// A write that fails part way (a file size limit stands in for a full
// disk): the new file goes again, an older kept file stays byte for byte,
// and the tree file is never touched.
TEST(KeepPreviousFile, FailedWriteLeavesAnOlderKeptFileAsItWas) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with it ignored,
  // the write fails with an error that staging can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  const std::string old(64 * 1024, 'o');
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older kept file" : "no kept file yet");
    TempDir dir;
    write_file(dir.file("t.json"), old);
    if (older) {
      write_file(dir.file("t.json~"), "older");
    }
    const std::vector<std::string> names_before = names_in(dir);
    struct rlimit small = saved;
    // Only the soft limit drops, so it can be raised again without privilege. At 4096 bytes
    // against the 65536 to be written, the new file exists and may be partly filled when the write
    // fails.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    StagedKeptFile staged;
    bool kept = stage_previous_file(dir.file("t.json"), old, staged, error);
    // The limit covers the whole process, so it is lifted before the expectations run, and the
    // result waits in `kept` until then.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(kept);
    EXPECT_EQ(error, "não foi possível gravar: " + dir.file("t.json"));
    EXPECT_EQ(read_file(dir.file("t.json")), old);
    // `staged` is still alive here, so the match shows that the failed staging cleaned up by
    // itself and did not leave it to the destructor.
    EXPECT_EQ(names_in(dir), names_before);
    if (older) {
      EXPECT_EQ(read_file(dir.file("t.json~")), "older");
    }
  }
  signal(SIGXFSZ, previous);
}

}  // namespace
}  // namespace tilv
