/*
 * Holds the printed tree to exact bytes, by building small node lists, printing them into a string
 * and comparing the whole output. Most trees come from tree_from's short text form and go through
 * printed; the table tests describe a tree, its settings and its output per row. The colour
 * strings are joined into the expected texts, so a missing reset or a mark one byte off fails.
 * Later tests compare the printer with other ways of getting the same answer:
 * std::string_view::find for hits, children_of for sibling order, and arithmetic on lengths for a
 * chain too deep to keep in memory as text.
 */
#include "display/render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "ids/branch_id.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"

namespace tilv {
namespace {

// Kept as std::string so that + can join them to string literals on either side in the expected
// outputs.
const std::string C(kCyan);
const std::string P(kPink);
const std::string A(kAmber);
const std::string R(kReset);

// Nodes from "id text" lines; the text is everything after the first space,
// so a line starting with a space gives a branch with the empty id.
NodeList tree_from(const std::string& lines) {
  // An empty input yields no nodes, which the empty-tree case relies on, while a blank line
  // between others would yield a branch with neither id nor text.
  NodeList nodes;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space splits, so "2 ab cd" gives id "2" and text "ab cd". Without a space,
    // find returns npos, substr(0, npos) takes the whole line as the id, and the text is empty.
    std::size_t space = line.find(' ');
    nodes.push_back(testing::node(line.substr(0, space),
                                  space == std::string::npos ? "" : line.substr(space + 1)));
  }
  return nodes;
}

// Leaves slicing and marking to print_tree's defaults, so the outputs expected through this helper
// carry colours. A blank search, root or touched id switches that feature off.
std::string printed(const std::string& name, const NodeList& nodes,
                    const CollapsedList& collapsed = {}, std::string_view search = "",
                    std::string_view root = "", std::string_view touched = "") {
  std::ostringstream out;
  print_tree(name, nodes, collapsed, search, root, touched, out);
  return out.str();
}

TEST(PrintTree, WorkedExampleByteForByte) {
  // Covers the three connector situations at once: 1 has a later sibling, so a bar runs beside its
  // children; 2 is collapsed, so 2.1 must vanish; 3 is last, so its child is indented with four
  // spaces and no bar.
  NodeList nodes = tree_from(
      "1 Compras\n1.1 pão\n1.2 leite\n2 Trabalho\n2.1 relatório\n3 Viagem\n3.1 passagens");
  // Box-drawing characters are spelled as UTF-8 bytes, so this one test doesn't depend on how the
  // source is encoded. In the amber line, id and text are coloured separately with a reset after
  // each, and the space between them stays uncoloured.
  const std::string expected =
      "lista\n"
      "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 1 Compras\n"
      "\xE2\x94\x82   \xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 1.1 p\xC3\xA3o\n"
      "\xE2\x94\x82   \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 1.2 leite\n"
      "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 \x1B[36m2\x1B[0m Trabalho\n"
      "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 3 Viagem\n"
      "    \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 \x1B[38;5;226m3.1\x1B[0m "
      "\x1B[38;5;226mpassagens\x1B[0m\n";
  EXPECT_EQ(printed("lista", nodes, {"2"}, "", "", "3.1"), expected);

  // Only a fragment is looked for here. The needle runs on to "te" and the newline, so it also
  // proves that the rest of the text follows the reset without colour.
  std::string searched = printed("lista", nodes, {"2"}, "lei", "", "");
  EXPECT_NE(searched.find("1.2 \x1B[1;38;5;201mlei\x1B[0mte\n"), std::string::npos) << searched;
}

// One row of a table test. `lines` is in tree_from's format, the next fields are passed to
// print_tree as they stand, and `name` only labels a failure.
struct TreeCase {
  std::string name;
  std::string lines;
  CollapsedList collapsed;
  std::string search;
  std::string root;
  std::string touched;
  std::string expected;
};

void expect_cases(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_from(c.lines);
    // The list may be in any order while the output is in id order, so the copy catches a printer
    // that sorts or edits its caller's list.
    const NodeList before = nodes;
    // The header is "t" in each row, so a search for "t" without a root must highlight the header
    // too.
    EXPECT_EQ(printed("t", nodes, c.collapsed, c.search, c.root, c.touched), c.expected);
    EXPECT_EQ(nodes, before);
  }
}

