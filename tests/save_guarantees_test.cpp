// What a save promises beyond the bytes it writes, through the built binary:
// signals in the middle of a save, the leftovers of a killed one, the owner
// of a tree kept by another user, a full disk under the in-place rewrite, and
// a run that would write back the same bytes.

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
#include <random>
#include <thread>

#include "store/paths.h"
#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// A tree in the saved layout with `count` root branches.
std::string saved_tree(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  return tree_json("t", lines);
}

TEST(SaveGuarantees, SignalsDuringSaveLeaveOldOrNewTreeAndNothingElse) {
#if defined(TILV_HOSTILE_SMALL)
  constexpr int kBranches = 40000;
#else
  constexpr int kBranches = 150000;  // about 7 MB
#endif
  TempDir dir;
  const std::string old = saved_tree(kBranches);
  write_file(dir.file("t.json"), old);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool(dir, {"t", "--ag=novo"}).status, 0);
  auto whole = std::chrono::steady_clock::now() - begin;
  const std::string added = read_file(dir.file("t.json"));
  ASSERT_NE(added, old);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 5 / 4;
  int rounds = static_cast<int>(std::clamp<long long>(9000000 / (span_us + 1), 12, 60));
  std::mt19937 random(12);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int ended_by_signal = 0;
  TempDir logs;
  for (int round = 0; round < rounds; ++round) {
    int signal_number = signals[round % 3];
    SCOPED_TRACE(::testing::Message() << "round " << round << ", signal " << signal_number);
    write_file(dir.file("t.json"), old);
    pid_t child = launch_tool(dir, {"t", "--ag=novo"}, {}, logs.file("err"));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span_us + 1)));
    kill(child, signal_number);
    RunResult result = finish_tool(child, logs.file("err"));
    ASSERT_TRUE(result.status == 0 || result.status == 128 + signal_number) << result.status;
    ended_by_signal += result.status != 0 ? 1 : 0;
    std::string now = read_file(dir.file("t.json"));
    ASSERT_TRUE(now == old || now == added) << now.size() << " bytes";
    ASSERT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
  std::cout << "signals: " << rounds << ", of which ended the run " << ended_by_signal << '\n';
}

