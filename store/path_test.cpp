#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/paths.h"
#include "tests/support.h"

namespace tilv {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(Paths, DirectoryAndFileName) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  };
  const Case cases[] = {
      {"t.json", ".", "t.json"},
      {"a/t.json", "a", "t.json"},
      {"/t.json", "/", "t.json"},
      {"/a/b/t.json", "/a/b", "t.json"},
      {"a/", "a", ""},  // a path that ends in a slash names no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directory_of(c.path), c.directory);
    EXPECT_EQ(file_name_of(c.path), c.file);
  }
}

// The save writes where the links lead, each relative link read against
// the directory of the link itself.
TEST(Paths, FinalTargetFollowsEveryLink) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/real.json"), "{}");
  ASSERT_EQ(symlink("real.json", dir.file("sub/near.json").c_str()), 0);
  ASSERT_EQ(symlink("sub/near.json", dir.file("chain.json").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("sub/real.json").c_str(), dir.file("absolute.json").c_str()), 0);
  ASSERT_EQ(symlink("missing.json", dir.file("dangling.json").c_str()), 0);
  ASSERT_EQ(symlink("loop.json", dir.file("loop.json").c_str()), 0);
  EXPECT_EQ(final_target(dir.file("sub/real.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("sub/near.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("chain.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("absolute.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("dangling.json")), dir.file("missing.json"));
  EXPECT_EQ(final_target(dir.file("nothing.json")), dir.file("nothing.json"));
  // A loop ends where the hops run out; the open then reports it.
  EXPECT_EQ(final_target(dir.file("loop.json")), dir.file("loop.json"));
}

}  // namespace
}  // namespace tilv
