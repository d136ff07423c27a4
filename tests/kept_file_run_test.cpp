// A tree with an object the reader skips is saved with its previous bytes
// kept beside it. Where the kept file cannot be written whole (a full file
// system of its own, or a file-size limit standing in for one) or the tree
// file then cannot be, the run refuses with the save message, and the tree
// file and an older kept file stay byte for byte, with nothing new beside
// them.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// About 1.4 MB in the saved layout, but for one object the reader skips.
std::string tree_with_a_skipped_object() {
  std::string lines;
  for (int i = 1; i <= 30000; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  std::string tree = tree_json("t", lines);
  tree.insert(tree.find("    {"), "    { \"nome\": \"x\", \"id\": \"999999\" },\n");
  return tree;
}

void expect_both_files_as_they_were(const TempDir& dir, const RunResult& result,
                                    const std::string& tree,
                                    const std::vector<std::string>& others = {}) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_TRUE(read_file(dir.file("t.json")) == tree);
  EXPECT_EQ(read_file(dir.file("t.json~")), "older");
  std::vector<std::string> names = others;
  names.push_back("t.json");
  names.push_back("t.json~");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dir), names);
}

TEST(KeptFileRun, AFileSizeLimitLeavesTheOlderKeptFile) {
  const std::string tree = tree_with_a_skipped_object();
  TempDir dir;
  write_file(dir.file("t.json"), tree);
  write_file(dir.file("t.json~"), "older");
  Launch how;
  how.file_size_limit = tree.size() / 2;
  expect_both_files_as_they_were(dir, run_tool(dir, {"t"}, how), tree);
}

// A small file system of its own, for as long as the object lives.
struct SmallTmpfs {
  TempDir place;
  bool mounted = false;
  explicit SmallTmpfs(const char* size) {
    mounted = mount("tilv-test", place.path.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallTmpfs() {
    if (mounted) {
      umount(place.path.c_str());
    }
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};

// In 2 MB the kept file finds no room; in 3 MB it does, and the tree file's
// new file then finds none.
TEST(KeptFileRun, AFullDiskLeavesTheOlderKeptFile) {
  const std::string tree = tree_with_a_skipped_object();
  for (const char* size : {"size=2m", "size=3m"}) {
    SCOPED_TRACE(size);
    SmallTmpfs disk(size);
    if (!disk.mounted) {
      GTEST_SKIP() << "no tmpfs can be mounted here (it needs root and a mount namespace "
                      "that allows it)";
    }
    write_file(disk.place.file("t.json"), tree);
    write_file(disk.place.file("t.json~"), "older");
    expect_both_files_as_they_were(disk.place, run_tool(disk.place, {"t"}), tree);
  }
}

}  // namespace
}  // namespace tilv::testing
