// The saved-layout reader against the general scanner: wherever the fast
// path accepts a file, both must give the same lists, and the fast path
// must accept everything the writer writes. Cut into several slices the
// fast path must read exactly what it reads on one thread.

#include "store/saved_layout_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "display/plain_tree.h"
#include "store/document.h"
#include "store/general_scanner.h"
#include "store/layout.h"
#include "store/reader.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

std::string document_of(const std::string& name, const NodeList& nodes,
                        const CollapsedList& collapsed) {
  NodeList sorted = nodes;
  sort_nodes(sorted);
  CollapsedList normalised = collapsed;
  normalize_collapsed(sorted, normalised, 0, pass_slicing(nullptr));
  std::string text;
  build_document(
      {name, sorted, normalised},
      [&text](std::string_view piece) {
        text += piece;
        return true;
      },
      document_slicing(nullptr));
  return text;
}

struct Scanned {
  NodeList nodes;
  CollapsedList collapsed;
};

// Whether the list as it stands is of the plain shape, as the printout
// finds it.
bool of_plain_shape(const NodeList& nodes) {
  PlainTree tree;
  return plain_tree_in_order(nodes, nodes.size(), tree, shape_check_slicing(nullptr));
}

Scanned scanned(std::string_view text) {
  Scanned result;
  scan_tree_text(text, testing::test_arena(), result.nodes, result.collapsed);
  return result;
}

// A read that keeps a list of the plain shape as its lines against the
// read into nodes: the same verdicts, and every line read back the node
// read, with its depth; any other list read into nodes as before.
void lines_agree(std::string_view text, std::size_t slices, bool accepted_as_nodes,
                 const SavedLayoutRead& nodes_read) {
  SCOPED_TRACE(std::to_string(slices) + " slices, kept as lines");
  SavedLayoutRead read;
  BranchLines lines;
  EXPECT_EQ(read_saved_layout(text, Slicing{1, slices}, read, &lines), accepted_as_nodes);
  EXPECT_EQ(read.collapsed, nodes_read.collapsed);
  EXPECT_EQ(read.in_id_order, nodes_read.in_id_order);
  EXPECT_EQ(read.plain_shape, nodes_read.plain_shape);
  if (!read.plain_shape) {
    EXPECT_EQ(lines.read, nullptr);
    EXPECT_EQ(read.nodes, nodes_read.nodes);
    return;
  }
  ASSERT_NE(lines.read, nullptr);
  EXPECT_TRUE(read.nodes.empty());
  ASSERT_EQ(lines.size(), nodes_read.nodes.size());
  TextArena texts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view id = nodes_read.nodes[i].id;
    std::vector<char> room(static_cast<std::size_t>(lines.line_end(i) - lines.bytes));
    char* at = room.data();
    Node node;
    lines.read(lines, i, node, texts, at);
    EXPECT_EQ(node, nodes_read.nodes[i]) << "line " << i;
    EXPECT_EQ(lines.starts[i].depth, std::count(id.begin(), id.end(), '.')) << "line " << i;
  }
}

// Whether the fast path accepted `text`; when it did, holds it to the
// general scanner and to its own reading in several slices, with the nodes
// kept and as lines.
bool fast_agrees(std::string_view text,
                 std::initializer_list<std::size_t> slice_counts = {2, 3, 7, 64}) {
  SavedLayoutRead serial;
  bool accepted = read_saved_layout(text, Slicing{1, 1}, serial, nullptr);
  Scanned general = scanned(text);
  if (accepted) {
    EXPECT_EQ(serial.nodes, general.nodes);
    EXPECT_EQ(serial.collapsed, general.collapsed);
    EXPECT_EQ(serial.in_id_order, nodes_sorted(general.nodes));
    EXPECT_EQ(serial.plain_shape, of_plain_shape(general.nodes));
  } else {
    EXPECT_TRUE(serial.nodes.empty() && serial.collapsed.empty());
  }
  for (std::size_t slices : slice_counts) {
    SavedLayoutRead sliced;
    EXPECT_EQ(read_saved_layout(text, Slicing{1, slices}, sliced, nullptr), accepted)
        << slices << " slices";
    EXPECT_EQ(sliced.nodes, serial.nodes) << slices << " slices";
    EXPECT_EQ(sliced.collapsed, serial.collapsed) << slices << " slices";
    EXPECT_EQ(sliced.in_id_order, serial.in_id_order) << slices << " slices";
    EXPECT_EQ(sliced.plain_shape, serial.plain_shape) << slices << " slices";
  }
  lines_agree(text, 1, accepted, serial);
  for (std::size_t slices : slice_counts) {
    lines_agree(text, slices, accepted, serial);
  }
  return accepted;
}

