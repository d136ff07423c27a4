// Saving and locking through the built binary, under the faults that a real
// disk and real users bring: failing system calls, locks held by others,
// many runs at once, links, modes and places that cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "store/lock.h"
#include "store/reader.h"
#include "tests/support.h"
#include "tests/test_texts.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// Which call (counting from 1 among calls of `name`) touches the new file
// first, read from a trace of an undisturbed run of the same command.
int nth_call_on_temp(const std::string& trace, const std::string& name) {
  std::istringstream lines(trace);
  std::string line;
  std::string temp_fd;
  int count = 0;
  static const std::regex create(R"re(^openat\(.*O_EXCL.*\) = (\d+))re");
  for (std::smatch m; std::getline(lines, line);) {
    if (temp_fd.empty() && std::regex_search(line, m, create)) {
      temp_fd = m[1];
    }
    if (line.rfind(name + "(", 0) != 0) {
      continue;
    }
    ++count;
    bool on_temp =
        !temp_fd.empty() && (line.rfind(name + "(" + temp_fd + ",", 0) == 0 ||
                             line.rfind(name + "(" + temp_fd + ")", 0) == 0 ||
                             (name == "rename" && line.find(".tmp\"") != std::string::npos));
    if (on_temp) {
      return count;
    }
  }
  return 0;
}

