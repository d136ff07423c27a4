// A build with the Linux-only calls switched off makes none of them, so that
// it really tests the fallbacks; a Linux build makes each one it was
// configured with, so that a configure check that quietly fails does not
// lose it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support.h"

namespace tilv::testing {
namespace {

// The Linux-only system calls of one run of the binary in `dir`, as strace
// lists them. The trace is written by whoever the run is made as.
std::string traced_calls(const TempDir& dir, const std::vector<std::string>& arguments,
                         Launch how) {
  TempDir logs;
  EXPECT_TRUE(hand_over_to_other_user(logs));
  how.prefix = {"strace",           "-f", "-o",
                logs.file("trace"), "-e", "trace=sync_file_range,madvise,mmap,mremap,fallocate"};
  RunResult result = run_tool(dir, arguments, how);
  EXPECT_EQ(result.status, 0) << result.err;
  return read_file(logs.file("trace"));
}

TEST(SystemCalls, LinuxOnlyCallsFollowTheConfiguration) {
  TILV_SKIP_UNLESS_TRACING();
  TILV_SKIP_UNLESS_OTHER_USER();
  // Large enough for the branch list to span a whole large page however it
  // lies (4 MiB at 16 bytes a branch); the add makes the run write a new
  // file.
  std::string lines;
  for (int i = 1; i <= 300000; ++i) {
    lines += std::to_string(i) + " galho de número " + std::to_string(i) + "\n";
  }
  TempDir dir;
  write_file(dir.file("t.json"), tree_json("t", lines));
  const std::string saved = traced_calls(dir, {"t", "--ag=x"}, {});

  // A directory that takes no new file: the tree is rewritten in place, and
  // grows by the added branch.
  TempDir closed;
  write_file(closed.file("t.json"), tree_json("t", lines));
  ASSERT_TRUE(hand_over_to_other_user(closed));
  ASSERT_EQ(chmod(closed.path.c_str(), 0555), 0);
  Launch other;
  other.as_other_user = true;
  const std::string in_place = traced_calls(closed, {"t", "--ag=x"}, other);
  chmod(closed.path.c_str(), 0755);

  struct Call {
    const char* shown;  // what strace shows of the call
    const std::string& trace;
    bool configured;
  };
  const Call calls[] = {
#if defined(TILV_HAVE_SYNC_FILE_RANGE)
    {"sync_file_range(", saved, true},
#else
    {"sync_file_range(", saved, false},
#endif
#if defined(TILV_HAVE_MADV_HUGEPAGE)
    {"MADV_HUGEPAGE", saved, true},
#else
    {"MADV_HUGEPAGE", saved, false},
#endif
#if defined(TILV_HAVE_POSIX_FALLOCATE)
    {"fallocate(", in_place, true},
#else
    {"fallocate(", in_place, false},
#endif
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.shown);
    EXPECT_EQ(call.trace.find(call.shown) != std::string::npos, call.configured) << call.trace;
  }
}

}  // namespace
}  // namespace tilv::testing
