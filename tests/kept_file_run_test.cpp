// A tree with an object the reader skips is saved with its previous bytes
// kept beside it. Where the kept file cannot be written whole (a full file
// system of its own, or a file-size limit standing in for one where none
// can be mounted) or the tree file then cannot be, the run refuses with the
// save message, and the tree file and an older kept file stay byte for
// byte, with nothing new beside them.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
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

// No room for the kept file, or room for it and none for the tree file's
// new file after it. A full disk of its own needs a mount, so root: in 2 MB
// the kept file finds no room; in 3 MB it does, and the new file then finds
// none. The file-size limit makes the same state as any user: below the
// tree's size the kept file (the bytes as read) finds no room; just above
// it the kept file does, and the new file, longer by the branch the run
// adds, then finds none.
TEST(KeptFileRun, NoRoomLeavesTheOlderKeptFile) {
  const std::string tree = tree_with_a_skipped_object();
  const std::vector<std::string> add = {"t", "--ag=" + std::string(400, 'x')};
  const struct {
    const char* what;
    const char* disk;  // the size of a file system of its own, or null
    rlim_t limit;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a full disk for the kept file", "size=2m", RLIM_INFINITY, {"t"}},
      {"a full disk for the tree file", "size=3m", RLIM_INFINITY, {"t"}},
      {"the kept file past the file-size limit", nullptr, tree.size() / 2, {"t"}},
      {"the tree file past the file-size limit", nullptr, tree.size() + 100, add},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SmallTmpfs> disk;
    std::unique_ptr<TempDir> plain;
    if (c.disk != nullptr) {
      disk = std::make_unique<SmallTmpfs>(c.disk);
      if (!disk->mounted) {
        note_not_run(std::string(c.what) + ": no tmpfs can be mounted here (it needs root)");
        continue;
      }
    } else {
      plain = std::make_unique<TempDir>();
    }
    const TempDir& dir = disk != nullptr ? disk->place : *plain;
    write_file(dir.file("t.json"), tree);
    write_file(dir.file("t.json~"), "older");
    Launch how;
    how.file_size_limit = c.limit;
    expect_both_files_as_they_were(dir, run_tool(dir, c.arguments, how), tree);
  }
}

}  // namespace
}  // namespace tilv::testing