const NodeList kAwkward = {
    {"1", "Compras"},
    {"1.1", "pão \"de queijo\" com \\ e /"},
    testing::node("1.2", std::string("tab\there, line\nfeed, cr\r, nul \0 and \x1b[31m", 38)),
    {"2", "{\"id\": \"9\", \"nome\": \"dentro\"}"},
    {"2.1", "  ],\n  \"recolhidos\": [\n"},
    {"3", "recolhidos"},
    {"10", ""},
    {"x", "id inválido"},
    {"1.2", "repetido"},
};

TEST(SavedLayoutReader, AcceptsWhatTheWriterWritesAndAgreesWithTheScanner) {
  struct Case {
    const char* name;
    std::string display_name;
    NodeList nodes;
    CollapsedList collapsed;
  };
  NodeList many;
  for (int i = 1; i <= 300; ++i) {
    many.push_back(testing::node(std::to_string(i % 17 + 1) + "." + std::to_string(i),
                                 "texto " + std::to_string(i)));
    many.push_back(testing::node(std::to_string(i % 17 + 1), std::string(i % 40, 'a')));
  }
  const Case cases[] = {
      {"empty tree", "t", {}, {}},
      {"one branch", "t", {{"1", "a"}}, {}},
      {"awkward texts", "nome \"estranho\" {x}", kAwkward, {"1", "2", "1.2"}},
      {"many lines", "muitos", many, {"1", "5", "17"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = document_of(c.display_name, c.nodes, c.collapsed);
    EXPECT_TRUE(fast_agrees(text));
    SavedLayoutRead read;
    ASSERT_TRUE(read_saved_layout(text, Slicing{1, 1}, read, nullptr));
    EXPECT_EQ(read.marca, layout::kMarca);
    EXPECT_EQ(read.name, c.display_name);
    EXPECT_TRUE(read.in_id_order);  // the writer sorts
  }
}

// A text too long for the size a text keeps beside its pointer is referred
// to where it lies through a record in the arena, as one byte shorter is
// without one; decoded, both lie in the arena.
TEST(SavedLayoutReader, ReadsTextsOnBothSidesOfTheLongestReference) {
  for (std::size_t size : {Text::kMostBorrowed, Text::kMostBorrowed + 1}) {
    for (bool escaped : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (escaped ? " escaped" : " plain"));
      std::string long_text(size, 'x');
      if (escaped) {
        long_text[size / 2] = '"';
      }
      NodeList nodes = {testing::node("1", long_text), {"2", "depois"}};
      std::string text = document_of("t", nodes, {});
      EXPECT_TRUE(fast_agrees(text, {3}));
      SavedLayoutRead read;
      ASSERT_TRUE(read_saved_layout(text, Slicing{1, 1}, read, nullptr));
      ASSERT_EQ(read.nodes.size(), 2u);
      EXPECT_TRUE(read.nodes[0].nome == long_text);  // not EXPECT_EQ: megabytes
      EXPECT_EQ(read.nodes[1].nome, "depois");
      const char* file_end = text.data() + text.size();
      bool in_file =
          read.nodes[0].nome.data() >= text.data() && read.nodes[0].nome.data() < file_end;
      EXPECT_EQ(in_file, !escaped);
    }
  }
}

TEST(SavedLayoutReader, RefusesEveryDepartureFromTheLayout) {
  const std::string head = "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"t\",\n  \"galhos\": [\n";
  const std::string between = "  ],\n  \"recolhidos\": [\n";
  const std::string tail = "  ]\n}\n";
  auto file = [&](const std::string& branches, const std::string& collapsed) {
    return head + branches + between + collapsed + tail;
  };
  const std::string one = "    { \"id\": \"1\", \"nome\": \"a\" }\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"the layout", file(one, "    \"1\"\n"), true},
      {"slash escaped", file("    { \"id\": \"1\", \"nome\": \"a\\/b\" }\n", ""), false},
      {"upper-case hex", file("    { \"id\": \"1\", \"nome\": \"\\u001B\" }\n", ""), false},
      {"six-byte form of a short escape",
       file("    { \"id\": \"1\", \"nome\": \"\\u000a\" }\n", ""), false},
      {"letter escape", file("    { \"id\": \"1\", \"nome\": \"\\x\" }\n", ""), false},
      {"raw tab", file("    { \"id\": \"1\", \"nome\": \"a\tb\" }\n", ""), false},
      {"comma after the last branch", file("    { \"id\": \"1\", \"nome\": \"a\" },\n", ""), false},
      {"no comma between branches", file(one + one, ""), false},
      {"comma after the last id", file(one, "    \"1\",\n"), false},
      {"bracket in a collapsed id", file(one, "    \"1]\"\n"), false},
      {"carriage returns", file("    { \"id\": \"1\", \"nome\": \"a\" }\r\n", ""), false},
      {"no final line feed", file(one, "").substr(0, file(one, "").size() - 1), false},
      {"something after the end", file(one, "") + "\n", false},
      {"two spaces too many", file("      { \"id\": \"1\", \"nome\": \"a\" }\n", ""), false},
      {"other brand",
       "{\n  \"marca\": \"x\",\n  \"nome\": \"t\",\n  \"galhos\": [\n" + one + between + tail,
       true},  // read alike, only not taken for the writer's own file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fast_agrees(c.text), c.accepted);
  }
}

