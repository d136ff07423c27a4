/*
 * Runs open_directory against real entries in a temporary directory, checking which kinds open and
 * that each refusal leaves errno set.
 */
#include "base/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/support.h"

namespace tilv {
namespace {

TEST(OpenDirectory, OpensADirectoryAndRefusesEverythingElse) {
  testing::TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  // Asserted, since a FIFO that was not created would be refused as a missing path and its case
  // would pass without testing anything.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.path.c_str(), dir.file("link").c_str()), 0);

  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {dir.path.string(), true},
      {dir.file("link"), true},  // a link to a directory is the directory
      {dir.file("file"), false},
      {dir.file("fifo"), false},  // refused at once, never waiting for a writer
      {dir.file("missing"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so that a nonzero errno below comes from this call and not from an
    // earlier refusal.
    errno = 0;
    int fd = open_directory(c.path.c_str());
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd >= 0) {
      // A read-only descriptor has to be enough for fsync, as sync_directory relies on it.
      EXPECT_EQ(fsync(fd), 0);
      close(fd);
    } else {
      EXPECT_NE(errno, 0);
    }
  }
}

}  // namespace
}  // namespace tilv