// Waits until a file other than t.json stands in `dir` with `size` bytes:
// the new file, complete and about to be synced.
bool wait_for_complete_new_file(const TempDir& dir, std::uintmax_t size) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    for (const std::string& name : names_in(dir)) {
      std::error_code ignored;
      if (name != "t.json" && std::filesystem::file_size(dir.file(name), ignored) == size) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(SaveGuarantees, SignalWhileTheNewFileIsSyncedRemovesIt) {
  if (!have_strace()) {
    GTEST_SKIP() << "strace is not installed";
  }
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

TEST(SaveGuarantees, RunRemovesOnlyTheLeftoversOfItsOwnTree) {
  TempDir dir;
  const std::string tree = tree_json("t", "1 a");
  write_file(dir.file("t.json"), tree);
  const std::vector<std::string> leftovers = {".t.json.4242-17.tmp", ".t.json.1-999999999.tmp"};
  const std::vector<std::string> others = {
      ".u.json.4242-17.tmp",         // another tree's
      ".t.json.4242-17.tmp.bak",     // not the exact form
      ".t.json.4242-.tmp",           // no tag
      ".t.json.-17.tmp",             // no pid
      ".t.json.42a2-17.tmp",         // not a number
      "t.json.4242-17.tmp",          // no leading dot
      "..t.json.4242-17.tmp",        // one dot too many
      ".t.json.json.4242-17.tmp",    // the tree t.json.json
      ".t.json.4242-17.tmp.4-5.tmp"  // a leftover of the file above
  };
  for (const std::string& name : leftovers) {
    write_file(dir.file(name), std::string(1000, 'x'));
  }
  for (const std::string& name : others) {
    write_file(dir.file(name), "keep");
  }
  std::filesystem::create_directory(dir.file(".t.json.5-6.tmp"));  // not a file the save makes
  RunResult result = run_tool(dir, {"t"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected = others;
  expected.push_back(".t.json.5-6.tmp");
  expected.push_back("t.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
  for (const std::string& name : others) {
    EXPECT_EQ(read_file(dir.file(name)), "keep") << name;
  }
  EXPECT_EQ(read_file(dir.file("t.json")), tree);
}

// The new files of a long tree name are cut: a run clears those of its own
// tree, and keeps the kept previous file, names of the new-file form that
// the tool never makes for it, and what belongs to trees whose names start
// alike.
TEST(SaveGuarantees, RunRemovesTheLeftoversOfLongNamesAndNothingElse) {
  for (std::size_t length : {std::size_t{195}, std::size_t{196}, std::size_t{230}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string name = std::string(length, 'n');
    const std::string file = name + ".json";
    const std::string tree = tree_json(name, "1 a");
    write_file(dir.file(file), tree);
    const std::vector<std::string> leftovers = {
        temp_file_name(file, 4242, 17),
        temp_file_name(file + "~", 4242, 18),  // the kept file's new file
    };
    const std::vector<std::string> others = {
        file + "~",                                 // the kept file itself
        temp_file_name(name + "x.json", 4242, 17),  // a tree that starts alike
        temp_file_name(file + "~~", 4242, 17),      // the kept file of another
        temp_file_name(name + ".jsox", 4242, 17),   // as long, another end
        temp_file_name(file, 4242, 17) + ".bak",    // not the exact form
    };
    for (const std::string& leftover : leftovers) {
      write_file(dir.file(leftover), std::string(1000, 'x'));
    }
    for (const std::string& other : others) {
      write_file(dir.file(other), "keep");
    }
    RunResult result = run_tool(dir, {name});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> expected = others;
    expected.push_back(file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(read_file(dir.file(file)), tree);
  }
}

TEST(SaveGuarantees, SameBytesLeaveTheFileWhereItIs) {
  TempDir dir;
  const std::string saved = tree_json("t", "1 a\n1.1 b\n2 c", {"1"});
  write_file(dir.file("t.json"), saved);
  ASSERT_EQ(link(dir.file("t.json").c_str(), dir.file("outro-nome").c_str()), 0);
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
      {"another layout", unsorted_tree(2), {"t"}, normal_layout_of(unsorted_tree(2))},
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
  EXPECT_EQ(read_file(dir.file("t.json")), normal_layout_of(unsorted_tree(50)));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// A small file system of its own, full, for as long as the object lives.
struct FullTmpfs {
  TempDir place;
  bool mounted = false;
  explicit FullTmpfs(const std::string& old) {
    mounted = mount("tilv-test", place.path.c_str(), "tmpfs", 0, "size=200k") == 0;
    if (!mounted) {
      return;
    }
    write_file(place.file("t.json"), old);
    int filler = open(place.file("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
  }
  ~FullTmpfs() {
    if (mounted) {
      umount(place.path.c_str());
    }
  }
  FullTmpfs(const FullTmpfs&) = delete;
  FullTmpfs& operator=(const FullTmpfs&) = delete;
};

TEST(SaveGuarantees, InPlaceRewriteWithoutRoomKeepsTheOldFile) {
  const std::string old = unsorted_tree(2200);  // about 120 kB, saved about 150 kB
  ASSERT_GT(normal_layout_of(old).size(), old.size());
  {
    SCOPED_TRACE("a file size limit between the old length and the new");
    TempDir dir;
    write_file(dir.file("t.json"), old);
    ASSERT_TRUE(hand_over_to_other_user(dir));
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    Launch how;
    how.as_other_user = true;
    how.file_size_limit = (old.size() + normal_layout_of(old).size()) / 2;
    RunResult result = run_tool(dir, {"t"}, how);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(read_file(dir.file("t.json")), old);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
  if (geteuid() != 0) {
    return;  // a full file system of its own needs root
  }
  SCOPED_TRACE("a full file system");
  FullTmpfs disk(old);
  if (!disk.mounted) {
    std::cout << "no tmpfs could be mounted here; the full disk case was not run\n";
    return;
  }
  ASSERT_TRUE(hand_over_to_other_user(disk.place));
  ASSERT_EQ(chmod(disk.place.path.c_str(), 0555), 0);
  Launch how;
  how.as_other_user = true;
  RunResult result = run_tool(disk.place, {"t"}, how);
  chmod(disk.place.path.c_str(), 0755);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_EQ(read_file(disk.place.file("t.json")), old);
  EXPECT_EQ(names_in(disk.place), (std::vector<std::string>{"filler", "t.json"}));
}

}  // namespace
}  // namespace tilv::testing