TEST(TreeFileFaults, FailedCallsDuringSaveKeepTheOldFile) {
  TILV_SKIP_UNLESS_TRACING();
  const std::string old = unsorted_tree(300);
  const char* const faults[][2] = {
      {"write", "ENOSPC"}, {"fsync", "EIO"}, {"close", "EIO"}, {"rename", "EIO"}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault[0]);
    TempDir dir;
    TempDir logs;
    write_file(dir.file("t.json"), old);
    Launch tracing;
    tracing.prefix = {"strace", "-o", logs.file("trace"), "-e",
                      "trace=openat,close,write,fsync,rename"};
    ASSERT_EQ(run_tool(dir, {"t"}, tracing).status, 0);
    int nth = nth_call_on_temp(read_file(logs.file("trace")), fault[0]);
    ASSERT_GT(nth, 0);
    write_file(dir.file("t.json"), old);
    Launch failing;
    failing.prefix = {
        "strace", "-o", "/dev/null", "-e",
        std::string("inject=") + fault[0] + ":error=" + fault[1] + ":when=" + std::to_string(nth)};
    RunResult result = run_tool(dir, {"t"}, failing);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(read_file(dir.file("t.json")), old);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

// A save that repeats the file up to near its end writes that start from
// the run's copy of the file, a few megabytes at a step, to the same bytes:
// for an edit of the last branch to a text of the same length, and for a
// collapsed id naming no branch, which the save drops.
TEST(TreeFileFaults, RepeatedStartIsWrittenWhole) {
  constexpr int kBranches = 150000;  // a start of some 6 MB, past one step
  std::string lines;
  for (int i = 1; i <= kBranches; ++i) {
    lines += std::to_string(i) + " galho " + std::to_string(i) + "\n";
  }
  const std::string last = std::to_string(kBranches);
  std::string edited = lines.substr(0, lines.size() - last.size() - 1) + "999999\n";
  struct Case {
    const char* what;
    std::string old;
    std::vector<std::string> arguments;
    std::string saved;
  };
  const Case cases[] = {
      {"same length",
       tree_json("t", lines),
       {"t", "--em=" + last + ".", "--eg=galho 999999"},
       tree_json("t", edited)},
      {"shorter", tree_json("t", lines, {"999999"}), {"t"}, tree_json("t", lines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t.json"), c.old);
    RunResult result = run_tool(dir, c.arguments, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(dir.file("t.json")) == c.saved);  // no diff of megabytes
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

// A run of the binary with its standard output in a file, started and left
// to run while the test does something else.
struct RunningTool {
  TempDir logs;
  int out_fd = -1;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
  RunningTool(const TempDir& dir, const std::vector<std::string>& arguments, Launch how = {}) {
    out_fd = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    how.stdout_fd = out_fd;
    started = std::chrono::steady_clock::now();
    pid = launch_tool(dir, arguments, how, logs.file("err"));
  }
  RunResult finish() {
    RunResult result = finish_tool(pid, logs.file("err"));
    close(out_fd);
    result.out = read_file(logs.file("out"));
    return result;
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;
};

constexpr char kBusy[] = "tilvor: árvore em uso por outro processo: t.json\n";

// The two locks a run takes (the directory's, then the tree file's), each
// held by another process for a measured time well inside the run's wait:
// the run must still be waiting when the holder lets go, then save on the
// file as it finds it.
TEST(TreeFileFaults, RunWaitsForALockAsLongAsAnotherProcessHoldsIt) {
  constexpr auto kHeld = std::chrono::milliseconds(1500);
  struct Case {
    const char* what;
    const char* held;  // "" for the directory
    bool file_there;
  };
  const Case cases[] = {
      {"the directory held", "", true},
      {"the tree file held", "t.json", true},
      {"the directory held, no tree file yet", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.file_there) {
      write_file(dir.file("t.json"), tree_json("t", "1 a"));
    }
    HeldLock other(*c.held == '\0' ? dir.path.string() : dir.file(c.held));
    ASSERT_TRUE(other.locked);
    RunningTool run(dir, {"t", "--ag=novo"});
    std::this_thread::sleep_for(kHeld);
    EXPECT_FALSE(has_ended(run.pid)) << "the run ended while the lock was held";
    other.release();
    RunResult result = run.finish();
    EXPECT_GE(std::chrono::steady_clock::now() - run.started, kHeld);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("t\n", 0), 0u) << result.out;
    EXPECT_EQ(read_file(dir.file("t.json")),
              c.file_there ? tree_json("t", "1 a\n2 novo") : tree_json("t", "1 novo"));
  }
}

// A lock held past the run's whole wait: the run gives up after that wait,
// not before, with the message and nothing printed or written. The rows
// wait side by side, so the table takes one wait and not one for each.
TEST(TreeFileFaults, RunGivesUpOnALockHeldPastItsWait) {
  struct Case {
    const char* what;
    const char* held;  // "" for the directory
    bool file_there;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"the directory held, a view", "", true, {"t"}},
      {"the tree file held, an add", "t.json", true, {"t", "--ag=novo"}},
      {"the directory held, no tree file yet", "", false, {"t", "--ag=novo"}},
  };
  const std::string old = unsorted_tree(3);
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<HeldLock>> holders;
  std::vector<std::unique_ptr<RunningTool>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    const TempDir& dir = *dirs.back();
    if (c.file_there) {
      write_file(dir.file("t.json"), old);
    }
    holders.push_back(
        std::make_unique<HeldLock>(*c.held == '\0' ? dir.path.string() : dir.file(c.held)));
    ASSERT_TRUE(holders.back()->locked) << c.what;
    runs.push_back(std::make_unique<RunningTool>(dir, c.arguments));
  }
  // When each run ended, seen from here: the runs are waited for in turn,
  // and a run that gave up early must not pass for one that waited.
  // A run still waiting at three times its wait waits without end: it is
  // stopped, and the test fails on it.
  std::vector<std::chrono::steady_clock::duration> waited(cases.size());
  const auto deadline =
      std::chrono::steady_clock::now() + 3 * std::chrono::seconds(kLockWaitSeconds);
  for (std::size_t ended = 0; ended < cases.size();) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (waited[i] == std::chrono::steady_clock::duration::zero() && has_ended(runs[i]->pid)) {
        waited[i] = std::chrono::steady_clock::now() - runs[i]->started;
        ++ended;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (waited[i] == std::chrono::steady_clock::duration::zero()) {
          ADD_FAILURE() << cases[i].what << ": still waiting after three times the lock's wait";
          kill(runs[i]->pid, SIGKILL);
        }
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    RunResult result = runs[i]->finish();
    holders[i]->release();
    EXPECT_GE(waited[i], std::chrono::seconds(kLockWaitSeconds));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kBusy);
    EXPECT_EQ(result.out, "");
    if (cases[i].file_there) {
      EXPECT_EQ(read_file(dirs[i]->file("t.json")), old);
    }
    EXPECT_EQ(names_in(*dirs[i]), cases[i].file_there ? std::vector<std::string>{"t.json"}
                                                      : std::vector<std::string>{});
  }
}

// A save through a symbolic link writes the file the link names, keeps the
// link a link and the file's mode as it was.
TEST(TreeFileFaults, SaveThroughALinkKeepsTheLinkAndTheMode) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/t.json"), unsorted_tree(3));
  ASSERT_EQ(chmod(dir.file("real/t.json").c_str(), 0604), 0);
  ASSERT_EQ(symlink("real/t.json", dir.file("t.json").c_str()), 0);
  RunResult result = run_tool(dir, {"t"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("t.json")));
  EXPECT_EQ(read_file(dir.file("real/t.json")), unsorted_tree_saved(3));
  struct stat info;
  ASSERT_EQ(stat(dir.file("real/t.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"real", "t.json"}));
}

// Permissions do not bind root, so these runs drop to another user when the
// tests run as root.
void hand_over(const TempDir& dir) { ASSERT_TRUE(hand_over_to_other_user(dir)); }

// Every regular file under `dir` with its bytes, and every other entry
// with its kind, so that a failed run can be shown to have left all as it
// was.
std::map<std::string, std::string> everything_in(const TempDir& dir) {
  std::map<std::string, std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path, ignored)) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path).string();
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) {
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      chmod(entry.path().c_str(), info.st_mode | S_IRUSR);  // so that a test as its owner reads it
      found[name] =
          "file " + std::to_string(info.st_mode & 07777) + ": " + read_file(entry.path().string());
      chmod(entry.path().c_str(), info.st_mode & 07777);
    } else {
      found[name] = S_ISDIR(info.st_mode) ? "directory" : "other";
    }
  }
  return found;
}

