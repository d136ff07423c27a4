#pragma once

// Shared helpers for whole-run tests: a scratch directory, file access, and
// running the tool either in-process (through run) or as the built binary.

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tilv::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `run` in-process with `dir` as the working directory.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& arguments);

using OutputSink = std::function<void(std::string_view)>;

struct SpawnEnd {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool timed_out = false;
};

// Runs the built binary in `dir`, standard input closed, and hands each piece
// of its standard output and standard error to the sinks as it arrives, so
// that an output too large to keep can still be checked. Past
// `timeout_seconds` the run is killed and `timed_out` set.
SpawnEnd spawn_tool_streaming(const TempDir& dir, const std::vector<std::string>& arguments,
                              int timeout_seconds, const OutputSink& on_out,
                              const OutputSink& on_err);

// Runs the built binary (its path in TILV_BINARY) in `dir`, standard input
// closed, and collects its output. `timeout_seconds` bounds the wait.
RunResult spawn_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                     int timeout_seconds = 60);

// Why strace cannot inject faults into the system calls of a run here, or
// "" when it can: it is not on PATH, or this system forbids tracing (a
// container without ptrace, a security policy), which its trial of a short
// command shows.
std::string why_tracing_cannot_run();

// Skips the test, with the reason, where strace cannot trace a run.
#define TILV_SKIP_UNLESS_TRACING()                                                             \
  if (const std::string why_not = ::tilv::testing::why_tracing_cannot_run(); !why_not.empty()) \
  GTEST_SKIP() << why_not

// The first processor the affinity mask lets this process run on, as a
// `taskset -c` list; "0" where the mask cannot be read.
std::string first_allowed_processor();

// The path of the built binary, from TILV_BINARY.
std::string tool_path();

// The file of a tree in the writer's layout, from "id text" lines such as
// "1 Compras\n1.1 pão", and the collapsed ids.
std::string tree_json(const std::string& name, const std::string& lines,
                      const std::vector<std::string>& collapsed = {});

// How to start the binary beyond what spawn_tool offers.
struct Launch {
  std::vector<std::string> prefix;  // a program to run it under, such as strace
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_other_user = false;            // when root, run as nobody so permissions count
  std::vector<gid_t> groups;             // the other user's supplementary groups
  int stdout_fd = -1;                    // standard output; -1 for /dev/null
  bool default_sigpipe = false;          // SIGPIPE at its default, as a shell leaves it
  bool default_sigxfsz = false;          // with a file size limit: SIGXFSZ at its default too
  std::vector<std::string> environment;  // "NAME=value" set for the run alone
};

// The environment that makes a run's syncs fail (tests/fail_sync.cpp):
// `calls` among fsync, fdatasync and sync_file_range, separated by commas,
// on `on` ("files", "directories" or "" for both).
std::vector<std::string> failing_syncs(const std::string& calls, const std::string& on = "");

// The environment that has the same stand-in refuse each rename whose new
// name ends with `end`, failing no sync.
std::vector<std::string> failing_renames_to(const std::string& end);

// The environment that has the same stand-in write each sync call and each
// rename of a run to the file `log`, one line each ("fsync <path of the
// descriptor>", "rename <from> <to>"), failing none.
std::vector<std::string> logged_syncs(const std::string& log);

constexpr uid_t kNobody = 65534;

// Starts the binary in `dir` with standard input on /dev/null, standard
// output where `how` says and standard error into `err_path`; returns the child's pid. A run as
// another user gets a copy of the binary beside `err_path`, so that it can reach the binary
// wherever the checkout lies (a private home, a 0700 directory).
pid_t launch_tool(const TempDir& dir, const std::vector<std::string>& arguments, const Launch& how,
                  const std::string& err_path);

// The longest a run of the binary may take before the test that waits for
// it kills it and fails: far past any run the tests make, under the
// sanitizers and on a loaded machine, and well inside ctest's time-out.
constexpr int kRunDeadlineSeconds = 90;

// Waits for a child of launch_tool, at most kRunDeadlineSeconds; the status
// is 128 + the signal that ended it, if one did.
RunResult finish_tool(pid_t child, const std::string& err_path);

// The pid of the child of `parent` (a program the tool was launched under,
// such as strace) that runs the tool, once there is one; 0 when none
// appeared within a minute.
pid_t tool_child_of(pid_t parent);

RunResult run_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                   const Launch& how = {});

// A tree file of `count` branches that is not in the normal layout
// (branches in reverse order, no spaces), so that any save visibly rewrites
// it.
std::string unsorted_tree(int count);

// What a save makes of unsorted_tree(count) in the tree "t", written out
// here by tree_json rather than by the writer under test.
std::string unsorted_tree_saved(int count);

// Runs `arguments` as launch_tool does, with standard output in a file, and
// collects that output too.
RunResult run_tool_with_output(const TempDir& dir, const std::vector<std::string>& arguments,
                               Launch how = {});

// Why a run "as another user" (Launch::as_other_user, which drops to nobody
// when the tests run as root) cannot work here, or "" when it can: nobody
// must be able to reach the system's temporary directory, where the test
// directories and the binary's copy lie.
std::string why_other_user_cannot_run();

// Skips the test, with the reason, where the runs as another user cannot
// reach their directories.
#define TILV_SKIP_UNLESS_OTHER_USER()                                                             \
  if (const std::string why_not = ::tilv::testing::why_other_user_cannot_run(); !why_not.empty()) \
  GTEST_SKIP() << why_not

// Gives `dir` and everything in it to the user nobody when running as root,
// so that a run as that user meets the permissions a test sets. False when
// that failed.
bool hand_over_to_other_user(const TempDir& dir);

// Runs `body` where the permissions it sets bind: in this process when the
// tests do not run as root; as root, in a child process that has dropped to
// the user nobody (who needs what the body uses handed over to it,
// hand_over_to_other_user), whose test failures then fail this test. The
// child ends without running the destructors of this process's objects.
void run_as_other_user(const std::function<void()>& body);

// Another process that holds an exclusive flock on `path`, a directory or a
// file, from construction until release(), as another run would. `locked`
// says whether it got the lock.
struct HeldLock {
  pid_t holder = -1;
  bool locked = false;
  explicit HeldLock(const std::string& path);
  // Returns once the holder has ended, so that the lock is free then.
  void release();
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};

// True once the child `pid` has ended; it is left to be waited for.
bool has_ended(pid_t pid);

// Writes on the test's output that the part `what` of the test was not
// run here, and why: a part that needs root, in a test whose other parts
// make the same state as any user, so that the test goes on without it.
void note_not_run(const std::string& what);

// The deadline of a test that fills its output through the ordered ring on
// several threads: far past what any takes under the sanitizers, so that a
// ring that waits without end fails the test as an assertion does.
constexpr int kRingUsersDeadlineSeconds = 90;

// A test that may wait on threads or processes ends within `seconds` of
// this being made: past them a watchdog reports the test failed, with
// `what` it waited for, and ends the test's process, so that a wait without
// end fails as an assertion does and never as a time-out. Destroyed in time,
// it lets the test go on.
class Deadline {
 public:
  Deadline(int seconds, std::string what);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

// The names in `dir`, sorted.
std::vector<std::string> names_in(const TempDir& dir);

}  // namespace tilv::testing
