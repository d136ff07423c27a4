// Saving and locking through the built binary, under the faults that a real
// disk and real users bring: a full disk, failing system calls, a kill in the
// middle of a save, many runs at once, links, modes and read-only files.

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
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "store/tree_file.h"
#include "tests/support.h"
#include "tests/test_texts.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

TEST(TreeFileFaults, FullDiskKeepsTheOldFile) {
  TempDir dir;
  const std::string old = unsorted_tree(20000);  // about 900 kB
  write_file(dir.file("t.json"), old);
  Launch how;
  how.file_size_limit = 64 * 1024;
  RunResult result = run_tool(dir, {"t"}, how);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_EQ(read_file(dir.file("t.json")), old);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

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
  if (!have_strace()) {
    GTEST_SKIP() << "strace is not installed";
  }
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

// A kernel that refuses to copy between files (another file system, an
// old kernel, a call it does not offer): the repeated start of the file is
// written from the run instead, to the same bytes.
TEST(TreeFileFaults, RefusedKernelCopyWritesTheSameFile) {
  if (!have_strace()) {
    GTEST_SKIP() << "strace is not installed";
  }
  std::string lines;
  for (int i = 1; i <= 20000; ++i) {
    lines += std::to_string(i) + " galho " + std::to_string(i) + "\n";
  }
  // A collapsed id that names no branch: the save drops it and repeats
  // every byte before the collapsed list.
  const std::string old = tree_json("t", lines, {"99999"});
  TempDir plain;
  write_file(plain.file("t.json"), old);
  RunResult expected = run_tool(plain, {"t"}, {});
  ASSERT_EQ(expected.status, 0);
  ASSERT_NE(read_file(plain.file("t.json")), old);
  for (const char* error : {"EXDEV", "ENOSYS", "EOPNOTSUPP", "EINVAL"}) {
    SCOPED_TRACE(error);
    TempDir dir;
    write_file(dir.file("t.json"), old);
    Launch refusing;
    refusing.prefix = {"strace", "-o", "/dev/null", "-e",
                       std::string("inject=copy_file_range:error=") + error};
    RunResult result = run_tool(dir, {"t"}, refusing);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(read_file(dir.file("t.json")), read_file(plain.file("t.json")));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

TEST(TreeFileFaults, KillDuringSaveLeavesOldOrNewFile) {
  TempDir dir;
  const std::string old = unsorted_tree(60000);  // about 3 MB
  const std::string saved = normal_layout_of(old);
  // How long one whole run takes here, to spread the kills over it.
  write_file(dir.file("t.json"), old);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tool(dir, {"t"}).status, 0);
  auto whole = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(read_file(dir.file("t.json")), saved);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 5 / 4;
  int rounds = static_cast<int>(std::clamp<long long>(8000000 / (span_us + 1), 10, 80));
  std::mt19937 random(99);
  int saw_new = 0;
  int saw_old = 0;
  TempDir logs;
  for (int round = 0; round < rounds; ++round) {
    write_file(dir.file("t.json"), old);
    pid_t child = launch_tool(dir, {"t"}, {}, logs.file("err"));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span_us + 1)));
    kill(child, SIGKILL);
    finish_tool(child, logs.file("err"));
    std::string now = read_file(dir.file("t.json"));
    ASSERT_TRUE(now == old || now == saved) << "round " << round << ": " << now.size() << " bytes";
    (now == old ? saw_old : saw_new) += 1;
    for (const std::string& name : names_in(dir)) {
      if (name != "t.json") {
        std::filesystem::remove(dir.file(name));  // a killed save may leave its new file
      }
    }
  }
  // The lock died with the killed runs: the next run gets it at once.
  RunResult after = run_tool(dir, {"t"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(read_file(dir.file("t.json")), saved);
  std::cout << "kills: " << rounds << ", old file " << saw_old << ", new file " << saw_new << '\n';
}

TEST(TreeFileFaults, ConcurrentAddsAllLand) {
  TempDir dir;
  RunResult first = run_tool(dir, {"t", "--ag=primeiro"});
  ASSERT_EQ(first.status, 0) << first.err;
  TempDir logs;
  constexpr int kRuns = 32;
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    children.push_back(
        launch_tool(dir, {"t", "--ag=run" + std::to_string(i)}, {}, logs.file(std::to_string(i))));
  }
  for (int i = 0; i < kRuns; ++i) {
    RunResult result = finish_tool(children[i], logs.file(std::to_string(i)));
    EXPECT_EQ(result.status, 0) << result.err;
  }
  LoadedTree tree = load_tree_file(dir.file("t.json"));
  ASSERT_EQ(tree.nodes.size(), kRuns + 1u);
  std::vector<std::string> texts;
  for (const Node& node : tree.nodes) {
    texts.push_back(std::string(node.nome));
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "run" + std::to_string(i)), 1) << i;
  }
}

TEST(TreeFileFaults, WaitsTenSecondsForTheLockThenGivesUp) {
  TempDir dir;
  const std::string old = unsorted_tree(3);
  write_file(dir.file("t.json"), old);
  int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult result = run_tool(dir, {"t"});
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "tilvor: árvore em uso por outro processo: t.json\n");
  EXPECT_EQ(read_file(dir.file("t.json")), old);
}

