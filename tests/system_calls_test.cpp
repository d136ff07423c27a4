// A build with the Linux-only calls switched off makes none of them, so that
// it really tests the fallbacks; a Linux build makes them, so that a
// configure check that quietly fails does not lose them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support.h"

namespace tilv::testing {
namespace {

// The system calls of one run of the binary on `tree` in `dir`, as strace
// lists them.
std::string traced_calls(const TempDir& dir, const std::string& tree) {
  TempDir logs;
  std::string command = "cd '" + dir.path.string() +
                        "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + logs.file("trace") +
                        "' -e trace=sync_file_range,madvise,mmap,fallocate,fadvise64 '" +
                        tool_path() + "' " + tree + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return read_file(logs.file("trace"));
}

TEST(SystemCalls, LinuxOnlyCallsFollowTheConfiguration) {
  if (!have_strace()) {
    GTEST_SKIP() << "strace is not installed";
  }
  // Large enough for the branch list to span whole large pages.
  std::string lines;
  for (int i = 1; i <= 60000; ++i) {
    lines += std::to_string(i) + " galho de número " + std::to_string(i) + "\n";
  }
  TempDir dir;
  write_file(dir.file("t.json"), tree_json("t", lines));
  std::string calls = traced_calls(dir, "t");

  // What strace shows of each Linux-only call the code may make.
  const char* const linux_only[] = {"sync_file_range(", "MADV_HUGEPAGE", "MAP_POPULATE",
                                    "fallocate(", "fadvise64("};
  int seen = 0;
  for (const char* call : linux_only) {
    seen += calls.find(call) != std::string::npos ? 1 : 0;
  }
#if defined(TILV_HAVE_SYNC_FILE_RANGE) || defined(TILV_HAVE_MADV_HUGEPAGE) || \
    defined(TILV_HAVE_MAP_POPULATE) || defined(TILV_HAVE_POSIX_FALLOCATE) ||  \
    defined(TILV_HAVE_POSIX_FADVISE)
  EXPECT_GT(seen, 0) << calls;
#else
  EXPECT_EQ(seen, 0) << calls;
#endif
}

}  // namespace
}  // namespace tilv::testing
