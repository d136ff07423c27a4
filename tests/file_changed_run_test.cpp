// Whole runs through the built binary on a tree file that another program
// changes while the run holds it. The run is held at a known point (the
// entry of its first fsync, on whichever thread, which strace delays far
// longer than the test takes), the file is changed, and the tracer is killed, which lets the run
// go on at once: it must neither save nor print, and say why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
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
  const std::string tree = saved_tree(30000, "t");   // about 1.4 MB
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

// Waits until the main thread of `pid` is in the system call `number` on a
// descriptor (its first argument) of a file whose path `is_file` accepts;
// false when the process ended first. strace stops a run briefly at every
// call it traces, also those it then lets through, so the call's own file
// tells the held call from those.
bool wait_until_in_call_on(pid_t pid, int number,
                           const std::function<bool(const std::string&)>& is_file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string expected = std::to_string(number) + " ";
  for (int attempt = 0; attempt < 12000; ++attempt) {
    std::string call = read_file(proc + "/syscall");
    if (call.empty()) {
      return false;
    }
    if (call.rfind(expected, 0) == 0) {
      unsigned long fd = std::stoul(call.substr(expected.size()), nullptr, 16);
      std::error_code error;
      auto named = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), error);
      if (!error && is_file(named.string())) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A run of the binary in `dir`, as `how` says, held by strace at the entry
// of the `nth` call of `call` (numbered `number`) that `filter` lets strace
// see, while `change` runs; then set free. Standard output goes to `out`.
RunResult held_run(const TempDir& dir, const std::vector<std::string>& arguments, Launch how,
                   const std::string& call, int number, int nth,
                   const std::vector<std::string>& filter, const std::function<void()>& change,
                   const std::string& out,
                   const std::function<bool(const std::string&)>& on_file = {}) {
  TempDir logs;
  EXPECT_TRUE(hand_over_to_other_user(logs));
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  how.stdout_fd = out_fd;
  how.prefix = {"strace", "-f", "-o", "/dev/null"};
  how.prefix.insert(how.prefix.end(), filter.begin(), filter.end());
  for (const std::string& option :
       {"trace=" + call, "inject=" + call + ":delay_enter=600000000:when=" + std::to_string(nth)}) {
    how.prefix.push_back("-e");
    how.prefix.push_back(option);
  }
  pid_t tracer = launch_tool(dir, arguments, how, logs.file("err"));
  pid_t tool = tool_child_of(tracer);
  EXPECT_GT(tool, 0);
  bool held = tool > 0 && (on_file ? wait_until_in_call_on(tool, number, on_file)
                                   : wait_until_in_call(tool, number) == InCall::yes);
  EXPECT_TRUE(held) << "the run never made that call";
  if (held) {
    change();
  }
  kill(tracer, SIGKILL);  // the run, set free, finishes its call
  finish_tool(tracer, logs.file("err"));
  RunResult result = finish_orphan(tool, logs.file("err"));
  close(out_fd);
  return result;
}

// Dates the file at `path` long ago, so that a change within the file
// system's clock tick of its writing still shows in its times.
void date_long_ago(const std::string& path) {
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
}

// Overwrites the file at `path` in place with `bytes`, as another program
// might: same inode, new contents.
void overwrite_in_place(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// The file changes while the run reads it: held at its first read of the
// file, the file is cut to half or overwritten with other bytes of the same
// size. The bytes read may mix the two states, so the run ends untouched
// with the changed-file line, whatever it would have done.
TEST(FileChangedRun, ChangeWhileTheFileIsReadIsReportedAndNothingTouched) {
  TILV_SKIP_UNLESS_TRACING();
  const std::string tree = saved_tree(30000, "t");   // about 1.4 MB
  const std::string other = saved_tree(30000, "o");  // the same size, other bytes
  Subreaper adopt;
  for (bool cut : {true, false}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"t"}, std::vector<std::string>{"t", "--ag=x"}}) {
      SCOPED_TRACE(::testing::Message()
                   << (cut ? "cut" : "overwritten") << ", " << arguments.size() << " arguments");
      TempDir dir;
      write_file(dir.file("t.json"), tree);
      write_file(dir.file("t.json~"), "older");
      date_long_ago(dir.file("t.json"));
      const std::string left = cut ? tree.substr(0, tree.size() / 2) : other;
      RunResult result = held_run(
          dir, arguments, {}, "pread64", SYS_pread64, 1, {"-P", dir.file("t.json")},
          [&] {
            if (cut) {
              ASSERT_EQ(truncate(dir.file("t.json").c_str(), tree.size() / 2), 0);
            } else {
              overwrite_in_place(dir.file("t.json"), other);
            }
          },
          dir.file("out"),
          [&](const std::string& file) {
            return file == std::filesystem::canonical(dir.file("t.json")).string();
          });
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, kChanged);
      EXPECT_TRUE(read_file(dir.file("out")).empty()) << "something was printed";
      EXPECT_TRUE(read_file(dir.file("t.json")) == left);
      EXPECT_EQ(read_file(dir.file("t.json~")), "older");
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out", "t.json", "t.json~"}));
    }
  }
}

