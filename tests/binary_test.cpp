// A few cases through the built binary, to prove that main hands over the
// arguments and streams and that the exit status reaches the shell.

#include <gtest/gtest.h>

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
