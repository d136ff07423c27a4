// A tree with an object the reader skips is saved with its previous bytes
// kept beside it. Where the kept file cannot be written whole (a full file
// system of its own, or a file-size limit standing in for one where none
// can be mounted) or the tree file then cannot be, the run refuses with the
// save message, and the tree file and an older kept file stay byte for
// byte, with nothing new beside them. A run killed at any of its steps
// leaves, once the next run has cleared what it left, the old tree with the
// older kept file or the new tree with the new one; and where the older
// kept file may have no second name, a copy stands in for it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// About 1.4 MB in the saved layout, but for one object the reader skips.
std::string tree_with_a_skipped_object() {
  std::string lines;
  for (int i = 1; i <= 30000; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  std::string tree = tree_json("t", lines);
  tree.insert(tree.find("    {"), "    { \"nome\": \"x\", \"id\": \"999999\" },\n");
  return tree;
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

void expect_both_files_as_they_were(const TempDir& dir, const RunResult& result,
                                    const std::string& tree,
                                    const std::vector<std::string>& others = {}) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_TRUE(read_file(dir.file("t.json")) == tree);
  EXPECT_EQ(read_file(dir.file("t.json~")), "older");
  std::vector<std::string> names = others;
  names.push_back("t.json");
  names.push_back("t.json~");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dir), names);
}