// Places a save cannot write: the run says so with the path as formed, prints
// nothing and leaves every file and folder as it was. Permissions do not
// bind root, so the rows on a read-only file run as another user when the
// tests run as root.
TEST(TreeFileFaults, PlacesThatCannotBeWrittenAreReportedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> arguments;
    bool as_other_user;
    std::string err;
  };
  auto read_only = [](const std::string& content) {
    return [content](const TempDir& dir) {
      write_file(dir.file("t.json"), content);
      ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0444), 0);
    };
  };
  const std::vector<Case> cases = {
      {"the path names a directory",
       [](const TempDir& dir) { std::filesystem::create_directory(dir.file("t.json")); },
       {"t"},
       false,
       kSaveFailed},
      {"a missing directory",
       [](const TempDir&) {},
       {"falta/t"},
       false,
       "tilvor: não foi possível gravar: falta/t.json\n"},
      {"a path through a regular file",
       [](const TempDir& dir) { write_file(dir.file("arquivo"), "não é diretório"); },
       {"arquivo/t"},
       false,
       "tilvor: não foi possível gravar: arquivo/t.json\n"},
      {"a read-only file rewritten", read_only(unsorted_tree(3)), {"t"}, true, kSaveFailed},
      {"a read-only file, an add",
       read_only(tree_json("t", "1 a")),
       {"t", "--ag=b"},
       true,
       kSaveFailed},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_other_user && !why_other_user_cannot_run().empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
      continue;
    }
    TempDir dir;
    c.make(dir);
    const std::map<std::string, std::string> before = everything_in(dir);
    Launch how;
    if (c.as_other_user) {
      ASSERT_TRUE(hand_over_to_other_user(dir));
      how.as_other_user = true;
    }
    RunResult result = run_tool_with_output(dir, c.arguments, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(everything_in(dir), before);
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run: " << skipped << " (" << why_other_user_cannot_run() << ")";
  }
}

