// What a save promises beyond the bytes it writes, through the built binary:
// signals and kills in the middle of a save, the leftovers of a killed one,
// the owner of a tree kept by another user, a full disk under the in-place
// rewrite, and a run that would write back the same bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/paths.h"
#include "tests/support.h"

namespace tilv::testing {
namespace {

// Drives the built binary against a tree file in a scratch directory and checks what is left
// there: exit status, bytes, directory entries, inode, owner and mode. Each test writes a starting
// tree and runs the tool through run_tool, or through launch_tool and finish_tool when it must act
// while the run is under way. The result is compared with the starting tree or with text from
// tree_json and normal_layout_of. Logs go to a directory of their own, so names_in sees just what
// the save left. Tests that need root, strace or a mount skip or stop early without it. The
// constant is the exact standard error of a failed save.
constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// A failed stat marks the test as failed but still returns, with a zeroed struct; ASSERT_EQ cannot
// be used here because it needs a function returning void.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// A tree in the saved layout with `count` root branches and `more` lines
// after them.
std::string saved_tree_with(int count, const std::string& more) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  return tree_json("t", lines + more);
}

std::string saved_tree(int count) { return saved_tree_with(count, ""); }

// The names in `dir` other than t.json: new files a save made.
std::vector<std::string> new_files_in(const TempDir& dir) {
  std::vector<std::string> names = names_in(dir);
  std::erase(names, "t.json");
  return names;
}

// Kills an add on a large tree with each ending signal at a random moment
// after its new file appeared, so that the signal lands inside the save:
// the tree is then the old one or the new one, never torn. A caught signal
// is held until the new file is renamed into place or removed, so that
// nothing is left beside the tree; SIGKILL cannot be held, and what it
// leaves is removed by the next run on the tree. Each row goes on until a
// signal has ended a run with the old tree still in place (one that landed
// before the rename), within a bound on the rounds.
TEST(SaveGuarantees, SignalsDuringSaveLeaveOldOrNewTree) {
#if defined(TILV_HOSTILE_SMALL)
  constexpr int kBranches = 40000;
#else
  constexpr int kBranches = 150000;  // about 7 MB
#endif
  const std::string old = saved_tree(kBranches);
  const std::string added = saved_tree_with(kBranches, std::to_string(kBranches + 1) + " novo\n");
  {
    TempDir dir;
    write_file(dir.file("t.json"), old);
    ASSERT_EQ(run_tool(dir, {"t", "--ag=novo"}).status, 0);
    ASSERT_EQ(read_file(dir.file("t.json")), added);
  }
  const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
  constexpr int kFewestRounds = 6;
  constexpr int kMostRounds = 150;
  std::mt19937 random(12);
  for (int signal_number : signals) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal_number);
    TempDir dir;
    TempDir logs;
    // How long the save takes here from its new file on: the first round
    // measures it.
    long long span_us = 0;
    int inside = 0;
    int rounds = 0;
    for (; rounds < kMostRounds && (rounds < kFewestRounds || inside == 0); ++rounds) {
      SCOPED_TRACE(::testing::Message() << "round " << rounds);
      for (const std::string& name : new_files_in(dir)) {
        std::filesystem::remove(dir.file(name));  // what an earlier SIGKILL left
      }
      write_file(dir.file("t.json"), old);
      pid_t child = launch_tool(dir, {"t", "--ag=novo"}, {}, logs.file("err"));
      bool saw_new_file = false;
      while (!saw_new_file && !has_ended(child)) {
        saw_new_file = !new_files_in(dir).empty();
      }
      auto seen = std::chrono::steady_clock::now();
      if (span_us == 0) {
        RunResult undisturbed = finish_tool(child, logs.file("err"));
        ASSERT_EQ(undisturbed.status, 0) << undisturbed.err;
        span_us = std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - seen)
                                             .count());
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
      kill(child, signal_number);
      RunResult result = finish_tool(child, logs.file("err"));
      ASSERT_TRUE(result.status == 0 || result.status == 128 + signal_number) << result.status;
      std::string now = read_file(dir.file("t.json"));
      ASSERT_TRUE(now == old || now == added) << now.size() << " bytes";
      if (signal_number != SIGKILL) {
        ASSERT_EQ(new_files_in(dir), std::vector<std::string>{});
      }
      inside += saw_new_file && now == old && result.status == 128 + signal_number ? 1 : 0;
    }
    EXPECT_GT(inside, 0) << "no signal of " << rounds << " landed inside a save";
    // The lock died with the killed runs, and what they left goes with the
    // next run on the tree.
    RunResult after = run_tool(dir, {"t"});
    EXPECT_EQ(after.status, 0) << after.err;
    const std::string last = read_file(dir.file("t.json"));
    EXPECT_TRUE(last == old || last == added) << last.size() << " bytes";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
    std::cout << "signal " << signal_number << ": " << rounds << " rounds, " << inside
              << " inside a save\n";
  }
}

