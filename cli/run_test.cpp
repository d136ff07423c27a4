#include "cli/run.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace tilv {
namespace {

using testing::file_exists;
using testing::run_in;
using testing::TempDir;

struct DriverCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

// The driver's own refusals: they come before any edit, and leave no file.
TEST(Run, DriverMessagesAndStatuses) {
  const DriverCase cases[] = {
      {"no arguments", {}, 2, "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"only options",
       {"--ag=x", "--em=1"},
       2,
       "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"blank tree name",
       {"--sa=   "},
       2,
       "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"edit without em", {"--sa=t", "--eg=x"}, 2, "tilvor: use --em <numero> com --eg <nome>\n"},
      {"replace without em",
       {"--sa=t", "--replace=[a][b]", "--eg=x"},
       2,
       "tilvor: use --em <numero> com --replace '[atual][novo]'\n"},
      {"para alone",
       {"--sa=t", "--para=2", "--ag=x"},
       2,
       "tilvor: use --de <origem> e --para <destino>\n"},
      {"de alone", {"t", "--de=2"}, 2, "tilvor: use --de <origem> e --para <destino>\n"},
      {"de of spaces is not given",
       {"t", "--de= ", "--para=3"},
       2,
       "tilvor: use --de <origem> e --para <destino>\n"},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::RunResult result = run_in(dir, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("t.json")));
  }
}

}  // namespace
}  // namespace tilv
