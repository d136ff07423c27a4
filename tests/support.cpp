#include "tests/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/run.h"

namespace tilv::testing {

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
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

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

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

RunResult run_in(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = run(arguments, out, err);
  std::filesystem::current_path(previous);
  result.out = out.str();
  result.err = err.str();
  return result;
}

bool have_strace() { return access("/usr/bin/strace", X_OK) == 0; }

std::string tool_path() {
  const char* path = std::getenv("TILV_BINARY");
  return path != nullptr ? path : TILV_DEFAULT_BINARY;
}

namespace {

void drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

RunResult spawn_tool(const TempDir& dir, const std::vector<std::string>& arguments,
                     int timeout_seconds) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::string binary = tool_path();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path.c_str()) != 0) {
      _exit(127);
    }
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    for (pollfd& p : fds) {
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
        std::size_t before = (&p == &fds[0] ? result.out : result.err).size();
        drain(p.fd, &p == &fds[0] ? result.out : result.err);
        if ((&p == &fds[0] ? result.out : result.err).size() == before) {
          close(p.fd);
          p.fd = -1;
          --open_count;
        }
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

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

}  // namespace tilv::testing