TEST(TreeFileFaults, LinkModeAndPlacesThatCannotBeWritten) {
  TempDir dir;
  const std::string old = unsorted_tree(3);
  const std::string saved = normal_layout_of(old);
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/t.json"), old);
  ASSERT_EQ(chmod(dir.file("real/t.json").c_str(), 0604), 0);
  ASSERT_EQ(symlink("real/t.json", dir.file("t.json").c_str()), 0);
  ASSERT_EQ(run_tool(dir, {"t"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("t.json")));
  EXPECT_EQ(read_file(dir.file("real/t.json")), saved);
  struct stat info;
  ASSERT_EQ(stat(dir.file("real/t.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);

  TempDir other;
  std::filesystem::create_directory(other.file("t.json"));
  RunResult on_directory = run_tool(other, {"t"});
  EXPECT_EQ(on_directory.status, 1);
  EXPECT_EQ(on_directory.err, kSaveFailed);
  EXPECT_EQ(on_directory.out, "");
  RunResult missing = run_tool(other, {"falta/t"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tilvor: não foi possível gravar: falta/t.json\n");
  EXPECT_FALSE(file_exists(other.file("falta")));
}

// Permissions do not bind root, so these runs drop to another user when the
// tests run as root.
void hand_over(const TempDir& dir) { ASSERT_TRUE(hand_over_to_other_user(dir)); }

TEST(TreeFileFaults, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  const std::string old = unsorted_tree(3);
  write_file(dir.file("t.json"), old);
  ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0444), 0);
  hand_over(dir);
  Launch how;
  how.as_other_user = true;
  RunResult result = run_tool(dir, {"t"}, how);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_EQ(read_file(dir.file("t.json")), old);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

TEST(TreeFileFaults, ClosedDirectoryFallsBackToWritingInPlace) {
  TempDir dir;
  write_file(dir.file("t.json"), unsorted_tree(40));
  const std::string saved = normal_layout_of(read_file(dir.file("t.json")));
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

// Directories that keep a user from the directory's lock, the new file, or
// both: each of the adds must still see the one before it, whether the save
// renames a new file in place of the locked one or rewrites it in place.
TEST(TreeFileFaults, ConcurrentAddsInDirectoriesThatMayNotBeReadAllLand) {
  struct Case {
    const char* what;
    mode_t directory_mode;
  };
  const Case cases[] = {
      {"may not be listed", 0333},
      {"takes no new file", 0555},
      {"may only be searched", 0111},
  };
  constexpr int kRuns = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t.json"), tree_json("t", "1 primeiro"));
    hand_over(dir);
    ASSERT_EQ(chmod(dir.path.c_str(), c.directory_mode), 0);
    std::vector<std::unique_ptr<TempDir>> logs;
    std::vector<pid_t> children;
    Launch how;
    how.as_other_user = true;
    for (int i = 0; i < kRuns; ++i) {
      logs.push_back(std::make_unique<TempDir>());  // a binary copy each: one may not be
      children.push_back(launch_tool(dir, {"t", "--ag=c" + std::to_string(i)}, how,
                                     logs.back()->file("err")));  // overwritten while it runs
    }
    for (int i = 0; i < kRuns; ++i) {
      RunResult result = finish_tool(children[i], logs[i]->file("err"));
      EXPECT_EQ(result.status, 0) << result.err;
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
    LoadedTree tree = load_tree_file(dir.file("t.json"));
    std::vector<std::string> texts;
    for (const Node& node : tree.nodes) {
      texts.emplace_back(node.nome);
    }
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected = {"primeiro"};
    for (int i = 0; i < kRuns; ++i) {
      expected.push_back("c" + std::to_string(i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
  }
}

// With no tree file and a directory that may not be opened there is nothing
// every run can lock: a new tree there is refused rather than saved
// unguarded.
TEST(TreeFileFaults, NewTreeInADirectoryThatMayNotBeListedIsRefused) {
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

// A run that may not open the directory locks only the tree file, so every
// run must wait for the file's lock too.
TEST(TreeFileFaults, WaitsForTheTreeFilesOwnLockThenGivesUp) {
  TempDir dir;
  const std::string old = unsorted_tree(3);
  write_file(dir.file("t.json"), old);
  int held = open(dir.file("t.json").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult result = run_tool(dir, {"t", "--ag=novo"});
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tilvor: árvore em uso por outro processo: t.json\n");
  EXPECT_EQ(read_file(dir.file("t.json")), old);
}

// Only a name that is not there starts an empty tree; a file that is there
// but cannot be read is reported and left exactly as it was.
TEST(TreeFileFaults, FileThatCannotBeReadIsLeftAlone) {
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

// A path through a regular file names nothing that can exist: like a
// missing directory, an empty tree that cannot be saved.
TEST(TreeFileFaults, PathThroughAFileIsAPlaceThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("arquivo"), "não é diretório");
  RunResult result = run_tool(dir, {"arquivo/t"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tilvor: não foi possível gravar: arquivo/t.json\n");
  EXPECT_EQ(read_file(dir.file("arquivo")), "não é diretório");
}

}  // namespace
}  // namespace tilv::testing