// Waits until a file other than t.json stands in `dir` with `size` bytes:
// the new file, complete and about to be synced.
bool wait_for_complete_new_file(const TempDir& dir, std::uintmax_t size) {
  // 6000 attempts with 5 ms between them give up after 30 seconds or a little more.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    for (const std::string& name : names_in(dir)) {
      std::error_code ignored;
      // A file that vanishes between the listing and this call yields the largest uintmax_t, which
      // matches no real size, so the search goes on.
      if (name != "t.json" && std::filesystem::file_size(dir.file(name), ignored) == size) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(SaveGuarantees, SignalWhileTheNewFileIsSyncedRemovesIt) {
  TILV_SKIP_UNLESS_TRACING();
  TempDir dir;
  TempDir logs;
  const std::string old = saved_tree(2000);
  write_file(dir.file("t.json"), old);
  ASSERT_EQ(run_tool(dir, {"t", "--ag=novo"}).status, 0);
  const std::uintmax_t new_size = read_file(dir.file("t.json")).size();
  write_file(dir.file("t.json"), old);
  // Every fsync takes two seconds: time enough to signal the run in the sync.
  Launch slow_sync;
  slow_sync.prefix = {"strace", "-f",          "-o", "/dev/null",
                      "-e",     "trace=fsync", "-e", "inject=fsync:delay_enter=2000000"};
  pid_t tracer = launch_tool(dir, {"t", "--ag=novo"}, slow_sync, logs.file("err"));
  pid_t tool = tool_child_of(tracer);
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(wait_for_complete_new_file(dir, new_size));
  kill(tool, SIGTERM);
  RunResult result = finish_tool(tracer, logs.file("err"));
  EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
  EXPECT_EQ(read_file(dir.file("t.json")), old);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// What killed saves leave is removed by the next run on the tree, and
// nothing else: not another tree's new files, not names of another form, not
// the kept previous file, and not a directory, a symbolic link or a FIFO
// named like a leftover, which no save makes (the link's target stays too).
// Long names are cut in the new files' names: a run clears those of its own
// tree and keeps what belongs to trees whose names start alike.
TEST(SaveGuarantees, RunRemovesTheLeftoversOfItsOwnTreeAndNothingElse) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> leftovers;
    std::vector<std::string> others;
    std::vector<std::string> not_files;  // a directory, a link, a FIFO
  };
  std::vector<Case> cases = {{"a short name",
                              "t",
                              {".t.json.4242-17.tmp", ".t.json.1-999999999.tmp"},
                              {
                                  ".u.json.4242-17.tmp",         // another tree's
                                  ".t.json.4242-17.tmp.bak",     // not the exact form
                                  ".t.json.4242-.tmp",           // no tag
                                  ".t.json.-17.tmp",             // no pid
                                  ".t.json.42a2-17.tmp",         // not a number
                                  "t.json.4242-17.tmp",          // no leading dot
                                  "..t.json.4242-17.tmp",        // one dot too many
                                  ".t.json.json.4242-17.tmp",    // the tree t.json.json
                                  ".t.json.4242-17.tmp.4-5.tmp"  // a leftover of the file above
                              },
                              {".t.json.5-6.tmp", ".t.json.5-7.tmp", ".t.json.5-8.tmp"}}};
  for (std::size_t length : {std::size_t{195}, std::size_t{196}, std::size_t{230}}) {
    const std::string name(length, 'n');
    const std::string file = name + ".json";
    cases.push_back(
        {"a long name",
         name,
         {
             temp_file_name(file, 4242, 17),
             temp_file_name(file + "~", 4242, 18),  // the kept file's new file
         },
         {
             file + "~",                                 // the kept file itself
             temp_file_name(name + "x.json", 4242, 17),  // a tree that starts alike
             temp_file_name(file + "~~", 4242, 17),      // the kept file of another
             temp_file_name(name + ".jsox", 4242, 17),   // as long, another end
             temp_file_name(file, 4242, 17) + ".bak",    // not the exact form
         },
         {temp_file_name(file, 5, 6), temp_file_name(file, 5, 7), temp_file_name(file, 5, 8)}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " of " << c.name.size() << " bytes");
    TempDir dir;
    TempDir elsewhere;
    const std::string file = c.name + ".json";
    const std::string tree = tree_json(c.name, "1 a");
    write_file(dir.file(file), tree);
    for (const std::string& leftover : c.leftovers) {
      write_file(dir.file(leftover), std::string(1000, 'x'));
    }
    for (const std::string& other : c.others) {
      write_file(dir.file(other), "keep");
    }
    ASSERT_EQ(c.not_files.size(), 3u);
    std::filesystem::create_directory(dir.file(c.not_files[0]));
    write_file(elsewhere.file("target"), "keep");
    ASSERT_EQ(symlink(elsewhere.file("target").c_str(), dir.file(c.not_files[1]).c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file(c.not_files[2]).c_str(), 0644), 0);
    RunResult result = run_tool(dir, {c.name});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> expected = c.others;
    expected.insert(expected.end(), c.not_files.begin(), c.not_files.end());
    expected.push_back(file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    for (const std::string& other : c.others) {
      EXPECT_EQ(read_file(dir.file(other)), "keep") << other;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(c.not_files[0])));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(c.not_files[1])));
    EXPECT_EQ(read_file(elsewhere.file("target")), "keep");
    struct stat fifo {};
    EXPECT_EQ(lstat(dir.file(c.not_files[2]).c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(read_file(dir.file(file)), tree);
  }
}

TEST(SaveGuarantees, SameBytesLeaveTheFileWhereItIs) {
  TempDir dir;
  const std::string saved = tree_json("t", "1 a\n1.1 b\n2 c", {"1"});
  write_file(dir.file("t.json"), saved);
  // The second hard link exposes a replacement: a new file renamed over t.json would have another
  // inode and a link count of 1.
  ASSERT_EQ(link(dir.file("t.json").c_str(), dir.file("outro-nome").c_str()), 0);
  // The first entry is the access time, the second the modification time. An in-place rewrite
  // would keep inode and links, but would move the modification time away from this old value.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("t.json").c_str(), long_ago, 0), 0);
  struct stat before = stat_of(dir.file("t.json"));
  RunResult result = run_tool(dir, {"t"});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat after = stat_of(dir.file("t.json"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mtim.tv_sec, long_ago[1].tv_sec);
  EXPECT_EQ(read_file(dir.file("t.json")), saved);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"outro-nome", "t.json"}));
}

