/*
 * Puts tree files into a temporary directory, reads them back with load_tree_file and compares the
 * lists, and in one test read_failed, with what is expected. Small contents are spelled out by
 * hand, while the two large trees go through save_file first, so that the reader meets the
 * writer's own layout. The calls ask for nodes rather than lines alone, so `nodes` can be compared
 * directly.
 */
#include "store/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "store/paths.h"
#include "store/writer.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"

namespace tilv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LoadTreeFile, ToleratesWhateverThePatternsAllow) {
  struct Case {
    const char* name;
    std::string content;
    NodeList nodes;
    CollapsedList collapsed;
  };
  // None of these has the marca line of the writer's layout, so the texts that hold any bytes go
  // to the general scanner. It skips what it cannot use: of the array with 1, 2, "3", x and "4" it
  // keeps 3 and 4. An unknown escape keeps its letter, so \x gives x.
  const Case cases[] = {
      {"empty file", "", {}, {}},
      {"empty object", "{}", {}, {}},
      {"not json", "lista de compras\n", {}, {}},
      {"members reordered, no marca",
       R"({"recolhidos": ["2"], "galhos": [{"id": "2", "nome": "b"}], "nome": "outra"})",
       {{"2", "b"}},
       {"2"}},
      {"objects outside galhos",
       R"(x {"id":"1","nome":"a"} [{"id":"1","nome":"a"}])",
       {{"1", "a"}, {"1", "a"}},
       {}},
      {"no spaces, many lines",
       "{\"id\":\"1\",\"nome\":\"a\"}\n{\n\t\"id\"\n:\n\"2\"\n,\n\"nome\":\"b\"\r\n}",
       {{"1", "a"}, {"2", "b"}},
       {}},
      {"nome first, third member, number id",
       R"({"nome":"a","id":"1"} {"id":"2","nome":"b","x":1} {"id":3,"nome":"c"} {"id":"4","nome":"d"})",
       {{"4", "d"}},
       {}},
      {"collapsed numbers, second array ignored",
       R"("recolhidos": [1, 2, "3", x "4"] "recolhidos": ["5"])",
       {},
       {"3", "4"}},
      {"escapes", R"({"id":"1","nome":"\x\/\u0041\"\\"})", {{"1", "x/A\"\\"}}, {}},
      {"repeats stay",
       R"({"id":"1","nome":"a"}{"id":"1","nome":"b"} "recolhidos":["1","1"])",
       {{"1", "a"}, {"1", "b"}},
       {"1", "1"}},
      {"damaged tail",
       "{\"id\":\"1\",\"nome\":\"a\"}, {\"id\":\"2\",\"nome\":\"b",
       {{"1", "a"}},
       {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("t.json"), c.content);
    LoadedTree loaded = load_tree_file(dir.file("t.json"), nullptr, false);
    EXPECT_EQ(loaded.nodes, c.nodes);
    EXPECT_EQ(loaded.collapsed, c.collapsed);
  }
}

TEST(LoadTreeFile, MissingDirectoryAndPipeAreEmptyTrees) {
  TempDir dir;
  EXPECT_TRUE(load_tree_file(dir.file("none.json"), nullptr, false).nodes.empty());
  EXPECT_TRUE(load_tree_file(dir.path.string(), nullptr, false).nodes.empty());
  // Nobody writes to this pipe: opening or reading it must not wait.
  ASSERT_EQ(mkfifo(dir.file("pipe.json").c_str(), 0644), 0);
  // O_NONBLOCK lets the open return without a writer, and the regular-file check turns the pipe
  // away before any read.
  EXPECT_TRUE(load_tree_file(dir.file("pipe.json"), nullptr, false).nodes.empty());
}

TEST(LoadTreeFile, OnlyWhatCannotBeThereIsAnEmptyTreeToSave) {
  TempDir dir;
  testing::write_file(dir.file("arquivo"), "x");
  // The links point at each other, so the open ends in ELOOP, which outcome_of_failed_open does
  // not take for a missing name.
  ASSERT_EQ(symlink("b.json", dir.file("a.json").c_str()), 0);
  ASSERT_EQ(symlink("a.json", dir.file("b.json").c_str()), 0);
  struct Case {
    std::string path;
    bool read_failed;
  };
  // The first four opens fail with ENOENT, ENOENT, ENOTDIR and ENAMETOOLONG (a name of 305 bytes);
  // the directory does open, but is no regular file.
  const Case cases[] = {
      {dir.file("none.json"), false},
      {dir.file("falta/none.json"), false},
      {dir.file("arquivo/none.json"), false},              // through a file: cannot exist
      {dir.file(std::string(300, 'n') + ".json"), false},  // too long to exist
      {dir.path.string(), false},
      {dir.file("a.json"), true},  // a link loop is there, and unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoadedTree loaded = load_tree_file(c.path, nullptr, false);
    EXPECT_TRUE(loaded.nodes.empty());
    EXPECT_EQ(loaded.read_failed, c.read_failed);
  }
}

TEST(LoadTreeFile, ReadsTenMegabyteText) {
  TempDir dir;
  std::string text(10 << 20, 'x');
  // 997 leaves 1 when divided by 4, so positions 0, 997, 1994 and 2991 get a quote, a backslash, a
  // line feed and a tab, and so on in turn.
  for (std::size_t i = 0; i < text.size(); i += 997) {
    text[i] = "\"\\\n\t"[i % 4];
  }
  NodeList nodes = {testing::node("1", text), {"2", "depois"}};
  ASSERT_TRUE(save_file(dir.file("g.json"), "g", nodes, {}));
  EXPECT_EQ(load_tree_file(dir.file("g.json"), nullptr, false).nodes, nodes);
}

TEST(LoadTreeFile, ReadsAMillionBranches) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  TempDir dir;
  NodeList nodes;
  nodes.reserve(1000000);
  // 1000 roots with 999 children each make the million, built in id order so that the list read
  // back equals `nodes` as it stands.
  for (int root = 1; root <= 1000; ++root) {
    std::string id = std::to_string(root);
    nodes.push_back(testing::node(id, "raiz " + id));
    for (int child = 1; child < 1000; ++child) {
      nodes.push_back(
          testing::node(id + "." + std::to_string(child), "galho com \"aspas\" e acentuação"));
    }
  }
  ASSERT_TRUE(save_file(dir.file("m.json"), "m", nodes, {"7", "8.1"}));
  LoadedTree loaded = load_tree_file(dir.file("m.json"), nullptr, false);
  EXPECT_EQ(loaded.nodes, nodes);
  // 8.1 has no children, so its mark does not come back; 7 has them and keeps its own.
  EXPECT_EQ(loaded.collapsed, CollapsedList{"7"});
}

}  // namespace
}  // namespace tilv
