/*
 * Gives tests their temporary folders, small file helpers and several ways to run the tool: in the
 * test process itself, as a child whose output arrives through pipes, or as a child that is
 * launched and collected in two steps. In the two-step way launch_tool returns a pid and sends
 * standard error to a file, and finish_tool must get that same pid and path; in between, a test
 * can look at the running process or signal it. Forked children report failed setup through _exit
 * codes, so the buffers and exit handlers copied from the test process do not run again. When the
 * tests run as root, several helpers switch a child to kNobody, because root is not held back by
 * file permissions.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/run.h"
#include "store/writer.h"
#include "tests/tree_support.h"

namespace tilv::testing {

// mkdtemp replaces the X characters inside the buffer, so the pattern must be a writable string
// and holds the real name afterwards. The folder is created with mode 0700, closed to other users
// until something opens it.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tilv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may leave read-only entries behind; open them up so removal works.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    // The iterator hands out a folder before it descends into it, so the owner's bits are back
    // before its contents are listed. Removing an entry needs write and search permission on the
    // folder holding it.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as "". finish_tool and tool_child_of lean on this when a file
// was not created or a process has just gone.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The status is that of the entry itself, so a symbolic link whose target is missing still counts
// as existing. A status that cannot be read counts as absent.
bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Calls run() inside the test process. The working directory belongs to the whole process, so no
// other thread may use relative paths until the old one is restored.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = run(arguments, RunSettings{}, out, err);
  std::filesystem::current_path(previous);
  result.out = out.str();
  result.err = err.str();
  return result;
}

namespace {

// The path of `program` on PATH, or "" when it is on none of its folders.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH stands for the current folder: with "/bin::/opt", strace is tried as
    // /bin/strace, ./strace and /opt/strace.
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// Runs `command` with every standard descriptor on /dev/null, as `user`
// when that is not -1; its exit status, or -1 when it did not end by itself
// within `seconds`.
int status_of(const std::vector<std::string>& command, uid_t user, int seconds) {
  pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // The groups and the group id must be changed while the child is still root; once setuid has
    // succeeded it no longer has the right to do so.
    if (user != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& part : command) {
      argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached just when execvp failed. Like 126 above, the code is not zero, so callers see a
    // command that did not succeed.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int wstatus = 0;
  // With WNOHANG, waitpid answers 0 while the child is still running, which turns the wait into a
  // poll that can watch the deadline.
  while (waitpid(child, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      // A killed child stays a zombie until it is collected, so this second wait blocks until it
      // is gone.
      waitpid(child, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

// The result is a reason, or "" when tracing works.
std::string why_tracing_cannot_run() {
  if (find_on_path("strace").empty()) {
    return "strace is not on PATH";
  }
  // A fault injected into a command that needs the call shows both that
  // tracing is allowed and that this strace can inject.
  int status =
      status_of({"strace", "-f", "-o", "/dev/null", "-e", "inject=getpid:retval=42", "true"},
                static_cast<uid_t>(-1), 30);
  // strace exits with the status of the command it ran, so 0 means that `true` ran to its end
  // under tracing. A refused trace, an unknown option and the timeout's -1 all end up here.
  if (status != 0) {
    return "tracing is forbidden here: strace could not trace a short command";
  }
  return "";
}

// Processor 0 may be outside the set this process is confined to: with processors 4 to 7 allowed,
// the answer is "4". "0" is the fallback when the set cannot be read.
std::string first_allowed_processor() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        return std::to_string(cpu);
      }
    }
  }
#endif
  return "0";
}

std::string why_other_user_cannot_run() {
  if (geteuid() != 0) {
    return "";  // the run is made as this user, whom the permissions bind already
  }
  const std::string temp = std::filesystem::temp_directory_path().string();
  // Root could reach the folder regardless, so the question is put by a child that has really
  // become kNobody.
  if (status_of({"test", "-x", temp}, kNobody, 30) != 0) {
    return "the user nobody cannot reach the temporary directory " + temp +
           " (a folder above it is closed to other users)";
  }
  return "";
}

// The child changes folder before exec, so a relative path from here would be looked up under the
// test's directory.
std::string tool_path() {
  const char* path = std::getenv("TILV_BINARY");
  return path != nullptr ? path : TILV_DEFAULT_BINARY;
}

namespace {

// Starts the binary in `dir` with standard input closed and its output on
// the two pipes' write ends; returns the child's pid.
pid_t start_tool(const TempDir& dir, const std::vector<std::string>& arguments, int out_fd,
                 int err_fd) {
  std::string binary = tool_path();
  pid_t child = fork();
  if (child == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    if (chdir(dir.path.c_str()) != 0 || null_in < 0) {
      _exit(127);
    }
    // Descriptors made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 stay open in the
    // tool while the pipe's original ends close at exec.
    dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv{binary.data()};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// A pipe whose ends the started binary does not inherit.
bool open_pipe(int ends[2]) {
#if defined(TILV_HAVE_PIPE2)
  return pipe2(ends, O_CLOEXEC) == 0;
#else
  // Without pipe2 there is a moment before the flags are set; the tests
  // start their binaries from one thread, so nothing is started in it.
  if (pipe(ends) != 0) {
    return false;
  }
  return fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
#endif
}

}  // namespace

// Passes output to the sinks as it arrives, in pieces of at most 1 MiB that may split a line or a
// character. Both pipes are polled together, since a tool blocked on a full pipe would not get on
// with writing the other.
SpawnEnd spawn_tool_streaming(const TempDir& dir, const std::vector<std::string>& arguments,
                              int timeout_seconds, const OutputSink& on_out,
                              const OutputSink& on_err) {
  int out_pipe[2];
  int err_pipe[2];
  if (!open_pipe(out_pipe) || !open_pipe(err_pipe)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t child = start_tool(dir, arguments, out_pipe[1], err_pipe[1]);
  // The parent must drop its copies of the write ends; while one is open, read cannot report the
  // end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  SpawnEnd end;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  const OutputSink* sinks[2] = {&on_out, &on_err};
  std::vector<char> buffer(1 << 20);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast cuts fractions off, so less than one millisecond left counts as expired and poll is
    // not called with a zero timeout.
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      end.timed_out = true;
      break;
    }
    // Covers a timeout and an interrupted call alike; the loop's next turn checks the deadline
    // again.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup may come without POLLIN when the writer has gone and nothing is left. The read is
      // still needed then, as its 0 is what closes this end.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
        continue;
      }
      ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, and the loop ends once both are -1.
        fds[i].fd = -1;
        continue;
      }
      (*sinks[i])(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
  // After a timeout one or both read ends may still be open.
  for (pollfd& p : fds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 128 + 9 = 137.
  end.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return end;
}

// The timed_out flag is not passed on; a run killed at the deadline shows as status 137 with the
// output collected so far.
RunResult spawn_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                     int timeout_seconds) {
  RunResult result;
  result.status =
      spawn_tool_streaming(
          dir, arguments, timeout_seconds, [&](std::string_view piece) { result.out += piece; },
          [&](std::string_view piece) { result.err += piece; })
          .status;
  return result;
}

// Each line is an id, a space and a text: "12 a b" gives id "12" and nome "a b", and a line
// without a space gives an empty nome. Nothing is escaped, so quotes and backslashes must come in
// already written as JSON.
std::string tree_json(const std::string& name, const std::string& lines,
                      const std::vector<std::string>& collapsed) {
  std::string branches;
  std::istringstream in(lines);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.empty()) {
      continue;
    }
    std::size_t space = line.find(' ');
    std::string id = line.substr(0, space);
    std::string text = space == std::string::npos ? "" : line.substr(space + 1);
    branches += first ? "" : ",\n";
    branches += "    { \"id\": \"" + id + "\", \"nome\": \"" + text + "\" }";
    first = false;
  }
  if (!branches.empty()) {
    branches += "\n";
  }
  std::string ids;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    ids += "    \"" + collapsed[i] + "\"" + (i + 1 < collapsed.size() ? "," : "") + "\n";
  }
  return "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"" + name + "\",\n  \"galhos\": [\n" +
         branches + "  ],\n  \"recolhidos\": [\n" + ids + "  ]\n}\n";
}

namespace {

// A copy of `file` in the directory of `beside`, which is opened to
// everyone: another user may not be able to reach the build directory.
std::string reachable_copy_of(const std::string& file, const std::string& beside) {
  // The folder is opened along with the copy, since another user needs search permission on it to
  // reach the file. chmod is used because its mode is not cut down by the umask.
  std::filesystem::path place = std::filesystem::path(beside).parent_path();
  std::filesystem::path copy = place / std::filesystem::path(file).filename();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(place.c_str(), 0755);
  chmod(copy.c_str(), 0755);
  return copy.string();
}

}  // namespace

// The command is the prefix, then the tool, then the arguments, so a prefix of {"strace", "-f"}
// runs the tool as strace's child. The copies for another user are made before the fork, where a
// failure can still throw into the test.
pid_t launch_tool(const TempDir& dir, const std::vector<std::string>& arguments, const Launch& how,
                  const std::string& err_path) {
  bool drop_to_other_user = how.as_other_user && geteuid() == 0;
  std::vector<std::string> command = how.prefix;
  command.push_back(drop_to_other_user ? reachable_copy_of(tool_path(), err_path) : tool_path());
  command.insert(command.end(), arguments.begin(), arguments.end());
  // A library preloaded into a run as another user comes from beside the
  // binary's copy too: the loader skips, with no more than a warning, one
  // that user may not read.
  std::vector<std::string> environment = how.environment;
  for (std::string& setting : environment) {
    if (drop_to_other_user && setting.rfind("LD_PRELOAD=", 0) == 0) {
      // "LD_PRELOAD=" is 11 characters long, so the rest from index 11 is the library's path.
      setting = "LD_PRELOAD=" + reachable_copy_of(setting.substr(11), err_path);
    }
  }
  pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    // Opened before the change of folder and of user: a relative err_path is taken from the test's
    // own folder, and the other user needs no right to create the file.
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (chdir(dir.path.c_str()) != 0 || null_fd < 0 || err_fd < 0) {
      _exit(127);
    }
    dup2(null_fd, 0);
    dup2(how.stdout_fd >= 0 ? how.stdout_fd : null_fd, 1);
    dup2(err_fd, 2);
    if (how.default_sigpipe) {
      // An ignored signal stays ignored across exec, so the test process's own setting would
      // otherwise reach the tool.
      signal(SIGPIPE, SIG_DFL);
    }
    if (how.file_size_limit != RLIM_INFINITY) {
      // A write past the limit then fails with EFBIG, unless the tool is to
      // show that it ignores the signal itself.
      signal(SIGXFSZ, how.default_sigxfsz ? SIG_DFL : SIG_IGN);
      rlimit limit{how.file_size_limit, how.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!how.prefix.empty()) {
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker cannot run under ptrace
    }
    for (const std::string& setting : environment) {
      // Splits at the first '=', so "A=b=c" sets A to "b=c".
      std::size_t equals = setting.find('=');
      setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      if (setting.rfind("LD_PRELOAD=", 0) == 0) {
        // The sanitizers' runtime then no longer comes first, which they
        // would refuse.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      }
    }
    // This comes after the opens and the chdir, which may need root's rights. how.groups lets a
    // test leave the other user with chosen extra groups.
    if (drop_to_other_user && (setgroups(how.groups.size(), how.groups.data()) != 0 ||
                               setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (std::string& part : command) {
      argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Collects the child, so its pid must not be waited for again. The error file is read after the
// child has ended, when its writing is finished; out stays empty for the caller to fill.
RunResult finish_tool(pid_t child, const std::string& err_path) {
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunDeadlineSeconds);
  while (waitpid(child, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the run did not end within " << kRunDeadlineSeconds << " s";
      kill(child, SIGKILL);
      waitpid(child, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.err = read_file(err_path);
  return result;
}

// Finds the tool under a prefix program such as a tracer. Until the child has called exec it still
// bears its parent's name, hence the retries: 12000 times 5 ms is at least 60 seconds, after which
// the answer is 0.
pid_t tool_child_of(pid_t parent) {
  const std::string children =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int attempt = 0; attempt < 12000; ++attempt) {
    std::ifstream in(children);
    for (pid_t child = 0; in >> child;) {
      if (read_file("/proc/" + std::to_string(child) + "/comm") == "tilv\n") {
        return child;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

RunResult run_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                   const Launch& how) {
  // The error file lives in a folder of its own, so it does not turn up among the files of dir.
  // logs must outlast finish_tool, which reads it.
  TempDir logs;
  std::string err_path = logs.file("err");
  return finish_tool(launch_tool(dir, arguments, how, err_path), err_path);
}

// Ids run downwards: a count of 3 gives 3, 2, 1. unsorted_tree_saved lists the same branches
// upwards in tree_json's layout.
std::string unsorted_tree(int count) {
  std::string text = "{\"galhos\":[";
  for (int i = count; i >= 1; --i) {
    text += "{\"id\":\"" + std::to_string(i) + "\",\"nome\":\"galho número " + std::to_string(i) +
            " com algum texto\"}";
    text += i > 1 ? "," : "";
  }
  return text + "],\"recolhidos\":[]}";
}

// The entries are meant for Launch::environment, where launch_tool recognises the LD_PRELOAD one
// by its prefix.
std::vector<std::string> failing_syncs(const std::string& calls, const std::string& on) {
  return {std::string("LD_PRELOAD=") + TILV_FAIL_SYNC_LIB, "TILV_FAIL_SYNC=" + calls,
          "TILV_FAIL_SYNC_ON=" + on};
}

std::vector<std::string> failing_renames_to(const std::string& end) {
  return {std::string("LD_PRELOAD=") + TILV_FAIL_SYNC_LIB, "TILV_FAIL_SYNC=none",
          "TILV_FAIL_RENAME_TO=" + end};
}

std::vector<std::string> logged_syncs(const std::string& log) {
  return {std::string("LD_PRELOAD=") + TILV_FAIL_SYNC_LIB, "TILV_FAIL_SYNC=none",
          "TILV_SYNC_LOG=" + log};
}

std::string unsorted_tree_saved(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  return tree_json("t", lines);
}

RunResult run_tool_with_output(const TempDir& dir, const std::vector<std::string>& arguments,
                               Launch how) {
  TempDir logs;
  const std::string out_path = logs.file("out");
  // Close-on-exec applies to this descriptor alone; the child's copy on descriptor 1 stays open in
  // the tool.
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    throw std::runtime_error("cannot open " + out_path);
  }
  how.stdout_fd = out;
  RunResult result =
      finish_tool(launch_tool(dir, arguments, how, logs.file("err")), logs.file("err"));
  close(out);
  result.out = read_file(out_path);
  return result;
}

bool hand_over_to_other_user(const TempDir& dir) {
  if (geteuid() != 0) {
    return true;
  }
  bool ok = chown(dir.path.c_str(), kNobody, kNobody) == 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    // The call stands before `&& ok` so that one failure does not stop the remaining entries from
    // being handed over. lchown changes a link itself, not its target. Entries of subfolders are
    // not visited.
    ok = lchown(entry.path().c_str(), kNobody, kNobody) == 0 && ok;
  }
  return ok;
}

// As root, body runs in a forked child, so changes it makes to variables are lost to the caller,
// and its failures come back as an exit code. Otherwise it runs directly in this process.
void run_as_other_user(const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  // Text still buffered at the fork would be printed twice, once by each process.
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 3;
    if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      try {
        body();
        // The child starts with a copy of the test's results, so a failure recorded before the
        // fork also gives 1 here.
        code = ::testing::Test::HasFailure() ? 1 : 0;
      } catch (...) {
        code = 2;
      }
    }
    // _exit does not flush stdio, and the child's failure messages would be lost without this.
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "as nobody: " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
      << " (1: a failure above, 2: an exception, 3: no change of user)";
}

// Holds the lock in a separate process and returns once that process has reported by one byte
// whether it got it. flock waits while someone else has the lock, so the constructor waits too.
HeldLock::HeldLock(const std::string& path) {
  int ready[2];
  if (!open_pipe(ready)) {
    throw std::runtime_error("pipe failed");
  }
  holder = fork();
  if (holder == 0) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) {
      _exit(1);
    }
    for (;;) {
      pause();  // until release() kills it, which lets the lock go
    }
  }
  // With this copy closed, a holder that dies without answering makes the read return 0, and
  // locked becomes false.
  close(ready[1]);
  char answer = 'n';
  locked = holder > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

void HeldLock::release() {
  if (holder > 0) {
    kill(holder, SIGKILL);
    // Waiting for the holder's end means its descriptor is closed, and the lock gone, by the time
    // release() returns. Setting holder to -1 makes a second call do nothing.
    waitpid(holder, nullptr, 0);
    holder = -1;
  }
}

// WNOWAIT leaves the child to be collected later, so finish_tool still works afterwards. While the
// child runs, waitid succeeds too but leaves si_pid at 0, hence the comparison and the zeroed
// info.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

void note_not_run(const std::string& what) {
  std::printf("[  NOT RUN ] %s\n", what.c_str());
  std::fflush(stdout);
  ::testing::Test::RecordProperty("not_run", what);
}

// Shared by the test's thread and the watchdog; mutex guards done. It sits on the heap, so the
// reference held by the thread stays valid until the destructor has joined it.
struct Deadline::Watch {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog;
};

Deadline::Deadline(int seconds, std::string what) : watch_(std::make_unique<Watch>()) {
  Watch& watch = *watch_;
  watch.watchdog = std::thread([&watch, seconds, what = std::move(what)] {
    std::unique_lock<std::mutex> lock(watch.mutex);
    // The predicate covers a Deadline that ended before this wait began as well as spurious
    // wakeups; false means the time ran out with done still unset.
    if (!watch.ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return watch.done; })) {
      ADD_FAILURE() << "still waiting after " << seconds << " s for " << what
                    << ": a wait without end";
      std::fflush(stdout);
      // The stuck thread cannot be interrupted from here, so the whole test process ends.
      _exit(1);
    }
  });
}

// The lock is released before the notification so the watchdog can take it at once on waking. The
// join must come before Watch is destroyed, as destroying a joinable thread terminates the
// program.
Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->done = true;
  }
  watch_->ended.notify_one();
  watch_->watchdog.join();
}

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare against a plain list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tilv::testing