TEST(SaveGuarantees, AnyChangeInTheBytesRewritesTheFile) {
  const std::string saved = tree_json("t", "1 a\n1.1 b\n2 c", {"1"});
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"only the collapsed list", saved, {"t", "--expandir=1"}, tree_json("t", "1 a\n1.1 b\n2 c")},
      {"only the display name", tree_json("u", "1 a\n1.1 b\n2 c", {"1"}), {"t"}, saved},
      {"the old file is longer", saved + "\n", {"t"}, saved},
      {"the old file is a prefix", saved.substr(0, saved.size() - 2), {"t"}, saved},
      {"an add", saved, {"t", "--ag=d"}, tree_json("t", "1 a\n1.1 b\n2 c\n3 d", {"1"})},
      {"another layout", unsorted_tree(2), {"t"}, unsorted_tree_saved(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), c.file);
    ASSERT_EQ(link(dir.file("t.json").c_str(), dir.file("outro-nome").c_str()), 0);
    RunResult result = run_tool(dir, c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir.file("t.json")), c.expected);
    EXPECT_NE(stat_of(dir.file("t.json")).st_ino, stat_of(dir.file("outro-nome")).st_ino);
    EXPECT_EQ(read_file(dir.file("outro-nome")), c.file);
  }
}

// Writing back the file's own bytes writes nothing: a file the user may
// read but not write is shown; an edit of it still fails.
TEST(SaveGuarantees, SameBytesInAFileThatMayNotBeWrittenKeepTheFile) {
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  const std::string saved = tree_json("t", "1 a");
  write_file(dir.file("t.json"), saved);
  ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0444), 0);
  ASSERT_TRUE(hand_over_to_other_user(dir));
  Launch how;
  how.as_other_user = true;
  RunResult result = run_tool(dir, {"t"}, how);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  result = run_tool(dir, {"t", "--ag=b"}, how);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_EQ(read_file(dir.file("t.json")), saved);
}