// A file with an object the reader skips is saved with its previous bytes
// kept. The run is held at its first fsync (the kept file's, written aside)
// or its third (the new tree file's; the second syncs the directory, where
// the older kept file's second name or the mark that there is none has
// just been made), and the tree file is cut to half or
// overwritten with other bytes of the same size there: the run reports the
// change, and an older kept file stays byte for byte, with no new or partial
// one beside it.
TEST(FileChangedRun, ChangeWhileTheKeptFileIsWrittenLeavesTheOlderOne) {
  TILV_SKIP_UNLESS_TRACING();
  std::string tree = saved_tree(30000, "t");
  const std::string skipped = "    { \"nome\": \"x\", \"id\": \"999999\" },\n";
  tree.insert(tree.find("    {"), skipped);
  std::string other = tree;
  other.replace(other.find("galho"), 5, "GALHO");
  Subreaper adopt;
  for (int nth : {1, 3}) {
    for (bool cut : {true, false}) {
      for (bool older : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "fsync " << nth << (cut ? ", cut" : ", overwritten")
                                          << (older ? ", an older kept file" : ""));
        TempDir dir;
        write_file(dir.file("t.json"), tree);
        if (older) {
          write_file(dir.file("t.json~"), "older");
        }
        date_long_ago(dir.file("t.json"));
        const std::string left = cut ? tree.substr(0, tree.size() / 2) : other;
        RunResult result = held_run(
            dir, {"t"}, {}, "fsync", SYS_fsync, nth, {},
            [&] {
              if (cut) {
                ASSERT_EQ(truncate(dir.file("t.json").c_str(), tree.size() / 2), 0);
              } else {
                overwrite_in_place(dir.file("t.json"), other);
              }
            },
            dir.file("out"),
            [nth](const std::string& file) {
              // The new files beside the tree: ".t.json~.<pid>-<tag>.tmp", the
              // kept file's, and ".t.json.<pid>-<tag>.tmp", the tree file's.
              return file.find(nth == 1 ? "/.t.json~." : "/.t.json.") != std::string::npos;
            });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, kChanged);
        EXPECT_TRUE(read_file(dir.file("out")).empty()) << "something was printed";
        EXPECT_TRUE(read_file(dir.file("t.json")) == left);
        if (older) {
          EXPECT_EQ(read_file(dir.file("t.json~")), "older");
          EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out", "t.json", "t.json~"}));
        } else {
          EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out", "t.json"}));
        }
        // A run that never makes the call held each case a minute: one is
        // enough to fail on.
        if (HasFailure()) {
          return;
        }
      }
    }
  }
}

// A saved tree of 30,000 branches in `dir`, dated long ago so that any
// change of it shows in its stamp, with `dir` and `outputs` handed to the
// other user and `dir` then closed to new files: that user's run there
// rewrites the tree in place.
bool ready_for_in_place_rewrite(const TempDir& dir, const TempDir& outputs) {
  write_file(dir.file("t.json"), saved_tree(30000, "t"));
  date_long_ago(dir.file("t.json"));
  return hand_over_to_other_user(dir) && hand_over_to_other_user(outputs) &&
         chmod(dir.path.c_str(), 0555) == 0;
}