// Fields compare as numbers, so 1.10 follows 1.9, but parents are matched as text: 01 and 1 are
// equivalent for ordering and keep their list order, yet 1.0 goes under 1 and 01.0 under 01. A
// missing parent drops the whole subtree, so neither 4.1 nor 4.1.1 is shown. Among the top-level
// ids, 0 is listed between x and +1 but printed after both and before 1.
TEST(PrintTree, ShapeAndOrder) {
  expect_cases({
      {"empty tree", "", {}, "", "", "", "t\n"},
      {"connectors at several depths",
       "1 a\n1.1 b\n1.1.1 c\n1.1.2 d\n1.2 e\n1.2.1 f\n2 g\n2.1 h\n2.1.1 i",
       {},
       "",
       "",
       "",
       R"(t
├── 1 a
│   ├── 1.1 b
│   │   ├── 1.1.1 c
│   │   └── 1.1.2 d
│   └── 1.2 e
│       └── 1.2.1 f
└── 2 g
    └── 2.1 h
        └── 2.1.1 i
)"},
      {"children in id order, not list order",
       "10 dez\n1.10 um-dez\n2 dois\n1.2 um-dois\n1 um\n1.9 um-nove",
       {},
       "",
       "",
       "",
       R"(t
├── 1 um
│   ├── 1.2 um-dois
│   ├── 1.9 um-nove
│   └── 1.10 um-dez
├── 2 dois
└── 10 dez
)"},
      {"a branch whose parent is missing is not printed",
       "1 a\n4.1 orfao\n4.1.1 neto\n2 b",
       {},
       "",
       "",
       "",
       R"(t
├── 1 a
└── 2 b
)"},
      {"invalid top-level ids come first, in list order",
       "1 um\nx xis\n0 zero\n+1 mais",
       {},
       "",
       "",
       "",
       R"(t
├── x xis
├── +1 mais
├── 0 zero
└── 1 um
)"},
      {"equivalent ids keep their list order",
       "2 b\n1 a\n01 c\n1.0 d\n01.0 e",
       {},
       "",
       "",
       "",
       R"(t
├── 1 a
│   └── 1.0 d
├── 01 c
│   └── 01.0 e
└── 2 b
)"},
      {"the children of a duplicated id show under each copy",
       "1 a\n1.1 b\n2 c\n1 d\n1.2 e",
       {},
       "",
       "",
       "",
       R"(t
├── 1 a
│   ├── 1.1 b
│   └── 1.2 e
├── 1 d
│   ├── 1.1 b
│   └── 1.2 e
└── 2 c
)"},
      {"a final dot makes a child of the id without it",
       "1 a\n1.2 b\n1.2. c\n1.3 d",
       {},
       "",
       "",
       "",
       R"(t
└── 1 a
    ├── 1.2 b
    │   └── 1.2. c
    └── 1.3 d
)"},
      {"the empty id is printed once and not descended into",
       "1 um\n vazio\n1.1 filho",
       {},
       "",
       "",
       "",
       R"(t
├──  vazio
└── 1 um
    └── 1.1 filho
)"},
  });
}

