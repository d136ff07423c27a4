// Whole runs through the built binary on a tree file that another program
// changes while the run holds it. The run is held at a known point (the
// entry of its first fsync, on whichever thread, which strace delays far
// longer than the test takes), the file is changed, and the tracer is killed, which lets the run
// go on at once: it must neither save nor print, and say why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kChanged[] = "tilvor: o arquivo mudou enquanto era usado: t.json\n";

std::string saved_tree(int count, const std::string& name) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + "\n";
  }
  return tree_json(name, lines);
}

enum class InCall { yes, ended, unseen };

// Waits until a thread of `pid` is in the system call `number` (the save
// may sync on any of its threads); `ended` when the process ended first,
// `unseen` where the threads' system calls cannot be read here (a kernel
// without /proc/<pid>/task/<tid>/syscall, or one that keeps it from us).
InCall wait_until_in_call(pid_t pid, int number) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string expected = std::to_string(number) + " ";
  for (int attempt = 0; attempt < 12000; ++attempt) {
    std::error_code error;
    bool any_read = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::string call = read_file((task.path() / "syscall").string());
      any_read = any_read || !call.empty();
      if (call.rfind(expected, 0) == 0) {
        return InCall::yes;
      }
    }
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t state = stat.rfind(") ");
    if (error || state == std::string::npos || stat[state + 2] == 'Z') {
      return InCall::ended;
    }
    if (!any_read && attempt > 0) {
      return InCall::unseen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return InCall::ended;
}

// The status of `tool`, which became this process's child when its tracer
// died (this process is then the subreaper).
RunResult finish_orphan(pid_t tool, const std::string& err_path) {
  int wstatus = 0;
  RunResult result;
  if (waitpid(tool, &wstatus, 0) == tool) {
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  result.err = read_file(err_path);
  return result;
}

// Makes this process adopt the orphans among its descendants while it lives.
struct Subreaper {
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

TEST(FileChangedRun, ChangeDuringTheSaveIsReportedAndNothingSaved) {
  TILV_SKIP_UNLESS_TRACING();
  const std::string tree = saved_tree(30000, "t");   // about 1.4 MB: mapped
  const std::string other = saved_tree(30000, "o");  // the same size, other bytes
  ASSERT_EQ(other.size(), tree.size());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool cut;  // else overwritten in place with `other`
  };
  const std::vector<Case> cases = {
      {"a view, the file cut to nothing", {"--sa=t"}, true},
      {"a view, the file overwritten", {"--sa=t"}, false},
      {"an add, the file cut to nothing", {"--sa=t", "--ag=x"}, true},
      {"an add, the file overwritten", {"--sa=t", "--ag=x"}, false},
  };
  Subreaper adopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir logs;
    write_file(dir.file("t.json"), tree);
    int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    Launch how;
    how.stdout_fd = out;
    how.prefix = {"strace", "-f",          "-o", "/dev/null",
                  "-e",     "trace=fsync", "-e", "inject=fsync:delay_enter=600000000:when=1"};
    pid_t tracer = launch_tool(dir, c.arguments, how, logs.file("err"));
    pid_t tool = tool_child_of(tracer);
    ASSERT_GT(tool, 0);
    InCall in_fsync = wait_until_in_call(tool, SYS_fsync);
    if (in_fsync == InCall::unseen) {
      kill(tracer, SIGKILL);
      finish_tool(tracer, logs.file("err"));
      finish_orphan(tool, logs.file("err"));
      close(out);
      GTEST_SKIP() << "the system calls of a run's threads cannot be read from /proc here";
    }
    ASSERT_EQ(in_fsync, InCall::yes);
    if (c.cut) {
      ASSERT_EQ(truncate(dir.file("t.json").c_str(), 0), 0);
    } else {
      int fd = open(dir.file("t.json").c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      close(fd);
    }
    kill(tracer, SIGKILL);  // the run, set free, finishes its fsync
    finish_tool(tracer, logs.file("err"));
    RunResult result = finish_orphan(tool, logs.file("err"));
    close(out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kChanged);
    EXPECT_TRUE(read_file(logs.file("out")).empty()) << "something was printed";
    EXPECT_TRUE(read_file(dir.file("t.json")) == (c.cut ? std::string() : other));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

// A view keeps its file and prints from the file's own pages. Standard
// output is a pipe that the test leaves full, so the run waits in the
// middle of its printout, well after its checks before printing; the file
// is cut short there. The bytes past the cut read as zeros instead of a bus
// error, and once the printout is through the run says that the file
// changed, with status 1.
TEST(FileChangedRun, FileCutWhileAViewPrintsIsReported) {
  TempDir dir;
  TempDir logs;
  const std::string tree = saved_tree(200000, "t");
  write_file(dir.file("t.json"), tree);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Launch how;
  how.stdout_fd = ends[1];
  pid_t child = launch_tool(dir, {"t"}, how, logs.file("err"));
  close(ends[1]);
  // The first bytes of the printout come only after the save's checks.
  char first[4096];
  ASSERT_GT(read(ends[0], first, sizeof first), 0);
  ASSERT_EQ(truncate(dir.file("t.json").c_str(), 0), 0);
  std::size_t printed = 0;
  for (ssize_t got; (got = read(ends[0], first, sizeof first)) != 0;) {
    ASSERT_GT(got, 0);
    printed += static_cast<std::size_t>(got);
  }
  close(ends[0]);
  RunResult result = finish_tool(child, logs.file("err"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kChanged);
  EXPECT_GT(printed, std::size_t{0});
  EXPECT_EQ(read_file(dir.file("t.json")), "");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

}  // namespace
}  // namespace tilv::testing