// The in-place rewrite (a directory that takes no new file) of a tree that
// grows by the added branch, held at its fsync, after its write: another
// program cuts the file to half there. The run must not pass that for a
// save (cutting the file to length would have grown it back with zeros):
// it reports the change, and the file is as the other program left it.
TEST(FileChangedRun, FileCutDuringTheInPlaceRewriteIsReported) {
  TILV_SKIP_UNLESS_TRACING();
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  TempDir outputs;
  ASSERT_TRUE(ready_for_in_place_rewrite(dir, outputs));
  Launch how;
  how.as_other_user = true;
  std::size_t cut_to = 0;
  Subreaper adopt;
  RunResult result = held_run(
      dir, {"t", "--ag=x", "--em=1"}, how, "fsync", SYS_fsync, 1, {},
      [&] {
        cut_to = static_cast<std::size_t>(std::filesystem::file_size(dir.file("t.json"))) / 2;
        ASSERT_EQ(truncate(dir.file("t.json").c_str(), static_cast<off_t>(cut_to)), 0);
      },
      outputs.file("out"));
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kChanged);
  EXPECT_TRUE(read_file(outputs.file("out")).empty()) << "something was printed";
  const std::string left = read_file(dir.file("t.json"));
  EXPECT_EQ(left.size(), cut_to);
  EXPECT_EQ(left.find('\0'), std::string::npos) << "zeros where the file was cut";
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// The in-place rewrite of a tree that shrinks by a deleted branch, held as
// it enters its cut to length, after its size check: another program cuts
// the file to a thousand bytes there, and the cut to length grows it back
// with zeros. Only the file read back after the sync shows that: the run
// reports the change, never a saved tree, and prints nothing.
TEST(FileChangedRun, FileCutJustBeforeTheInPlaceCutToLengthIsReported) {
  TILV_SKIP_UNLESS_TRACING();
  TILV_SKIP_UNLESS_OTHER_USER();
  TempDir dir;
  TempDir outputs;
  ASSERT_TRUE(ready_for_in_place_rewrite(dir, outputs));
  Launch how;
  how.as_other_user = true;
  Subreaper adopt;
  RunResult result = held_run(
      dir, {"t", "--dg=1"}, how, "ftruncate", SYS_ftruncate, 1, {},
      [&] { ASSERT_EQ(truncate(dir.file("t.json").c_str(), 1000), 0); }, outputs.file("out"));
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kChanged);
  EXPECT_TRUE(read_file(outputs.file("out")).empty()) << "something was printed";
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

// A view keeps its file and prints from the bytes it read, which are its
// own. Standard output is a pipe that the test leaves full, so the run
// waits in the middle of its printout, well after its checks before
// printing; the file is cut short there. The printout goes on whole, from
// the tree as it was checked, and the run ends as the clean run it was.
TEST(FileChangedRun, FileCutWhileAViewPrintsLeavesThePrintoutWhole) {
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
  char piece[4096];
  std::string printed;
  ssize_t got = read(ends[0], piece, sizeof piece);
  ASSERT_GT(got, 0);
  printed.append(piece, static_cast<std::size_t>(got));
  ASSERT_EQ(truncate(dir.file("t.json").c_str(), 0), 0);
  while ((got = read(ends[0], piece, sizeof piece)) != 0) {
    ASSERT_GT(got, 0);
    printed.append(piece, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  RunResult result = finish_tool(child, logs.file("err"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  write_file(logs.file("t.json"), tree);
  RunResult again = spawn_tool(logs, {"t"});
  EXPECT_TRUE(printed == again.out) << "the printout is not the tree as read";
  EXPECT_EQ(read_file(dir.file("t.json")), "");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
}

}  // namespace
}  // namespace tilv::testing