// A branch counts as hidden only if its exact id text is listed, the id is valid and it has
// children: listing "01" leaves 1 open. Amber replaces cyan on a branch that is both touched and
// hidden, but its children stay hidden. A blank touched id means none, so it must not match the
// branch whose id is empty.
TEST(PrintTree, CollapsedAndTouched) {
  expect_cases({
      {"hidden-collapsed shows a cyan id and hides the children",
       "1 a\n1.1 b\n1.1.1 c\n2 d",
       {"1"},
       "",
       "",
       "",
       "t\n├── " + C + "1" + R + " a\n└── 2 d\n"},
      {"a collapsed branch without children is plain",
       "1 a\n1.1 b\n2 d",
       {"2", "1.1"},
       "",
       "",
       "",
       "t\n├── 1 a\n│   └── 1.1 b\n└── 2 d\n"},
      {"collapse inside an open branch",
       "1 a\n1.1 b\n1.1.1 c\n1.2 d",
       {"1.1"},
       "",
       "",
       "",
       "t\n└── 1 a\n    ├── " + C + "1.1" + R + " b\n    └── 1.2 d\n"},
      {"collapsed ids match as text",
       "1 a\n1.1 b",
       {"01", "1.0"},
       "",
       "",
       "",
       "t\n└── 1 a\n    └── 1.1 b\n"},
      {"an invalid collapsed id hides nothing",
       "x a\nx.1 b",
       {"x"},
       "",
       "",
       "",
       "t\n└── x a\n    └── x.1 b\n"},
      {"touched branch is amber, id and text",
       "1 a\n1.1 b\n2 c",
       {},
       "",
       "",
       "1.1",
       "t\n├── 1 a\n│   └── " + A + "1.1" + R + " " + A + "b" + R + "\n└── 2 c\n"},
      {"touched and hidden-collapsed: amber, children stay hidden",
       "1 a\n1.1 b",
       {"1"},
       "",
       "",
       "1",
       "t\n└── " + A + "1" + R + " " + A + "a" + R + "\n"},
      {"touched text is not search-highlighted",
       "1 leite\n2 leite",
       {},
       "lei",
       "",
       "1",
       "t\n├── " + A + "1" + R + " " + A + "leite" + R + "\n└── 2 " + P + "lei" + R + "te\n"},
      {"no touched id marks no branch, not even the empty id",
       " vazio\n1 a",
       {},
       "",
       "",
       "",
       "t\n├──  vazio\n└── 1 a\n"},
  });
}

// The root is matched field by field and as text: with root 2, the branches 2, 2.1 and 2.1.1 are
// searched, but 20, which merely begins with the same digit, and 02, which has the same value, are
// not. After a hit the scan resumes behind it, so "aa" in "aaa" hits once and leaves an "a", and
// in "aaaa" hits twice, each hit with its own colour and reset.
TEST(PrintTree, SearchHighlight) {
  expect_cases({
      {"without a root the header and every text are searched",
       "1 casa\n1.1 asa\n2 nada",
       {},
       "t",
       "",
       "",
       P + "t" + R + "\n├── 1 casa\n│   └── 1.1 asa\n└── 2 nada\n"},
      {"every occurrence, bytes between kept",
       "1 leite com leite\n2 Leite",
       {},
       "lei",
       "",
       "",
       "t\n├── 1 " + P + "lei" + R + "te com " + P + "lei" + R + "te\n└── 2 Leite\n"},
      {"hits do not overlap",
       "1 aaa\n2 aaaa",
       {},
       "aa",
       "",
       "",
       "t\n├── 1 " + P + "aa" + R + "a\n└── 2 " + P + "aa" + R + P + "aa" + R + "\n"},
      {"ids are never highlighted", "1 x\n1.1 y", {}, "1", "", "", "t\n└── 1 x\n    └── 1.1 y\n"},
      {"a root limits the search to its subtree and spares the header",
       "1 t\n2 t\n2.1 t\n2.1.1 t\n20 t\n02 t",
       {},
       "t",
       "2",
       "",
       "t\n├── 1 t\n├── 2 " + P + "t" + R + "\n│   └── 2.1 " + P + "t" + R +
           "\n│       └── 2.1.1 " + P + "t" + R + "\n├── 02 t\n└── 20 t\n"},
      {"a deeper root leaves its ancestors plain",
       "1 t\n1.1 t\n1.1.1 t\n1.2 t",
       {},
       "t",
       "1.1",
       "",
       "t\n└── 1 t\n    ├── 1.1 " + P + "t" + R + "\n    │   └── 1.1.1 " + P + "t" + R +
           "\n    └── 1.2 t\n"},
  });
}

