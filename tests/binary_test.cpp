// A few cases through the built binary, to prove that main hands over the
// arguments and streams and that the exit status reaches the shell.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support.h"

namespace tilv::testing {
namespace {

TEST(Binary, UsageWithoutArguments) {
  TempDir dir;
  RunResult result = spawn_tool(dir, {});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n");
}

TEST(Binary, UsageErrorLeavesNoFile) {
  TempDir dir;
  RunResult result = spawn_tool(dir, {"--sa=notas", "--eg=x"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "tilvor: use --em <numero> com --eg <nome>\n");
  EXPECT_FALSE(file_exists(dir.file("notas.json")));
}

}  // namespace
}  // namespace tilv::testing

namespace tilv::testing {
namespace {

// Runs `command` with /bin/sh in `dir`, its output in files there.
RunResult run_shell(const TempDir& dir, const std::string& command) {
  std::string line = "cd '" + dir.path.string() + "' && { " + command + "; } >out.txt 2>err.txt";
  int status = std::system(line.c_str());
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(dir.file("out.txt"));
  result.err = read_file(dir.file("err.txt"));
  return result;
}

TEST(Binary, AFileThatFailsWhileReadIsNeitherEmptiedNorReplaced) {
  TILV_SKIP_UNLESS_TRACING();
  TempDir dir;
  const std::string tree = tree_json("t", "1 um\n1.1 dois");
  write_file(dir.file("t.json"), tree);
  RunResult result = run_shell(dir,
                               "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P t.json "
                               "-e trace=read,pread64 -e inject=read,pread64:error=EIO '" +
                                   tool_path() + "' --sa=t --ag=x");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("tilvor: não foi possível ler: t.json\n"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("t.json")), tree);
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizers reserve far more address space than any limit here allows.
TEST(Binary, RunningOutOfMemoryIsOneMessageAndLeavesTheFile) {
  TempDir dir;
  const std::string tree = tree_json("t", "1 " + std::string(40 << 20, 'a'));
  write_file(dir.file("t.json"), tree);
  RunResult result = run_shell(dir, "ulimit -v 60000; exec '" + tool_path() + "' --sa=t --ag=x");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tilvor: memória insuficiente\n");
  EXPECT_TRUE(read_file(dir.file("t.json")) == tree);
}
#endif

}  // namespace
}  // namespace tilv::testing