// The layout with the branches in the order given, as no save writes them.
std::string unsorted_document(const NodeList& nodes) {
  std::string name = "t";
  CollapsedList none;
  std::string text;
  build_document(
      {name, nodes, none},
      [&text](std::string_view piece) {
        text += piece;
        return true;
      },
      document_slicing(nullptr));
  return text;
}

TEST(SavedLayoutReader, TellsWhetherTheBranchesAreInIdOrder) {
  // Each pair is read in this order; the ids go through every form the
  // order treats apart: leading zeros, a final dot, invalid ids, long parts.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"1", "1.1"},        {"1.1", "1"},         {"9", "10"},
      {"10", "9"},         {"1.9", "1.10"},      {"1.10", "1.9"},
      {"01", "1"},         {"1", "01"},          {"02", "1"},
      {"1.", "1"},         {"1", "1."},          {"1.", "1.0"},
      {"1.0", "1."},       {"x", "1"},           {"1", "x"},
      {"1", "1.x"},        {"1.x", "1"},         {"", "1"},
      {"1", ""},           {"1..2", "1.2"},      {"1.2", "1..2"},
      {"2147483647", "1"}, {"1", "2147483648"},  {"2147483648", "1"},
      {"12", "1.2"},       {"1.2", "12"},        {"1.2.3", "1.2"},
      {"1.2", "1.2.3"},    {"1.02", "1.3"},      {"1.2", "1.3"},
      {"1.1", "2"},        {"1.1", "1.1"},       {"1.2147483647", "2"},
      {"1.1", "1.3.1"},    {"1.999999999", "2"}, {"1.1000000000", "2"},
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first + " then " + second);
    NodeList nodes = {{"1", "a"}, testing::node(first, "b"), testing::node(second, "c")};
    std::string text = unsorted_document(nodes);
    SavedLayoutRead read;
    ASSERT_TRUE(read_saved_layout(text, Slicing{1, 1}, read, nullptr));
    EXPECT_EQ(read.in_id_order, nodes_sorted(nodes));
    EXPECT_TRUE(fast_agrees(text, {2, 3}));
  }
}