TEST(PrintTree, ControlBytesAreShownEscaped) {
  // Some literals are split because a hex escape swallows the hex digits after it: "\x1b" followed
  // directly by "b" would be read as one longer escape.
  NodeList nodes = {
      testing::node("1", std::string("a\x1b]0;x\x07") + "b\r\nc\td\x7f\x01\x08\x0c\x1f \"q\\ é"),
      {"2", "ab\ncd"},
      {"3",
       "\x1b"
       "b\x1b"},
      {"x\n1", "id"},
  };
  EXPECT_EQ(printed("n\rm", nodes),
            "n\\rm\n"
            "├── x\\n1 id\n"
            "├── 1 a\\u001b]0;x\\u0007b\\r\\nc\\td\\u007f\\u0001\\b\\f\\u001f \"q\\ é\n"
            "├── 2 ab\\ncd\n"
            "└── 3 \\u001bb\\u001b\n");
  // Hits are found in the raw text and wrapped around their escaped form.
  EXPECT_EQ(printed("n", nodes, {}, "b\nc"),
            "n\n"
            "├── x\\n1 id\n"
            "├── 1 a\\u001b]0;x\\u0007b\\r\\nc\\td\\u007f\\u0001\\b\\f\\u001f \"q\\ é\n"
            "├── 2 a" +
                P + "b\\nc" + R +
                "d\n"
                "└── 3 \\u001bb\\u001b\n");
  // The header goes through the same search and escaping as the texts, and an escaped byte next to
  // a hit stays outside the colour.
  EXPECT_EQ(printed("b\x1b", {nodes[2]}, {}, "b"),
            P + "b" + R + "\\u001b\n└── 3 \\u001b" + P + "b" + R + "\\u001b\n");
  // Hiding wins over touching: the touched child lies under the collapsed 1, so no amber appears
  // at all. The child is also listed before its parent, which must not matter.
  EXPECT_EQ(printed("t", {{"1.\x1b", "z"}, {"1", "y"}}, {"1"}, "", "", "1.\x1b"),
            "t\n└── " + C + "1" + R + " y\n");
  // Once 1 is open, the same child shows its id escaped inside the amber.
  EXPECT_EQ(printed("t", {{"1.\x1b", "z"}, {"1", "y"}}, {}, "", "", "1.\x1b"),
            "t\n└── 1 y\n    └── " + A + "1.\\u001b" + R + " " + A + "z" + R + "\n");
}