TEST(TreeFileFaults, ClosedDirectoryFallsBackToWritingInPlace) {
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  write_file(dir.file("t.json"), unsorted_tree(40));
  const std::string saved = unsorted_tree_saved(40);
  hand_over(dir);
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  Launch how;
  how.as_other_user = true;
  RunResult result = run_tool(dir, {"t"}, how);
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.file("t.json")), saved);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// Many runs adding to one tree at once: each must see the one before it,
// in an open directory and in directories that keep a user from the
// directory's lock, the new file, or both, whether the save renames a new
// file in place of the locked one or rewrites it in place.
TEST(TreeFileFaults, ConcurrentAddsAllLand) {
  struct Case {
    const char* what;
    mode_t directory_mode;
    int runs;
    bool as_other_user;
  };
  const Case cases[] = {
      {"an open directory, the tree made by a first run", 0755, 32, false},
      {"may not be listed", 0333, 16, true},
      {"takes no new file", 0555, 16, true},
      {"may only be searched", 0111, 16, true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_other_user && !why_other_user_cannot_run().empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
      continue;
    }
    TempDir dir;
    Launch how;
    if (c.as_other_user) {
      write_file(dir.file("t.json"), tree_json("t", "1 primeiro"));
      ASSERT_TRUE(hand_over_to_other_user(dir));
      how.as_other_user = true;
    } else {
      RunResult first = run_tool(dir, {"t", "--ag=primeiro"});
      ASSERT_EQ(first.status, 0) << first.err;
    }
    ASSERT_EQ(chmod(dir.path.c_str(), c.directory_mode), 0);
    std::vector<std::unique_ptr<TempDir>> logs;
    std::vector<pid_t> children;
    for (int i = 0; i < c.runs; ++i) {
      logs.push_back(std::make_unique<TempDir>());  // a binary copy each: one may not be
      children.push_back(launch_tool(dir, {"t", "--ag=c" + std::to_string(i)}, how,
                                     logs.back()->file("err")));  // overwritten while it runs
    }
    for (int i = 0; i < c.runs; ++i) {
      RunResult result = finish_tool(children[i], logs[i]->file("err"));
      EXPECT_EQ(result.status, 0) << result.err;
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
    LoadedTree tree = load_tree_file(dir.file("t.json"), nullptr, false);
    std::vector<std::string> texts;
    for (const Node& node : tree.nodes) {
      texts.emplace_back(node.nome);
    }
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected = {"primeiro"};
    for (int i = 0; i < c.runs; ++i) {
      expected.push_back("c" + std::to_string(i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run: " << skipped << " (" << why_other_user_cannot_run() << ")";
  }
}

// With no tree file and a directory that may not be opened there is nothing
// every run can lock: a new tree there is refused rather than saved
// unguarded.
TEST(TreeFileFaults, NewTreeInADirectoryThatMayNotBeListedIsRefused) {
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  hand_over(dir);
  ASSERT_EQ(chmod(dir.path.c_str(), 0333), 0);
  Launch how;
  how.as_other_user = true;
  RunResult result = run_tool(dir, {"t", "--ag=novo"}, how);
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tilvor: não foi possível travar a árvore: t.json\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// Only a name that is not there starts an empty tree; a file that is there
// but cannot be read is reported and left exactly as it was.
TEST(TreeFileFaults, FileThatCannotBeReadIsLeftAlone) {
  TILV_SKIP_UNLESS_OTHER_USER();
  const std::string old = unsorted_tree(10);
  struct Case {
    const char* what;
    mode_t mode;
    bool link_loop;
  };
  const Case cases[] = {
      {"write only", 0200, false},
      {"no access", 0000, false},
      {"a link loop", 0644, true},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"t"}, {"t", "--ag=novo"}}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << arguments.size() << " arguments");
      TempDir dir;
      write_file(dir.file("real.json"), old);
      ASSERT_EQ(chmod(dir.file("real.json").c_str(), c.mode), 0);
      if (c.link_loop) {
        ASSERT_EQ(symlink("u.json", dir.file("t.json").c_str()), 0);
        ASSERT_EQ(symlink("t.json", dir.file("u.json").c_str()), 0);
      } else {
        ASSERT_EQ(rename(dir.file("real.json").c_str(), dir.file("t.json").c_str()), 0);
      }
      const std::vector<std::string> names = names_in(dir);
      hand_over(dir);
      Launch how;
      how.as_other_user = true;
      RunResult result = run_tool(dir, arguments, how);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "tilvor: não foi possível ler: t.json\n");
      EXPECT_EQ(names_in(dir), names);
      const std::string file = dir.file(c.link_loop ? "real.json" : "t.json");
      struct stat info;
      ASSERT_EQ(stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // so that a test run as its owner may read it
      EXPECT_EQ(read_file(file), old);
    }
  }
}

}  // namespace
}  // namespace tilv::testing