// An id that extends the one before it has only its rest read: the rest
// takes every form a field can, after a chain of short ids and of ids past
// the length read in one block.
TEST(SavedLayoutReader, ReadsAnIdThatExtendsTheOneBeforeByItsRest) {
  const std::pair<std::string, bool> rests[] = {
      {"1", true},   {"7", true},    {"10", true},          {"2147483647", true},
      {"03", false}, {"", false},    {"2147483648", false}, {"1.1", false},
      {"x", false},  {"3.x", false}, {"1.", false},
  };
  for (int depth : {2, 9}) {
    NodeList nodes;
    std::string id = "1";
    for (int level = 0; level < depth; ++level, id += ".1") {
      nodes.push_back(testing::node(id, "g"));
    }
    for (const auto& [rest, plain] : rests) {
      SCOPED_TRACE(std::string(nodes.back().id) + " then its rest " + rest);
      NodeList list = nodes;
      list.push_back(testing::node(std::string(nodes.back().id) + "." + rest, "r"));
      std::string text = unsorted_document(list);
      SavedLayoutRead read;
      ASSERT_TRUE(read_saved_layout(text, Slicing{1, 1}, read, nullptr));
      EXPECT_EQ(read.plain_shape, plain);
      EXPECT_TRUE(fast_agrees(text, {2, 3}));
    }
  }
}

// Every single-byte change of a saved file, at every position: the fast
// path refuses it or reads what the scanner reads.
TEST(SavedLayoutReader, OneByteChangedAnywhereAgreesWithTheScanner) {
  const std::string saved = document_of(
      "t", {{"1", "a\"b"}, {"1.1", "c\\d\x01"}, {"2", "{x}"}, {"2.1", "e]"}}, {"1", "2"});
  const std::string replacements = std::string("\"\\\n {},]:x0u", 12) + '\x01';
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < saved.size(); ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    for (char with : replacements) {
      std::string changed = saved;
      changed[at] = with;
      accepted += fast_agrees(changed, {});
    }
    accepted += fast_agrees(saved.substr(0, at) + saved.substr(at + 1), {3});
    accepted += fast_agrees(saved.substr(0, at) + "\"" + saved.substr(at), {3});
  }
  EXPECT_GT(accepted, 0u);  // some changes stay in the layout (a letter of a text)
}

}  // namespace
}  // namespace tilv

namespace tilv {
namespace {

// `saved` with `line` put first among its collapsed lines.
std::string with_collapsed_line(std::string saved, const std::string& line) {
  std::string key = "\"recolhidos\": [\n";
  return saved.insert(saved.find(key) + key.size(), line);
}

// What the loaded tree tells a save: a file the writer wrote, loaded and
// left unchanged, is recognised, and writing it again gives its bytes; a
// file one step away from that is not taken for it.
TEST(LoadedTree, TellsWhenASaveWouldWriteTheSameBytes) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    bool same_bytes;
  };
  const std::string saved = document_of("t", kAwkward, {"1", "2"});
  const Case cases[] = {
      {"as saved", saved, true},
      {"other name in the file", document_of("u", kAwkward, {"1", "2"}), false},
      {"branches out of order", unsorted_document({{"2", "b"}, {"1", "a"}}), false},
      {"collapsed list not normalised", with_collapsed_line(saved, "    \"7\",\n"), false},
      {"spaces of another layout", "{\"galhos\": [{\"id\": \"1\", \"nome\": \"a\"}]}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir.file("t.json"), c.file);
    LoadedTree loaded = load_tree_file(dir.file("t.json"), nullptr, false);
    CollapsedList normalised = loaded.collapsed_as_read;
    normalize_collapsed(loaded.nodes, normalised, 0, pass_slicing(nullptr));
    bool same = writes_back_file_bytes(loaded, "t", ListChange{}, normalised);
    EXPECT_EQ(same, c.same_bytes);
    ASSERT_TRUE(save_file(dir.file("again.json"), "t", loaded.nodes, loaded.collapsed));
    EXPECT_EQ(testing::read_file(dir.file("again.json")) == c.file, same);
  }
}

}  // namespace
}  // namespace tilv
