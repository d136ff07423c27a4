/*
 * Checks how a tree name becomes a file path, how texts are escaped and decoded, and how trees
 * fare when saved and loaded on a real file system. The string tests run tables of input and
 * expected output. The file tests each work in a directory of their own and send a node list
 * through save_file, then either compare the raw bytes or read them back with load_tree_file. Both
 * checks are needed: a round trip alone would still pass if writer and reader shared the same
 * mistake, while the byte comparisons pin the layout itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "store/escape.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"

namespace tilv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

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
  // The display name is taken from the computed path, not from the name given, so the two
  // functions are tested as a chain: "notas.txt" gives "notas.txt.json", and only the last
  // extension comes off again, leaving "notas.txt".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tree_file_path(c.name);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(display_name_of(path), c.display);
  }
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesOnly) {
  // The fields are std::string because one case holds a NUL byte, at which a plain C string would
  // end.
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0", 1), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1b[1m", "\\u001b[1m"},
      {"\x1f", "\\u001f"},
      {"\x0b", "\\u000b"},
      {"/ \x7f", "/ \x7f"},
      {"não \xff\xfe", "não \xff\xfe"},  // bytes from 0x80 up, valid UTF-8 or not
      {"", ""},
  };
  for (const Case& c : cases) {
    // PrintToString makes control bytes and invalid UTF-8 readable in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(json_escape(c.text), c.escaped);
  }
}

// Surrogate halves combine only as a high one directly followed by a low one: d83d and de00 give
// 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8. In the case with two high halves
// the first becomes U+FFFD by itself, and the second must still be free to pair with the low half
// after it.
TEST(JsonUnescape, DecodesEscapes) {
  struct Case {
    std::string escaped;
    std::string text;
  };
  const Case cases[] = {
      {"a\\\"b\\\\c\\/d", "a\"b\\c/d"},
      {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
      {"\\x\\q", "xq"},  // an unknown letter loses its backslash
      {"fim\\", "fim\\"},
      {"\\u001b\\u001F\\u0000", std::string("\x1b\x1f\0", 3)},
      {"\\u0041", "A"},
      {"p\\u00e3o \\u00C9", "pão É"},
      {"\\u20ac", "€"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},  // a surrogate pair is one character
      {"\\ud83d", "\xef\xbf\xbd"},             // lone surrogates become U+FFFD
      {"\\ude00x", "\xef\xbf\xbdx"},
      {"\\ud83d\\u0041",
       "\xef\xbf\xbd"
       "A"},
      {"\\ud83d\\ud83d\\ude00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"\\u12", "u12"},  // no four hex digits: the backslash goes, the rest stays
      {"\\u12g4", "u12g4"},
      {"\\U0041", "U0041"},
      {"\\\\u0041", "\\u0041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(json_unescape(c.escaped), c.text);
  }
}

TEST(JsonUnescape, ReadsBackEveryByteThatEscapeWrites) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    std::string text = "a" + std::string(1, static_cast<char>(byte)) + "b";
    EXPECT_EQ(json_unescape(json_escape(text)), text) << byte;
  }
}

// In a raw string the backslashes are bytes of the file, so the quotes inside the third text
// appear in their escaped form. The line break before the closing delimiter is the file's final
// newline.
constexpr char kExampleFile[] = R"({
  "marca": "tilvor",
  "nome": "lista",
  "galhos": [
    { "id": "1", "nome": "Compras" },
    { "id": "1.1", "nome": "pão" },
    { "id": "2", "nome": "Comprar \"pão de queijo\"" },
    { "id": "2.1", "nome": "capítulo 1" },
    { "id": "10", "nome": "Outros" }
  ],
  "recolhidos": [
    "2"
  ]
}
)";

TEST(SaveFile, WritesTheExactLayoutInIdOrder) {
  TempDir dir;
  const NodeList nodes = {{"10", "Outros"},
                          {"2.1", "capítulo 1"},
                          {"1", "Compras"},
                          {"2", "Comprar \"pão de queijo\""},
                          {"1.1", "pão"}};
  // Only "2" survives, and once: it has the child 2.1, while "10" has no children and "x" names no
  // branch.
  const CollapsedList collapsed = {"2", "10", "2", "x"};
  NodeList nodes_copy = nodes;
  CollapsedList collapsed_copy = collapsed;
  ASSERT_TRUE(save_file(dir.file("lista.json"), "lista", nodes_copy, collapsed_copy));
  EXPECT_EQ(read_file(dir.file("lista.json")), kExampleFile);
  EXPECT_EQ(nodes_copy, nodes);  // the caller's lists are left as they were
  EXPECT_EQ(collapsed_copy, collapsed);
}

// Empty lists keep their opening and closing bracket lines, which makes eight: two braces, two
// name lines and two for each list.
TEST(SaveFile, EmptyTreeIsEightLines) {
  TempDir dir;
  ASSERT_TRUE(save_file(dir.file("v.json"), "v", {}, {}));
  EXPECT_EQ(read_file(dir.file("v.json")),
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"v\",\n  \"galhos\": [\n  ],\n"
            "  \"recolhidos\": [\n  ]\n}\n");
}

TEST(SaveFile, SortsByNumberAndKeepsEquivalentIdsInTheirOrder) {
  TempDir dir;
  const NodeList nodes = {{"10", "d"}, {"1.10", "c"}, {"2", "e"}, {"01", "b2"}, {"1.9", "c0"},
                          {"1", "b1"}, {"x", "a1"},   {"", "a2"}, {"1.", "b3"}};
  // The display name differs from the file name and holds a tab and a quote, to show that it is
  // written as given and escaped like a branch text.
  ASSERT_TRUE(save_file(dir.file("o.json"), "o\t\"", nodes, {}));
  EXPECT_EQ(read_file(dir.file("o.json")),
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"o\\t\\\"\",\n  \"galhos\": [\n"
            "    { \"id\": \"x\", \"nome\": \"a1\" },\n"
            "    { \"id\": \"\", \"nome\": \"a2\" },\n"
            "    { \"id\": \"01\", \"nome\": \"b2\" },\n"
            "    { \"id\": \"1\", \"nome\": \"b1\" },\n"
            "    { \"id\": \"1.\", \"nome\": \"b3\" },\n"
            "    { \"id\": \"1.9\", \"nome\": \"c0\" },\n"
            "    { \"id\": \"1.10\", \"nome\": \"c\" },\n"
            "    { \"id\": \"2\", \"nome\": \"e\" },\n"
            "    { \"id\": \"10\", \"nome\": \"d\" }\n"
            "  ],\n  \"recolhidos\": [\n  ]\n}\n");
}

// Draws from the caller's generator by reference, so successive calls give different texts. The
// distribution is over int because the standard does not define it for character types.
std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string text;
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(static_cast<char>(byte(random)));
  }
  return text;
}

TEST(SaveFile, RoundTripKeepsEveryByte) {
  TempDir dir;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    NodeList nodes;
    for (int i = 1; i <= 40; ++i) {
      nodes.push_back(testing::node(std::to_string(i), random_bytes(random, random() % 64)));
    }
    // The length 7 takes in the literal's six characters and its terminating NUL, so quotes,
    // backslashes and a zero byte stand side by side.
    nodes.push_back(testing::node("41", std::string("\\\"\\\\\"\\", 7)));
    // A text ending in a backslash would swallow its own closing quote if the backslash were not
    // escaped.
    nodes.push_back(testing::node("42", random_bytes(random, 3) + "\\"));
    std::string path = dir.file("r.json");
    // The path is the same in each round, so from the second round on the save replaces an
    // existing file. The ids rise from 1 to 42, so sorting leaves the list comparable as it
    // stands.
    ASSERT_TRUE(save_file(path, "r", nodes, {"1"}));
    LoadedTree loaded = load_tree_file(path);
    ASSERT_EQ(loaded.nodes, nodes);
    EXPECT_TRUE(loaded.collapsed.empty());  // 1 has no children, so it was dropped
  }
}

// A branch is an object holding exactly "id" and then "nome", both strings, wherever it stands in
// the text. Other orders, extra members and number ids are passed over without stopping the scan,
// so the branch with id "4" is still found after three such objects.
TEST(LoadTreeFile, ToleratesWhateverThePatternsAllow) {
  struct Case {
    const char* name;
    std::string content;
    NodeList nodes;
    CollapsedList collapsed;
  };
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
    LoadedTree loaded = load_tree_file(dir.file("t.json"));
    EXPECT_EQ(loaded.nodes, c.nodes);
    EXPECT_EQ(loaded.collapsed, c.collapsed);
  }
}

TEST(LoadTreeFile, MissingDirectoryAndPipeAreEmptyTrees) {
  TempDir dir;
  EXPECT_TRUE(load_tree_file(dir.file("none.json")).nodes.empty());
  EXPECT_TRUE(load_tree_file(dir.path.string()).nodes.empty());
  // Nobody writes to this pipe: opening or reading it must not wait.
  ASSERT_EQ(mkfifo(dir.file("pipe.json").c_str(), 0644), 0);
  EXPECT_TRUE(load_tree_file(dir.file("pipe.json")).nodes.empty());
}

TEST(LoadTreeFile, OnlyWhatCannotBeThereIsAnEmptyTreeToSave) {
  TempDir dir;
  testing::write_file(dir.file("arquivo"), "x");
  // The two links point at each other, and their relative targets resolve within the directory
  // that holds them.
  ASSERT_EQ(symlink("b.json", dir.file("a.json").c_str()), 0);
  ASSERT_EQ(symlink("a.json", dir.file("b.json").c_str()), 0);
  struct Case {
    std::string path;
    bool read_failed;
  };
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
    LoadedTree loaded = load_tree_file(c.path);
    EXPECT_TRUE(loaded.nodes.empty());
    // The lists are empty in every case, so this flag alone separates a tree that may be started
    // afresh from one that a save would wipe out.
    EXPECT_EQ(loaded.read_failed, c.read_failed);
  }
}

TEST(LoadTreeFile, ReadsTenMegabyteText) {
  TempDir dir;
  std::string text(10 << 20, 'x');
  // 997 leaves remainder 1 when divided by 4, so the index cycles through all four characters: a
  // quote at 0, a backslash at 997, a newline at 1994, a tab at 2991. A step divisible by 4 would
  // place only quotes.
  for (std::size_t i = 0; i < text.size(); i += 997) {
    text[i] = "\"\\\n\t"[i % 4];
  }
  NodeList nodes = {testing::node("1", text), {"2", "depois"}};
  ASSERT_TRUE(save_file(dir.file("g.json"), "g", nodes, {}));
  EXPECT_EQ(load_tree_file(dir.file("g.json")).nodes, nodes);
}

TEST(LoadTreeFile, ReadsAMillionBranches) {
  TempDir dir;
  NodeList nodes;
  nodes.reserve(1000000);
  // Each of the 1000 roots adds itself and 999 children, a million in all, already in id order so
  // that the loaded list can be compared directly.
  for (int root = 1; root <= 1000; ++root) {
    std::string id = std::to_string(root);
    nodes.push_back(testing::node(id, "raiz " + id));
    for (int child = 1; child < 1000; ++child) {
      nodes.push_back(
          testing::node(id + "." + std::to_string(child), "galho com \"aspas\" e acentuação"));
    }
  }
  // "8.1" is a leaf, so only "7" is left in the collapsed list.
  ASSERT_TRUE(save_file(dir.file("m.json"), "m", nodes, {"7", "8.1"}));
  LoadedTree loaded = load_tree_file(dir.file("m.json"));
  EXPECT_EQ(loaded.nodes, nodes);
  EXPECT_EQ(loaded.collapsed, CollapsedList{"7"});
}

std::vector<std::string> entries_of(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no fixed order, so the names are sorted before tests
  // compare them.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveFile, RefusesWhatIsNoRegularFileAndLeavesNoTemporary) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("d.json"));
  ASSERT_EQ(mkfifo(dir.file("p.json").c_str(), 0644), 0);
  EXPECT_FALSE(save_file(dir.file("d.json"), "d", {{"1", "a"}}, {}));
  EXPECT_FALSE(save_file(dir.file("p.json"), "p", {{"1", "a"}}, {}));
  EXPECT_FALSE(save_file(dir.file("falta/x.json"), "x", {{"1", "a"}}, {}));
  // Shows both that no temporary file remains and that the missing directory "falta" was not
  // created.
  EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"d.json", "p.json"}));
}

TEST(SaveFile, KeepsModeAndSymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/t.json"), "old");
  // 0640 is not what a new file gets under the common umask 022 (0644), so finding it after the
  // save shows that the mode was carried over.
  ASSERT_EQ(chmod(dir.file("real/t.json").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/t.json", dir.file("link.json").c_str()), 0);
  // The save must follow the link and replace its target; a rename over the link's own name would
  // turn it into a regular file.
  ASSERT_TRUE(save_file(dir.file("link.json"), "link", {{"1", "a"}}, {}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
  EXPECT_EQ(load_tree_file(dir.file("real/t.json")).nodes, (NodeList{{"1", "a"}}));
  struct stat info;
  ASSERT_EQ(stat(dir.file("real/t.json").c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"link.json", "real"}));

  // A dangling link gets its target created, with the mode of a new file.
  ASSERT_EQ(symlink("real/novo.json", dir.file("dangling.json").c_str()), 0);
  // The umask belongs to the whole process, so it is set just for this save and then put back.
  // With 022 a file created with 0666 ends up as 0644.
  mode_t mask = umask(022);
  ASSERT_TRUE(save_file(dir.file("dangling.json"), "n", {}, {}));
  umask(mask);
  ASSERT_EQ(stat(dir.file("real/novo.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.json")));
}

}  // namespace
}  // namespace tilv
