#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/test_lists.h"
#include "tests/test_texts.h"
#include "tree/edits.h"

namespace tilv {
namespace {

using testing::list_of;
using testing::words;

// Several cases rest on the letter case here: "casa" is found only in 1.1.1 and "Casa" only in
// 2.1. 3 is the one root without children, so collapsing everything must pass it over.
NodeList sample_tree() {
  return {{"1", "Compras"}, {"1.1", "Mercado"}, {"1.1.1", "uma casa nova"},
          {"1.2", "Feira"}, {"2", "Trabalho"},  {"2.1", "Casa velha"},
          {"3", "Viagem"}};
}

// One view request on the sample tree: which one, its value, the collapsed
// list before and after.
struct ViewCase {
  std::string name;
  std::string request;  // "collapse", "expand" or "search"
  // The id to collapse or expand, or the text to search for. Empty means every root for a collapse
  // and the whole list for an expand.
  std::string value;
  std::string at;  // the search root
  std::string before;
  std::string after;
};

bool apply(const ViewCase& c, const NodeList& nodes, CollapsedList& collapsed, std::string& error) {
  if (c.request == "collapse") {
    return apply_collapse(nodes, collapsed, c.value, error, pass_slicing(nullptr), false);
  }
  if (c.request == "expand") {
    return apply_expand(collapsed, c.value, error);
  }
  return apply_search(nodes, collapsed, c.value, c.at, error, pass_slicing(nullptr));
}

// The order of `after` matters: a collapse appends, so with "1.1" already there collapsing all
// gives "1.1 1 2", unsorted. A search removes the ancestors of a hit and not the hit: "casa"
// stands in 1.1.1, so 1.1 and 1 go while 1.1.1 stays. The climb does not end at the search root
// either: "nova" searched at 1.1 removes 1.1 and also 1.
TEST(ViewRequests, ChangeTheCollapsedList) {
  const ViewCase cases[] = {
      {"collapse a branch with children", "collapse", "1", "", "", "1"},
      {"collapse twice keeps one entry", "collapse", "1", "", "1", "1"},
      {"collapse a leaf changes nothing", "collapse", "3", "", "2", "2"},
      {"collapse a deep branch", "collapse", "1.1", "", "", "1.1"},
      {"collapse all takes roots with children", "collapse", "", "", "", "1 2"},
      {"collapse all keeps deeper entries", "collapse", "", "", "1.1", "1.1 1 2"},
      {"collapse all adds no duplicate", "collapse", "", "", "2", "2 1"},
      {"expand one keeps its descendants", "expand", "1", "", "1 1.1", "1.1"},
      {"expand removes every copy", "expand", "1", "", "1 2 1", "2"},
      {"expand a missing branch changes nothing", "expand", "9", "", "1", "1"},
      {"expand compares text", "expand", "01", "", "1", "1"},
      {"expand all empties the list", "expand", "", "", "1 1.1 x", ""},
      {"search opens the path but not the hit", "search", "casa", "", "1 1.1 1.1.1 2", "1.1.1 2"},
      {"search is case sensitive", "search", "Casa", "", "1 1.1 2", "1 1.1"},
      {"search matching nothing changes nothing", "search", "zzz", "", "1 2", "1 2"},
      {"search limited to a subtree", "search", "casa", "2", "1 1.1 2", "1 1.1 2"},
      {"search within the subtree opens it", "search", "Casa", "2", "1 2", "1"},
      {"search root opens its own ancestors", "search", "nova", "1.1", "1 1.1", ""},
      {"search does not read ids", "search", "1", "", "1 1.1", "1 1.1"},
      {"search keeps unrelated entries in order", "search", "Feira", "", "2 1 x 1", "2 x"},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = sample_tree();
    const NodeList nodes_before = nodes;
    CollapsedList collapsed = list_of(c.before);
    std::string error;
    // A request that finds nothing to change still succeeds, such as collapsing a leaf or
    // expanding a missing branch.
    ASSERT_TRUE(apply(c, nodes, collapsed, error)) << error;
    EXPECT_EQ(words(collapsed), c.after);
    EXPECT_EQ(nodes, nodes_before);
  }
}

struct ViewFailure {
  std::string name;
  std::string request;
  std::string value;
  std::string at;
  // The whole message, compared exactly, with the offending id at its end.
  std::string error;
};

// Each id is checked before the list is touched. Expand gets no nodes, so it can refuse only an
// invalid id; a missing one, such as 9, succeeds in the table above.
TEST(ViewRequests, FailuresChangeNothing) {
  const ViewFailure cases[] = {
      {"collapse a missing branch", "collapse", "9", "", "galho não encontrado para recolher: 9"},
      {"collapse an invalid id", "collapse", "x", "", "galho não encontrado para recolher: x"},
      {"collapse by text only", "collapse", "01", "", "galho não encontrado para recolher: 01"},
      {"expand an invalid id", "expand", "x", "", "numeração inválida para expandir: x"},
      {"expand an id too large to read", "expand", "1.99999999999", "",
       "numeração inválida para expandir: 1.99999999999"},
      {"search a missing root", "search", "casa", "7", "galho não encontrado para procurar: 7"},
      {"search an invalid root", "search", "casa", "1..",
       "galho não encontrado para procurar: 1.."},
  };
  for (const ViewFailure& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = sample_tree();
    const CollapsedList before = list_of("1 1.1 2");
    CollapsedList collapsed = before;
    std::string error;
    // The two empty strings fill `before` and `after`, which apply does not read.
    EXPECT_FALSE(apply({c.name, c.request, c.value, c.at, "", ""}, nodes, collapsed, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(collapsed, before);
  }
}

TEST(ViewRequests, CollapseAllFollowsListOrderAndText) {
  // "01" has a child by text ("01.1") but "1" has none; an empty id is a
  // top-level id whose children are the root branches.
  NodeList nodes = {{"5", "a"}, {"5.1", "b"}, {"01", "c"},    {"01.1", "d"},
                    {"1", "e"}, {"3", "f"},   {"3.1.1", "g"}, {"", "h"}};
  CollapsedList collapsed;
  std::string error;
  ASSERT_TRUE(apply_collapse(nodes, collapsed, "", error, pass_slicing(nullptr), false));
  EXPECT_EQ(collapsed, (CollapsedList{"5", "01", ""}));
}

struct RevealCase {
  std::string name;
  std::string before;
  std::string id;
  std::string after;
};

TEST(RevealAncestors, RemovesEveryAncestorByText) {
  const RevealCase cases[] = {
      {"deep id", "1 1.1 1.1.1 2 1", "1.1.1", "1.1.1 2"},
      {"top-level id changes nothing", "1 2", "1", "1 2"},
      {"empty id changes nothing", "1 2", "", "1 2"},
      {"ancestors need not exist", "9 9.9", "9.9.9", ""},
      {"no numeric match", "01 1", "1.5", "01"},
      {"final dot makes the id a child of its stem", "1 1.2 1.2.", "1.2.", "1.2."},
  };
  for (const RevealCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollapsedList collapsed = list_of(c.before);
    reveal_ancestors(collapsed, c.id);
    EXPECT_EQ(words(collapsed), c.after);
  }
}

TEST(RevealAncestors, IdMayBeAnEntryOfTheList) {
  CollapsedList collapsed = {"1.1.1", "1", "1.1"};
  // The id passed is a view of the first string of the very list being changed, which is why
  // reveal_ancestors climbs from a copy.
  reveal_ancestors(collapsed, collapsed[0]);
  EXPECT_EQ(words(collapsed), "1.1.1");
}

// Requests of one run see the numbering that the run's edit left, and a
// later request wins over an earlier one.
TEST(ViewRequests, ChainWithTheEditOfTheRun) {
  std::string error;
  {
    SCOPED_TRACE("add at 1, then collapse 1 reads the new numbering");
    NodeList nodes = sample_tree();
    CollapsedList collapsed;
    AddOutcome added;
    ASSERT_TRUE(add_node(nodes, collapsed, testing::test_arena(), "x", "1", added,
                         pass_slicing(nullptr), false));
    ASSERT_TRUE(apply_collapse(nodes, collapsed, "1", error, pass_slicing(nullptr), false));
    EXPECT_EQ(words(collapsed), "");  // the new 1 has no children
    ASSERT_TRUE(apply_collapse(nodes, collapsed, "2", error, pass_slicing(nullptr), false));
    EXPECT_EQ(words(collapsed), "2");  // the former 1
  }
  {
    SCOPED_TRACE("delete removes the search root");
    NodeList nodes = sample_tree();
    CollapsedList collapsed;
    ListChange change;
    ASSERT_TRUE(delete_node(nodes, collapsed, testing::test_arena(), "3", change, error,
                            pass_slicing(nullptr), false));
    EXPECT_FALSE(apply_search(nodes, collapsed, "Viagem", "3", error, pass_slicing(nullptr)));
    EXPECT_EQ(error, "galho não encontrado para procurar: 3");
  }
  {
    SCOPED_TRACE("search reopens what a collapse closed");
    NodeList nodes = sample_tree();
    CollapsedList collapsed;
    ASSERT_TRUE(apply_collapse(nodes, collapsed, "", error, pass_slicing(nullptr), false));
    ASSERT_TRUE(apply_search(nodes, collapsed, "casa", "", error, pass_slicing(nullptr)));
    EXPECT_EQ(words(collapsed), "2");
  }
  {
    SCOPED_TRACE("expand removes what the collapse added");
    NodeList nodes = sample_tree();
    CollapsedList collapsed = {"1.1"};
    ASSERT_TRUE(apply_collapse(nodes, collapsed, "1", error, pass_slicing(nullptr), false));
    ASSERT_TRUE(apply_expand(collapsed, "1", error));
    EXPECT_EQ(words(collapsed), "1.1");
  }
}

TEST(ApplySearch, DeepChainOfHitsOpensEveryLevel) {
  // Every branch of one long chain matches: each ancestor must go, whatever
  // order the hits come in.
  NodeList nodes;
  CollapsedList collapsed;
  std::string id = "1";
  for (int depth = 0; depth < 200; ++depth) {
    nodes.push_back(testing::node(id, "alvo"));
    collapsed.push_back(id);
    id += ".1";
  }
  std::reverse(nodes.begin(), nodes.end());
  std::string deepest = collapsed.back();
  std::string error;
  ASSERT_TRUE(apply_search(nodes, collapsed, "alvo", "", error, pass_slicing(nullptr)));
  EXPECT_EQ(collapsed, CollapsedList{deepest});
}

// A chain of 400 levels with hits at some of them, every level collapsed,
// in id order, reversed and shuffled: in order each climb stops after a
// step or two; shuffled, the climbs would go up again and again, and past
// their budget of steps they stop at the ancestors already climbed. Each
// way, exactly the entries above a hit are opened, as a climb from every
// hit to the top finds them.
TEST(ApplySearch, ChainsInAndOutOfOrderOpenWhatIsAboveAHit) {
  NodeList chain;
  std::string id = "1";
  for (int depth = 0; depth < 400; ++depth) {
    chain.push_back(testing::node(id, depth % 7 == 3 || depth == 399 ? "alvo" : "x"));
    id += ".1";
  }
  CollapsedList all;
  for (const Node& node : chain) {
    all.push_back(std::string(node.id));
  }
  CollapsedList expected;
  for (const std::string& entry : all) {
    bool above_a_hit = std::any_of(chain.begin(), chain.end(), [&](const Node& node) {
      return node.nome == "alvo" && node.id != entry && is_descendant_or_self(entry, node.id);
    });
    if (!above_a_hit) {
      expected.push_back(entry);
    }
  }
  NodeList reversed(chain.rbegin(), chain.rend());
  NodeList shuffled = chain;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  for (const NodeList* nodes : {&chain, &reversed, &shuffled}) {
    for (std::size_t slices : {1u, 3u}) {
      CollapsedList collapsed = all;
      std::string error;
      ASSERT_TRUE(apply_search(*nodes, collapsed, "alvo", "", error, Slicing{1, slices}));
      EXPECT_EQ(collapsed, expected) << (nodes == &chain ? "in order" : "out of order");
    }
  }
}

TEST(ApplySearch, SlicedSearchGivesTheSerialResult) {
  // Hits among siblings that a slice boundary separates, hits under a root
  // searched alone, and every id collapsed, so that a missed climb shows.
  NodeList nodes = {{"1", "x"},          {"1.1", "alvo"}, {"1.2", "alvo"}, {"1.3", "alvo"},
                    {"1.3.1", "alvo"},   {"2", "x"},      {"2.1", "x"},    {"2.1.1", "alvo"},
                    {"2.1.2", "alvo"},   {"3", "alvo"},   {"3.1", "x"},    {"3.1.1", "x"},
                    {"3.1.1.1", "alvo"}, {"1.4", "alvo"}, {"4", "x"},      {"4.1", "x"}};
  // The search goes by node texts and reads this list only to remove from it, so having every id
  // in it does not alter the hits.
  CollapsedList all;
  for (const Node& node : nodes) {
    all.push_back(std::string(node.id));
  }
  // An empty `at` searches the whole tree, and "nada" stands in no text, so that the list must
  // come back unchanged.
  for (const std::string at : {"", "1", "2", "3.1"}) {
    for (const std::string text : {"alvo", "x", "nada"}) {
      SCOPED_TRACE(at + " " + text);
      CollapsedList serial = all;
      std::string error;
      ASSERT_TRUE(apply_search(nodes, serial, text, at, error, Slicing{1, 1}));
      for (std::size_t slices = 2; slices <= nodes.size(); ++slices) {
        SCOPED_TRACE(slices);
        CollapsedList sliced = all;
        ASSERT_TRUE(apply_search(nodes, sliced, text, at, error, Slicing{1, slices}));
        EXPECT_EQ(sliced, serial);
      }
    }
  }
}

// Each root holds one text under it, collapsed: a search must open exactly
// the roots whose text holds what is looked for. Texts and patterns of few
// letters, so that near misses abound: patterns that fit but for their last
// or a middle byte, at every place, in texts shorter and longer than the
// blocks of bytes a search tries at once, and multibyte letters.
TEST(ApplySearch, OpensExactlyTheTextsThatHoldThePattern) {
  std::mt19937 random(7);
  const std::string letters[] = {"a", "b", "a", "a", "ã", "\xff"};
  auto word = [&](std::size_t most) {
    std::string text;
    for (std::size_t size = random() % (most + 1); text.size() < size;) {
      text += letters[random() % std::size(letters)];
    }
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::string pattern = word(12);
    pattern = pattern.empty() ? "a" : pattern;
    NodeList nodes;
    CollapsedList collapsed;
    CollapsedList expected;
    for (int root = 1; root <= 40; ++root) {
      std::string id = std::to_string(root);
      std::string text = word(root);
      nodes.push_back(testing::node(id, ""));
      nodes.push_back(testing::node(id + ".1", text));
      collapsed.push_back(id);
      if (text.find(pattern) == std::string::npos) {
        expected.push_back(id);
      }
    }
    SCOPED_TRACE(pattern);
    std::string error;
    ASSERT_TRUE(apply_search(nodes, collapsed, pattern, "", error, pass_slicing(nullptr)));
    ASSERT_EQ(collapsed, expected);
  }
}

TEST(ApplyCollapse, SlicedCollapseOfEveryRootGivesTheSerialResult) {
  // Roots whose only child stands in another slice, a child listed before
  // its root, a root without children and entries already collapsed.
  NodeList nodes = {{"1", ""},   {"2", ""},     {"3", ""}, {"2.1", ""}, {"4", ""},
                    {"4.1", ""}, {"4.1.1", ""}, {"5", ""}, {"6.1", ""}, {"6", ""},
                    {"1.1", ""}, {"7", ""},     {"8", ""}, {"8.2", ""}};
  for (const CollapsedList& before : {CollapsedList{}, CollapsedList{"4", "9"}}) {
    CollapsedList serial = before;
    std::string error;
    ASSERT_TRUE(apply_collapse(nodes, serial, "", error, Slicing{1, 1}, false));
    EXPECT_EQ(words(serial), words(before) + (before.empty() ? "" : " ") +
                                 (before.empty() ? "1 2 4 6 8" : "1 2 6 8"));
    for (std::size_t slices = 2; slices <= nodes.size(); ++slices) {
      SCOPED_TRACE(slices);
      CollapsedList sliced = before;
      ASSERT_TRUE(apply_collapse(nodes, sliced, "", error, Slicing{1, slices}, false));
      EXPECT_EQ(sliced, serial);
    }
  }
}

// In a list of the plain shape the collapse finds its branches by searches:
// every root and one id at a time, at the ends, in the middle, with and
// without children, ids that are prefixes of others' (1 and 10), missing
// and not ids at all, over lists already collapsed or not, it gives what
// the pass over every id gives.
TEST(ApplyCollapse, AListOfThePlainShapeGivesWhatThePassOverEveryIdGives) {
  NodeList nodes;
  std::istringstream ids("1 1.1 1.1.1 1.2 2 3 3.1 9 9.9 10 10.1 10.1.1 11");
  for (std::string id; ids >> id;) {
    nodes.push_back(testing::node(id, ""));
  }
  for (const char* id : {"", "1", "1.1", "1.1.1", "1.2", "2", "3", "9", "10", "10.1", "11", "12",
                         "4", "0", "1.", "01", "x"}) {
    for (const CollapsedList& before : {CollapsedList{}, CollapsedList{"10", "1.1", "7"}}) {
      SCOPED_TRACE(::testing::Message() << "'" << id << "' over " << words(before));
      CollapsedList general = before;
      std::string general_error;
      bool general_done =
          apply_collapse(nodes, general, id, general_error, pass_slicing(nullptr), /*plain=*/false);
      CollapsedList plain = before;
      std::string plain_error;
      EXPECT_EQ(
          apply_collapse(nodes, plain, id, plain_error, pass_slicing(nullptr), /*plain=*/true),
          general_done);
      EXPECT_EQ(plain_error, general_error);
      EXPECT_EQ(plain, general);
    }
  }
}

}  // namespace
}  // namespace tilv
