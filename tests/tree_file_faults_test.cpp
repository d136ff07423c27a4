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
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "ids/test_texts.h"
#include "store/tree_file.h"
#include "tests/support.h"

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
  RunResult probe = run_tool(dir, {"t", "--ag=primeiro"});
  if (probe.status != 0 && probe.err.find("ainda não disponível") != std::string::npos) {
    GTEST_SKIP() << "adding branches is not built yet";
  }
  ASSERT_EQ(probe.status, 0) << probe.err;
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

}  // namespace
}  // namespace tilv::testing
