#pragma once

// Shared helpers for whole-run tests: a scratch directory, file access, and
// running the tool either in-process (through run) or as the built binary.

#include <filesystem>
#include <functional>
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

// True when strace is there to inject faults into system calls.
bool have_strace();

// The path of the built binary, from TILV_BINARY.
std::string tool_path();

// The file of a tree in the writer's layout, from "id text" lines such as
// "1 Compras\n1.1 pão", and the collapsed ids.
std::string tree_json(const std::string& name, const std::string& lines,
                      const std::vector<std::string>& collapsed = {});

}  // namespace tilv::testing