// In a tree printed in id order, a line without colour or highlight whose
// text needs no escape is copied whole; one byte to escape anywhere in the
// text, before, at and after the sixteen-byte steps of the scan, sends the
// line the long way. Each text under a hidden, a touched and a plain
// branch, with and without a search that misses.
TEST(PrintTree, PlainLinesCopyTextsWholeOnlyWithoutBytesToEscape) {
  struct Case {
    std::string text;
    std::string shown;
    std::string highlighted;  // with each "e" in pink; the same as shown when blank
  };
  const std::string E = P + "e" + R;
  // Lengths run from 0 to 33 bytes, with the byte to escape placed first, inside or last. In
  // "sixteen bytes..\x01" it is the sixteenth byte, the last of a step; in "seventeen bytes.\n" it
  // is the first byte after one. The final row has bytes from 0x80 up, which are negative where
  // char is signed and must not be taken for control bytes below 0x20.
  const Case cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {"\x7f", "\\u007f", "\\u007f"},
      {"ab\x1f", "ab\\u001f", "ab\\u001f"},
      {"abc", "abc", "abc"},
      {"abcd", "abcd", "abcd"},
      {"\x01"
       "bcd",
       "\\u0001bcd", "\\u0001bcd"},
      {"abc\x7f", "abc\\u007f", "abc\\u007f"},
      {"seven..", "seven..", "s" + E + "v" + E + "n.."},
      {"seven.\x1f", "seven.\\u001f", "s" + E + "v" + E + "n.\\u001f"},
      {"eight...", "eight...", E + "ight..."},
      {"\beight..", "\\beight..", "\\b" + E + "ight.."},
      {"eight..\x7f", "eight..\\u007f", E + "ight..\\u007f"},
      {"nine.\t...", "nine.\\t...", "nin" + E + ".\\t..."},
      {"fifteen bytes..", "fifteen bytes..", "fift" + E + E + "n byt" + E + "s.."},
      {"fifteen bytes.\x7f", "fifteen bytes.\\u007f", "fift" + E + E + "n byt" + E + "s.\\u007f"},
      {"sixteen bytes...", "sixteen bytes...", "sixt" + E + E + "n byt" + E + "s..."},
      {"sixteen bytes..\x01", "sixteen bytes..\\u0001",
       "sixt" + E + E + "n byt" + E + "s..\\u0001"},
      {"seventeen bytes..", "seventeen bytes..",
       "s" + E + "v" + E + "nt" + E + E + "n byt" + E + "s.."},
      {"seventeen bytes.\n", "seventeen bytes.\\n",
       "s" + E + "v" + E + "nt" + E + E + "n byt" + E + "s.\\n"},
      {"\tseventeen bytes", "\\tseventeen bytes",
       "\\ts" + E + "v" + E + "nt" + E + E + "n byt" + E + "s"},
      {"thirty-two bytes, no escape.....", "thirty-two bytes, no escape.....",
       "thirty-two byt" + E + "s, no " + E + "scap" + E + "....."},
      {"thirty-three bytes, no escape....", "thirty-three bytes, no escape....",
       "thirty-thr" + E + E + " byt" + E + "s, no " + E + "scap" + E + "...."},
      {"thirty-three bytes, one at end..\x1f", "thirty-three bytes, one at end..\\u001f",
       "thirty-thr" + E + E + " byt" + E + "s, on" + E + " at " + E + "nd..\\u001f"},
      {"çé\xff ", "çé\xff ", "çé\xff "},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The same text stands twice: on 1.1, which has a child and so can be hidden, and on 2, a last
    // leaf that can be touched without affecting the rest.
    NodeList nodes = {testing::node("1", "a"), testing::node("1.1", c.text),
                      testing::node("1.1.1", "b"), testing::node("2", c.text)};
    // The space after the id is written even when the text is empty, so the first row ends its
    // lines in a space.
    EXPECT_EQ(printed("t", nodes), "t\n├── 1 a\n│   └── 1.1 " + c.shown +
                                       "\n│       └── 1.1.1 b\n└── 2 " + c.shown + "\n");
    // Hiding colours the id alone, so the text must come out the same as on the plain line.
    EXPECT_EQ(printed("t", nodes, {"1.1"}),
              "t\n├── 1 a\n│   └── " + C + "1.1" + R + " " + c.shown + "\n└── 2 " + c.shown + "\n");
    // Amber and reset surround the text even when it is empty.
    EXPECT_EQ(printed("t", nodes, {}, "", "", "2"), "t\n├── 1 a\n│   └── 1.1 " + c.shown +
                                                        "\n│       └── 1.1.1 b\n└── " + A + "2" +
                                                        R + " " + A + c.shown + R + "\n");
    // No text contains "~", so the search is active but must leave the output as it is without
    // one.
    EXPECT_EQ(printed("t", nodes, {}, "~"), "t\n├── 1 a\n│   └── 1.1 " + c.shown +
                                                "\n│       └── 1.1.1 b\n└── 2 " + c.shown + "\n");
    // A touched branch elsewhere, and a search that hits only under its root.
    EXPECT_EQ(printed("t", nodes, {}, "", "", "1.1.1"),
              "t\n├── 1 a\n│   └── 1.1 " + c.shown + "\n│       └── " + A + "1.1.1" + R + " " + A +
                  "b" + R + "\n└── 2 " + c.shown + "\n");
    // Branch 2 holds the same hits but lies outside the root, so it must stay plain.
    EXPECT_EQ(printed("t", nodes, {}, "e", "1.1"), "t\n├── 1 a\n│   └── 1.1 " + c.highlighted +
                                                       "\n│       └── 1.1.1 b\n└── 2 " + c.shown +
                                                       "\n");
  }
}

// A text with every hit of `search` in pink, found by std::string_view::find.
std::string highlighted_by_find(std::string_view text, std::string_view search) {
  // The reference for the hit tests. `search` must not be empty, or find would return the same
  // offset again and the loop would never end. Nothing is escaped here, so it fits only texts
  // without control bytes.
  std::string out;
  std::size_t offset = 0;
  for (std::size_t hit = text.find(search); hit != std::string_view::npos;
       hit = text.find(search, offset)) {
    out += std::string(text.substr(offset, hit - offset)) + P + std::string(search) + R;
    offset = hit + search.size();
  }
  return out + std::string(text.substr(offset));
}