TEST(SaveGuarantees, SaveByRootKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files for another user";
  }
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  write_file(dir.file("t.json"), tree_json("t", "1 a"));
  ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0640), 0);
  ASSERT_TRUE(hand_over_to_other_user(dir));
  RunResult by_root = run_tool(dir, {"t", "--ag=b"});
  EXPECT_EQ(by_root.status, 0) << by_root.err;
  struct stat info = stat_of(dir.file("t.json"));
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  Launch as_owner;
  as_owner.as_other_user = true;
  RunResult by_owner = run_tool(dir, {"t", "--ag=c"}, as_owner);
  EXPECT_EQ(by_owner.status, 0) << by_owner.err;
  EXPECT_EQ(read_file(dir.file("t.json")), tree_json("t", "1 a\n2 b\n3 c"));
}

TEST(SaveGuarantees, WriterThroughTheGroupRewritesInPlaceKeepingTheOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files for another user";
  }
  TILV_SKIP_UNLESS_OTHER_USER();
  constexpr gid_t kSharedGroup = 43210;
  TempDir dir;
  ASSERT_TRUE(hand_over_to_other_user(dir));  // the directory takes the user's new files
  write_file(dir.file("t.json"), unsorted_tree(50));
  ASSERT_EQ(chown(dir.file("t.json").c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0664), 0);
  const ino_t inode = stat_of(dir.file("t.json")).st_ino;
  Launch member;
  member.as_other_user = true;
  member.groups = {kSharedGroup};
  RunResult result = run_tool(dir, {"t"}, member);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info = stat_of(dir.file("t.json"));
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, kSharedGroup);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(read_file(dir.file("t.json")), unsorted_tree_saved(50));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// A disk that cannot make the tree durable (a stand-in that fails the sync
// calls): whether the run keeps the file it read, finds the same bytes
// after building the document, or writes a new one, the save has failed,
// and the run says so, prints nothing and leaves the tree as it was. A file
// of a mebibyte or more has its data synced on a second thread (by
// sync_file_range, or fdatasync where there is none) before the fsync that
// follows: failing that sync alone fails the save too.
TEST(SaveGuarantees, FailedSyncFailsTheSave) {
  const std::string small = tree_json("t", "1 a\n1.1 b\n2 c", {"1"});
  const std::string large = saved_tree(30000);  // about 1.5 MB
  ASSERT_GE(large.size(), std::size_t{1} << 20);
  struct Case {
    const char* what;
    const std::string& tree;
    std::vector<std::string> arguments;
    const char* failing;
  };
  const std::vector<Case> cases = {
      {"a view that keeps the file", small, {"t"}, "fsync,fdatasync,sync_file_range"},
      {"a move onto itself: the same bytes, compared",
       small,
       {"t", "--de=2", "--para=2"},
       "fsync,fdatasync,sync_file_range"},
      {"an add: a new file", small, {"t", "--ag=d"}, "fsync,fdatasync,sync_file_range"},
      {"a large view, its data sync failing", large, {"t"}, "fdatasync,sync_file_range"},
      {"a large add, its data sync failing", large, {"t", "--ag=d"}, "fdatasync,sync_file_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t.json"), c.tree);
    {
      TempDir healthy;
      write_file(healthy.file("t.json"), c.tree);
      ASSERT_EQ(run_tool(healthy, c.arguments).status, 0);  // only the sync fails below
    }
    Launch how;
    how.environment = failing_syncs(c.failing, "files");
    RunResult result = run_tool_with_output(dir, c.arguments, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(dir.file("t.json")) == c.tree) << "the tree changed";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

// A small file system of its own, full, for as long as the object lives.
struct FullTmpfs {
  TempDir place;
  bool mounted = false;
  explicit FullTmpfs(const std::string& old) {
    // Mounting needs privileges that even root may lack, as in a container; the test reads
    // `mounted` before it relies on the disk.
    mounted = mount("tilv-test", place.path.c_str(), "tmpfs", 0, "size=200k") == 0;
    if (!mounted) {
      return;
    }
    // The old tree is written before the filler so that it gets its space; the filler then takes
    // the rest in 4 kB blocks until a write fails.
    write_file(place.file("t.json"), old);
    int filler = open(place.file("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
  }
  // The body runs before `place` is destroyed, so the file system is unmounted first and TempDir
  // can then remove the empty mount point.
  ~FullTmpfs() {
    if (mounted) {
      umount(place.path.c_str());
    }
  }
  FullTmpfs(const FullTmpfs&) = delete;
  FullTmpfs& operator=(const FullTmpfs&) = delete;
};

// A rewrite in place that finds no room for the document: the room is
// asked for before a byte is overwritten, so the old tree stays whole. The
// directory refuses new files, so the rewrite goes in place: the user's
// own, made 0555 (as root, given to the user nobody first, whom its mode
// binds). No room is a file system of its own made full, which needs root
// to mount, or as any user the file-size limit between the old file's size
// and the new one's.
TEST(SaveGuarantees, InPlaceRewriteWithNoRoomKeepsTheOldFile) {
  TILV_SKIP_UNLESS_OTHER_USER();
  const std::string old = unsorted_tree(2200);  // about 120 kB, saved about 150 kB
  for (bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "a full disk" : "the file-size limit");
    std::unique_ptr<FullTmpfs> disk;
    std::unique_ptr<TempDir> plain;
    Launch how;
    how.as_other_user = true;
    if (full_disk) {
      disk = std::make_unique<FullTmpfs>(old);
      if (!disk->mounted) {
        note_not_run("a full disk: no tmpfs can be mounted here (it needs root)");
        continue;
      }
    } else {
      plain = std::make_unique<TempDir>();
      write_file(plain->file("t.json"), old);
      how.file_size_limit = old.size() + 1000;
    }
    const TempDir& dir = disk != nullptr ? disk->place : *plain;
    const std::vector<std::string> names = disk != nullptr
                                               ? std::vector<std::string>{"filler", "t.json"}
                                               : std::vector<std::string>{"t.json"};
    ASSERT_TRUE(hand_over_to_other_user(dir));
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    RunResult result = run_tool_with_output(dir, {"t"}, how);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(dir.file("t.json")) == old) << "the old tree is not whole";
    EXPECT_EQ(names_in(dir), names);
  }
}

}  // namespace
}  // namespace tilv::testing