// A small file system of its own, for as long as the object lives.
struct SmallTmpfs {
  TempDir place;
  bool mounted = false;
  explicit SmallTmpfs(const char* size) {
    mounted = mount("tilv-test", place.path.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallTmpfs() {
    if (mounted) {
      umount(place.path.c_str());
    }
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};

// No room for the kept file, or room for it and none for the tree file's
// new file after it. A full disk of its own needs a mount, so root: in 2 MB
// the kept file finds no room; in 3 MB it does, and the new file then finds
// none. The file-size limit makes the same state as any user: below the
// tree's size the kept file (the bytes as read) finds no room; just above
// it the kept file does, and the new file, longer by the branch the run
// adds, then finds none.
TEST(KeptFileRun, NoRoomLeavesTheOlderKeptFile) {
  const std::string tree = tree_with_a_skipped_object();
  const std::vector<std::string> add = {"t", "--ag=" + std::string(400, 'x')};
  const struct {
    const char* what;
    const char* disk;  // the size of a file system of its own, or null
    rlim_t limit;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a full disk for the kept file", "size=2m", RLIM_INFINITY, {"t"}},
      {"a full disk for the tree file", "size=3m", RLIM_INFINITY, {"t"}},
      {"the kept file past the file-size limit", nullptr, tree.size() / 2, {"t"}},
      {"the tree file past the file-size limit", nullptr, tree.size() + 100, add},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SmallTmpfs> disk;
    std::unique_ptr<TempDir> plain;
    if (c.disk != nullptr) {
      disk = std::make_unique<SmallTmpfs>(c.disk);
      if (!disk->mounted) {
        note_not_run(std::string(c.what) + ": no tmpfs can be mounted here (it needs root)");
        continue;
      }
    } else {
      plain = std::make_unique<TempDir>();
    }
    const TempDir& dir = disk != nullptr ? disk->place : *plain;
    write_file(dir.file("t.json"), tree);
    write_file(dir.file("t.json~"), "older");
    Launch how;
    how.file_size_limit = c.limit;
    expect_both_files_as_they_were(dir, run_tool(dir, c.arguments, how), tree);
  }
}

// A small tree with an object the reader skips (a third member), and what a
// save of it with the branch "e" added makes.
const std::string kSkipping =
    "{\n  \"nome\": \"t\",\n  \"galhos\": [\n    { \"id\": \"1\", \"nome\": \"a\" },\n"
    "    { \"id\": \"2\", \"nome\": \"b\", \"feito\": true }\n  ]\n}\n";
const std::string kSkippingSaved = tree_json("t", "1 a\n2 e");

// An edit that renumbers writes ids that keep their size over their old
// bytes, but not in the bytes that become the kept file: a delete and a move
// whose renumbered ids keep their size leave the kept file the file as read.
TEST(KeptFileRun, RenumberingEditsKeepTheFileAsRead) {
  const std::string skipping =
      "{\n  \"nome\": \"t\",\n  \"galhos\": [\n    { \"id\": \"1\", \"nome\": \"a\" },\n"
      "    { \"id\": \"1.1\", \"nome\": \"b\" },\n    { \"id\": \"1.1.1\", \"nome\": \"c\" },\n"
      "    { \"id\": \"1.1.1.1\", \"nome\": \"d\" },\n"
      "    { \"id\": \"1.1.1.1.1\", \"nome\": \"e\", \"feito\": true },\n"
      "    { \"id\": \"1.1.1.1.2\", \"nome\": \"f\" },\n"
      "    { \"id\": \"1.1.1.1.3\", \"nome\": \"g\" }\n  ]\n}\n";
  const struct {
    std::vector<std::string> arguments;
    std::string lines_after;
  } cases[] = {
      {{"t", "--dg=1.1.1.1.2"}, "1 a\n1.1 b\n1.1.1 c\n1.1.1.1 d\n1.1.1.1.2 g"},
      {{"t", "--de=1.1.1.1.3", "--para=1.1.1.1.1"},
       "1 a\n1.1 b\n1.1.1 c\n1.1.1.1 d\n1.1.1.1.1 g\n1.1.1.1.2 f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    TempDir dir;
    write_file(dir.file("t.json"), skipping);
    RunResult result = run_tool(dir, c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir.file("t.json")), tree_json("t", c.lines_after));
    EXPECT_EQ(read_file(dir.file("t.json~")), skipping);
  }
}

// What stands at the kept file's name before a kept-file run: an older kept
// file (one the system may give a second name, and one it may not), or none.
struct KeptFileState {
  const char* what;
  bool older;
  bool link_fails;
};
constexpr KeptFileState kKeptFileStates[] = {
    {"an older kept file", true, false},
    {"an older kept file that may have no second name", true, true},
    {"no kept file yet", false, false},
};

// The calls that change or sync files of a run, in order, as the stand-in
// counts them (tests/fail_sync.cpp).
std::vector<std::string> steps_of(const TempDir& dir, const std::vector<std::string>& arguments,
                                  Launch how) {
  TempDir logs;
  how.environment.push_back("TILV_STEP_LOG=" + logs.file("steps"));
  RunResult result = run_tool(dir, arguments, how);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> steps;
  std::ifstream in(logs.file("steps"));
  for (std::string line; std::getline(in, line);) {
    steps.push_back(line);
  }
  return steps;
}

// Kills a kept-file run at each of its steps in turn (on entering the call,
// so that the step before it is done), then runs a refused edit, whose lock
// clears what the killed run left. The tree and the kept file are then
// either both as they were (no kept file where there was none) or both as
// the run left them, byte for byte, with nothing else beside them; the
// tree file's rename is the step that turns one into the other. With the
// older kept file's second name, and with a copy of it where the system
// gives it none.
TEST(KeptFileRun, AKillAtEveryStepLeavesTheOldOrTheNewTreeWithItsKeptFile) {
  for (const auto& c : kKeptFileStates) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto lay_out = [&] {
      for (const std::string& name : names_in(dir)) {
        std::filesystem::remove(dir.file(name));
      }
      write_file(dir.file("t.json"), kSkipping);
      if (c.older) {
        write_file(dir.file("t.json~"), "older");
      }
    };
    Launch how;
    how.environment = failing_syncs("none");
    if (c.link_fails) {
      how.environment.push_back("TILV_FAIL_LINK=1");
    }
    lay_out();
    const std::vector<std::string> steps = steps_of(dir, {"t", "--ag=e"}, how);
    ASSERT_EQ(read_file(dir.file("t.json")), kSkippingSaved);
    // The tree file's rename is the last rename of the run.
    const auto last_rename = std::find(steps.rbegin(), steps.rend(), "rename");
    ASSERT_NE(last_rename, steps.rend());
    const std::size_t new_from = static_cast<std::size_t>(steps.rend() - last_rename) + 1;
    for (std::size_t nth = 1; nth <= steps.size(); ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << "killed at step " << nth << " of " << steps.size() << ", " << steps[nth - 1]);
      lay_out();
      Launch killed = how;
      killed.environment.push_back("TILV_KILL_AT=" + std::to_string(nth));
      ASSERT_EQ(run_tool(dir, {"t", "--ag=e"}, killed).status, 128 + SIGKILL);
      RunResult next = run_tool(dir, {"t", "--dg=99"});
      ASSERT_EQ(next.status, 1);
      ASSERT_EQ(next.err, "tilvor: galho não encontrado: 99\n");
      if (nth < new_from) {
        EXPECT_EQ(read_file(dir.file("t.json")), kSkipping);
        if (c.older) {
          EXPECT_EQ(read_file(dir.file("t.json~")), "older");
          EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
        } else {
          EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
        }
      } else {
        EXPECT_EQ(read_file(dir.file("t.json")), kSkippingSaved);
        EXPECT_EQ(read_file(dir.file("t.json~")), kSkipping);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
      }
    }
  }
}

// Where the older kept file may have no second name, a synced copy of it,
// with its mode, stands in: a tree file's rename refused after the kept
// file's commit still gives it back byte for byte, and a save that goes
// through leaves no copy behind. Where it can be neither linked nor read,
// the run refuses before it touches anything. A link is made to fail by the
// stand-in, or by the system itself where it protects another user's files
// from links (the older kept file is root's, the run nobody's).
TEST(KeptFileRun, AnOlderKeptFileWithoutASecondNameIsCopiedOrTheRunRefused) {
  const struct {
    const char* what;
    bool protected_by_the_system;
    bool readable;
    const char* rename_refused;
  } cases[] = {
      {"link refused, tree's rename refused", false, true, "t.json"},
      {"link refused, saved", false, true, ""},
      {"link refused, older kept file unreadable", false, false, ""},
      {"another user's kept file, tree's rename refused", true, true, "t.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.protected_by_the_system &&
        (geteuid() != 0 || read_file("/proc/sys/fs/protected_hardlinks") != "1\n" ||
         !why_other_user_cannot_run().empty())) {
      note_not_run(std::string(c.what) + ": needs root, fs.protected_hardlinks and another user");
      continue;
    }
    TempDir dir;
    write_file(dir.file("t.json"), kSkipping);
    write_file(dir.file("t.json~"), "older");
    ASSERT_EQ(chmod(dir.file("t.json~").c_str(), c.readable ? 0640 : 0), 0);
    Launch how;
    how.environment = failing_renames_to(c.rename_refused);
    if (c.protected_by_the_system) {
      ASSERT_TRUE(hand_over_to_other_user(dir));
      ASSERT_EQ(chown(dir.file("t.json~").c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(dir.file("t.json~").c_str(), 0644), 0);
      how.as_other_user = true;
    } else {
      how.environment.push_back("TILV_FAIL_LINK=1");
      how.as_other_user = !c.readable;  // root reads what its mode forbids
      if (how.as_other_user) {
        TILV_SKIP_UNLESS_OTHER_USER();
        ASSERT_TRUE(hand_over_to_other_user(dir));
      }
    }
    const mode_t older_mode = stat_of(dir.file("t.json~")).st_mode;
    RunResult result = run_tool_with_output(dir, {"t", "--ag=e"}, how);
    const bool saves = c.readable && *c.rename_refused == '\0';
    EXPECT_EQ(result.status, saves ? 0 : 1) << result.err;
    EXPECT_EQ(read_file(dir.file("t.json")), saves ? kSkippingSaved : kSkipping);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
    if (saves) {
      EXPECT_EQ(read_file(dir.file("t.json~")), kSkipping);
      continue;
    }
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(stat_of(dir.file("t.json~")).st_mode & 0777, older_mode & 0777);
    if (!c.readable) {
      ASSERT_EQ(chmod(dir.file("t.json~").c_str(), 0600), 0);
    }
    EXPECT_EQ(read_file(dir.file("t.json~")), "older");
  }
}

// The kept file's own rename refused as the save commits (the disk lost the
// directory's write): the save fails before the tree file is touched, the
// older kept file stays byte for byte, and nothing the save made stands
// beside them, neither the kept file's new file nor the older one's second
// name (a link, a copy where no link may be made) or the mark that there
// was none.
TEST(KeptFileRun, TheKeptFilesRenameRefusedLeavesBothFilesAndNothingBeside) {
  for (const auto& c : kKeptFileStates) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t.json"), kSkipping);
    if (c.older) {
      write_file(dir.file("t.json~"), "older");
    }
    Launch how;
    how.environment = failing_renames_to("t.json~");
    if (c.link_fails) {
      how.environment.push_back("TILV_FAIL_LINK=1");
    }
    RunResult result = run_tool_with_output(dir, {"t", "--ag=e"}, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(dir.file("t.json")), kSkipping);
    if (c.older) {
      EXPECT_EQ(read_file(dir.file("t.json~")), "older");
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
    } else {
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
    }
  }
}

}  // namespace
}  // namespace tilv::testing