// The hits of a search, found sixteen places at a time and then in a last
// block that overlaps, in printed lines and by append_highlighted, against the
// hits std::string_view::find gives: searches of one, two, three and
// seventeen bytes put at each place of texts on both sides of every
// sixteen-byte step, beside near misses that share their first and last
// bytes.
TEST(PrintTree, SearchHitsInPlainLinesWhereverTheyStand) {
  const std::vector<std::string> searches = {"x", "xy", "ão", "x-y", "xxxxxxxx-xxxxxxxy"};
  for (const std::string& search : searches) {
    // Built to fool a check of the first and last bytes alone: "x-y" gives "xqy". A search of one
    // or two bytes gives just its first byte, which for "x" is a second real hit; that does no
    // harm, as the expected text comes from find.
    std::string near_miss =
        search.size() > 2 ? search.front() + std::string(search.size() - 2, 'q') + search.back()
                          : std::string(1, search.front());
    // Up to 40 bytes means two full sixteen-byte steps and a part of a third, with the hit tried
    // at each start, including those that straddle a step.
    for (std::size_t size = search.size(); size <= 40; ++size) {
      for (std::size_t at = 0; at + search.size() <= size; ++at) {
        std::string text(size, '.');
        text.replace(at, search.size(), search);
        // The near miss goes at the front only if it ends at or before the hit, so it can't
        // overwrite it. It may touch it: "xy" at place 1 gives "xxy".
        if (at >= near_miss.size()) {
          text.replace(0, near_miss.size(), near_miss);
        }
        SCOPED_TRACE(search + " in " + text);
        EXPECT_EQ(printed("t", {testing::node("1", text)}, {}, search),
                  "t\n└── 1 " + highlighted_by_find(text, search) + "\n");
        // Calls the highlighter directly as well, so a failure in only one of the two checks tells
        // whether the printed line or the highlighter is at fault.
        EXPECT_EQ(highlighted(text, search, true), highlighted_by_find(text, search));
      }
    }
  }
  for (std::size_t hits : {31u, 32u, 33u, 70u}) {  // past the hits that are kept
    std::string text;
    for (std::size_t hit = 0; hit < hits; ++hit) {
      // Alternating pieces make hits that touch and hits one byte apart: four of them give
      // "x.xx.x".
      text += hit % 2 == 0 ? "x." : "x";
    }
    EXPECT_EQ(printed("t", {testing::node("1", text)}, {}, "x"),
              "t\n└── 1 " + highlighted_by_find(text, "x") + "\n");
  }
  // Hits at 0 and 2 leave the fifth "a" over, since a hit at 3 would overlap the second.
  EXPECT_EQ(printed("t", {testing::node("1", "aaaaa")}, {}, "aa"),
            "t\n└── 1 " + P + "aa" + R + P + "aa" + R + "a\n");
  EXPECT_EQ(printed("t", {testing::node("1", "pão e mãos")}, {}, "ão"),
            "t\n└── 1 p" + P + "ão" + R + " e m" + P + "ão" + R + "s\n");
}

TEST(PrintTree, HidesTheSubtreeOfACollapsedBranchInsideAnOpenOne) {
  // The printer must skip 1.1.1 and carry on with 1.2, and 1.1 keeps the connector of a branch
  // with a later sibling.
  NodeList nodes = tree_from("1 a\n1.1 b\n1.1.1 c\n1.2 d\n2 e");
  EXPECT_EQ(printed("t", nodes, {"1.1"}),
            "t\n├── 1 a\n│   ├── " + C + "1.1" + R + " b\n│   └── 1.2 d\n└── 2 e\n");
}

