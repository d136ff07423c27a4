/*
 * Checks the path helpers against tables of literal names, and the link follower against real
 * symbolic links in a temporary directory. The naming tests make a name with temp_file_name and
 * hand it to is_temp_file_name_of with its own target and with a rival one. Both answers matter: a
 * missed match would leave a killed save's file behind, and a false one would tie it to another
 * tree.
 */
#include "store/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
  // Two hops through two directories: the first target is read against the top directory, the
  // second, "real.json", against sub. Reading both against the starting directory would end at a
  // real.json that does not exist.
  ASSERT_EQ(symlink("sub/near.json", dir.file("chain.json").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("sub/real.json").c_str(), dir.file("absolute.json").c_str()), 0);
  ASSERT_EQ(symlink("missing.json", dir.file("dangling.json").c_str()), 0);
  ASSERT_EQ(symlink("loop.json", dir.file("loop.json").c_str()), 0);
  EXPECT_EQ(final_target(dir.file("sub/real.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("sub/near.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("chain.json")), dir.file("sub/real.json"));
  EXPECT_EQ(final_target(dir.file("absolute.json")), dir.file("sub/real.json"));
  // The missing target is itself no link, so reading it fails and the path reached so far comes
  // back.
  EXPECT_EQ(final_target(dir.file("dangling.json")), dir.file("missing.json"));
  EXPECT_EQ(final_target(dir.file("nothing.json")), dir.file("nothing.json"));
  // A loop ends where the hops run out; the open then reports it.
  EXPECT_EQ(final_target(dir.file("loop.json")), dir.file("loop.json"));
}

// The extension is compared exactly and only in the final name, where a leading dot starts none.
// So "dir/" has an empty final name and becomes "dir/.json", whose display name keeps the whole
// ".json".
TEST(TreeFilePath, ExtensionRuleAndDisplayName) {
  struct Case {
    const char* name;
    const char* path;
    const char* display;
  };
  const Case cases[] = {
      {"lista", "lista.json", "lista"},
      {"lista.json", "lista.json", "lista"},
      {"notas.txt", "notas.txt.json", "notas.txt"},
      {"Lista.JSON", "Lista.JSON.json", "Lista.JSON"},
      {"dir/lista", "dir/lista.json", "lista"},
      {".json", ".json.json", ".json"},
      {"dir/", "dir/.json", ".json"},
      {"a.json/b", "a.json/b.json", "b"},  // only the final name counts
      {"..", "...json", ".."},
      {"/abs/x.y.json", "/abs/x.y.json", "x.y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tree_file_path(c.name);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(display_name_of(path), c.display);
  }
}

TEST(Paths, NewFileNamesAreTheirTreeFilesAlone) {
  EXPECT_EQ(temp_file_name("notas.json", 4242, 17), ".notas.json.4242-17.tmp");
  EXPECT_TRUE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas.json"));
  // After ".notas." the matcher needs the digits of a pid and meets "json".
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas"));
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "otas.json"));
  // A long name is cut, and the cut name is then no other file's form but
  // its own, so that its leftovers can be cleared.
  const std::string prefix(200, 'n');
  // 255 bytes, the longest name a file may have. Cut, it gives 1 + 201 + 1 + 10 + 1 + 9 + 4 = 227
  // bytes with the longest pid and tag used here.
  const std::string long_name = prefix + std::string(50, 'x') + ".json";
  const std::string cut = temp_file_name(long_name, 4294967295UL, 999999999UL);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_FALSE(is_temp_file_name_of(cut, prefix));
  EXPECT_TRUE(is_temp_file_name_of(cut, long_name));
}

TEST(Paths, CutNewFileNamesAreTheirTreeFilesAlone) {
  const std::string head(184, 'n');
  const std::string long_name = head + std::string(50, 'x') + ".json";
  // Skips the leading dot and takes the whole cut stem: 184 bytes of head, "~" and 16 hex digits.
  // At 201 bytes it is too long to stay uncut as a file name, so its own stem ends in another
  // hash.
  const std::string cut_stem = temp_file_name(long_name, 1, 2).substr(1, 201);
  // Pins the hash digits, since a changed hash would no longer match leftovers named before the
  // change.
  ASSERT_EQ(temp_file_name(long_name, 7, 8), "." + head + "~28dce6d323161e87.7-8.tmp");
  struct Case {
    const char* what;
    std::string target;
    std::string other;
  };
  const Case cases[] = {
      {"200 bytes are not cut", std::string(200, 'a'), std::string(199, 'a')},
      {"201 bytes are cut", std::string(201, 'a'), std::string(200, 'a')},
      {"the same head, another end", long_name, head + std::string(50, 'y') + ".json"},
      {"one byte more", long_name, long_name + "~"},
      {"an uncut name that spells the cut one", long_name, cut_stem},
      {"an uncut name of the head", long_name, head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The shortest and the longest numbers; make_beside keeps its tags below 1000000000.
    for (const auto& [pid, tag] : {std::pair{0UL, 0UL}, std::pair{4294967295UL, 999999999UL}}) {
      const std::string mine = temp_file_name(c.target, pid, tag);
      const std::string theirs = temp_file_name(c.other, pid, tag);
      EXPECT_LE(mine.size(), 255u);
      EXPECT_TRUE(is_temp_file_name_of(mine, c.target));
      EXPECT_TRUE(is_temp_file_name_of(theirs, c.other));
      // Checked both ways, because either name could be the one that begins like the other.
      EXPECT_FALSE(is_temp_file_name_of(mine, c.other));
      EXPECT_FALSE(is_temp_file_name_of(theirs, c.target));
    }
  }
  EXPECT_EQ(temp_file_name(std::string(200, 'a'), 3, 4), "." + std::string(200, 'a') + ".3-4.tmp");
}

}  // namespace
}  // namespace tilv