// Without colours every mark is plain ASCII and every branch stays on its
// line: a hit in brackets, the hidden and the touched branch marked at the
// end of the line, both for a touched branch that is hidden. On the id-order
// way and the general one (a repeated id), with escaped bytes.
TEST(PrintTree, PlainMarksStandWhereTheColoursWould) {
  struct Case {
    std::string name;
    std::string lines;
    CollapsedList collapsed;
    std::string search;
    std::string root;
    std::string touched;
    std::string expected;
  };
  // When both apply, (+) comes before (*). In the last two rows the id 1 occurs twice, so its
  // child is printed under both copies and the touched mark appears twice. The tab row shows that
  // the hit is found in the raw byte and the brackets enclose its escaped form.
  const Case cases[] = {
      {"hidden", "1 a\n1.1 b\n2 c", {"1"}, "", "", "", "t\n├── 1 a (+)\n└── 2 c\n"},
      {"a collapsed leaf is no mark", "1 a\n2 c", {"1", "2"}, "", "", "", "t\n├── 1 a\n└── 2 c\n"},
      {"touched", "1 a\n1.1 b", {}, "", "", "1.1", "t\n└── 1 a\n    └── 1.1 b (*)\n"},
      {"touched and hidden", "1 a\n1.1 b", {"1"}, "", "", "1", "t\n└── 1 a (+) (*)\n"},
      {"hits in the header and every text",
       "1 leite com leite\n2 Leite",
       {},
       "e",
       "",
       "",
       "l[e]it[e]\n├── 1 l[e]it[e] com l[e]it[e]\n└── 2 L[e]it[e]\n"},
      {"hits do not overlap", "1 aaaaa", {}, "aa", "", "", "t\n└── 1 [aa][aa]a\n"},
      {"a root spares the header and the rest",
       "1 t\n2 t\n2.1 t",
       {},
       "t",
       "2",
       "",
       "t\n├── 1 t\n└── 2 [t]\n    └── 2.1 [t]\n"},
      {"the touched text is not searched",
       "1 leite\n2 leite",
       {},
       "lei",
       "",
       "1",
       "t\n├── 1 leite (*)\n└── 2 [lei]te\n"},
      {"a hidden and searched line", "1 casa\n1.1 x", {"1"}, "as", "", "", "t\n└── 1 c[as]a (+)\n"},
      {"escaped bytes, hidden and searched",
       "1 a\tb\n1.1 c\n2 \x1b[31m",
       {"1"},
       "\t",
       "",
       "",
       "t\n├── 1 a[\\t]b (+)\n└── 2 \\u001b[31m\n"},
      {"the general way, hidden",
       "1 ab\n1 b\n1.1 c",
       {"1"},
       "b",
       "",
       "",
       "t\n├── 1 a[b] (+)\n└── 1 [b] (+)\n"},
      {"the general way, touched",
       "1 ab\n1 b\n1.1 c",
       {},
       "b",
       "",
       "1.1",
       "t\n├── 1 a[b]\n│   └── 1.1 c (*)\n└── 1 [b]\n    └── 1.1 c (*)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_from(c.lines);
    // Only the row that searches for "e" gets a header with hits in it; the other rows expect "t".
    std::string name = c.search == "e" ? "leite" : "t";
    std::ostringstream out;
    // The slicing has to be written out because the marking is the argument after it.
    print_tree(name, nodes, c.collapsed, c.search, c.root, c.touched, out,
               printout_slicing(nullptr), Marking::plain);
    EXPECT_EQ(out.str(), c.expected);
  }
}

// The colour legend itself is held byte for byte in colours_test.
TEST(Legend, PlainMarksAreExplainedInsteadOfColours) {
  std::ostringstream plain;
  print_legend(plain, Marking::plain);
  // The marks explained here are the ones the previous test expects in the tree, so changing a
  // mark means changing both.
  EXPECT_EQ(plain.str(),
            "Legenda das marcas do tilvor:\n"
            "  (+) no fim da linha: galho recolhido (filhos ocultos)\n"
            "  [texto]: trecho encontrado por --procurar\n"
            "  (*) no fim da linha: item criado/editado/movido nesta execução\n");
}

TEST(ChildrenOf, CopiesTheChildrenInIdOrder) {
  NodeList nodes = tree_from("1 a\n1.10 b\n1.2 c\n1.2.1 d\n2 e\n01.1 f\n1.2 g\n1. h");
  // Parents match as text, so 01.1 is left out, and 1.2.1 is a grandchild. "1." counts as a child
  // whose last field is empty and sorts first; the two copies of 1.2 keep their list order.
  EXPECT_EQ(children_of(nodes, "1"), tree_from("1. h\n1.2 c\n1.2 g\n1.10 b"));
  // The empty parent stands for the top level. An id without children, or not in the list, gives
  // an empty list.
  EXPECT_EQ(children_of(nodes, ""), tree_from("1 a\n2 e"));
  EXPECT_EQ(children_of(nodes, "3"), NodeList{});
}

// The printer orders siblings by their last field; children_of compares
// whole ids. Both must agree on every kind of id that a file can hold. Such
// ids are printed the general way, below the chain of their ancestors.
TEST(PrintTree, SiblingOrderAgreesWithIdLess) {
  const std::vector<std::string> parents = {"", "1", "1.", "01", "x", "1..2", "7.2147483647"};
  // Mixes numbers on both sides of the largest signed 32-bit value, leading zeros, an empty field
  // and fields that aren't plain numbers, so that the two orderings would differ if they disagreed
  // on any of these.
  const std::vector<std::string> tails = {"10",         "2",  "",  "x",  "0",  "2147483647",
                                          "2147483648", "02", "1", "-1", " 3", "9"};
  for (const std::string& parent : parents) {
    SCOPED_TRACE(parent);
    NodeList nodes;
    for (std::size_t i = 0; i < tails.size(); ++i) {
      // At the top level the tail is the whole id, so the empty tail becomes the empty id; under
      // "1" it becomes "1.". The text records the list position, which tells equivalent ids apart.
      std::string id = parent.empty() ? tails[i] : parent + "." + tails[i];
      nodes.push_back(testing::node(id, "n" + std::to_string(i)));
    }
    std::vector<Node> children = children_of(nodes, parent);
    std::string expected = "t\n";
    std::string prefix;
    std::vector<std::string> chain;
    // Walks from the parent up to the top, inserting at the front so that the chain reads
    // downwards: "7.2147483647" gives 7, then 7.2147483647.
    for (std::string_view up = parent; !up.empty(); up = parent_view(up)) {
      chain.insert(chain.begin(), std::string(up));
    }
    for (const std::string& id : chain) {
      // Ancestors are needed because a branch without its parent isn't printed. Each is the only
      // child at its level, hence the closing connector and an indent of four spaces without a
      // bar.
      nodes.push_back(testing::node(id, "p"));
      expected += prefix + "└── " + id + " p\n";
      prefix += "    ";
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      expected += prefix + (i + 1 == children.size() ? "└── " : "├── ") +
                  std::string(children[i].id) + " " + std::string(children[i].nome) + "\n";
    }
    EXPECT_EQ(printed("t", nodes), expected);
  }
}

// Counts what is written and keeps only the last line, so that an output far
// larger than the test's memory budget can still be checked.
struct TailBuffer : std::streambuf {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::string last_line;
  // The unfinished line, carried from one write to the next, because a write may end anywhere:
  // "ab\nc" then "d\n" counts two lines and leaves "cd" as the last.
  std::string current;
  // No buffer is ever set, so single characters arrive here; passing them to xsputn keeps the
  // counting in one place.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string_view chunk(s, static_cast<std::size_t>(n));
    bytes += chunk.size();
    for (std::size_t end = chunk.find('\n'); end != std::string_view::npos;
         end = chunk.find('\n')) {
      ++lines;
      current.append(chunk.substr(0, end));
      // Swapping rather than copying lets the two strings reuse their memory over long lines. The
      // newline is counted in `bytes` but isn't kept in the line.
      last_line.swap(current);
      current.clear();
      chunk.remove_prefix(end + 1);
    }
    current.append(chunk);
    // Reporting fewer characters than were given would make the stream set its error state.
    return n;
  }
};

TEST(PrintTree, DeepChainPrintsWithoutRecursion) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  // At this depth the output is about 1.2 billion bytes, 800 million of indentation and 400
  // million of ids, which is why it goes to a TailBuffer. Recursing once per level could exhaust
  // the stack.
  constexpr std::size_t kDepth = 20000;
  NodeList nodes;
  nodes.reserve(kDepth);
  std::string id = "1";
  std::size_t expected_bytes = 2;  // "t\n"
  for (std::size_t depth = 1; depth <= kDepth; ++depth) {
    nodes.push_back(testing::node(id, "x"));
    // Each level above adds four spaces, as no branch here has a later sibling; the final 3 is the
    // space, the "x" and the newline. At depth 2 this is 4 + 10 + 3 + 3 = 20 bytes, the connector
    // taking 10 because its three characters are three bytes each.
    expected_bytes += 4 * (depth - 1) + std::string_view("└── ").size() + id.size() + 3;
    id += ".1";
  }
  TailBuffer tail;
  std::ostream out(&tail);
  print_tree("t", nodes, {}, "", "", "", out);
  // One more than the depth, for the header line.
  EXPECT_EQ(tail.lines, kDepth + 1);
  EXPECT_EQ(tail.bytes, expected_bytes);
  EXPECT_EQ(tail.last_line,
            std::string(4 * (kDepth - 1), ' ') + "└── " + std::string(nodes.back().id) + " x");
}

}  // namespace
}  // namespace tilv
