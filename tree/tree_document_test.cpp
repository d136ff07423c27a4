#include "tree/tree_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "display/plain_tree.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"

namespace tilv {
namespace {

NodeList tree_of(const std::vector<std::string>& ids) {
  NodeList nodes;
  for (const std::string& id : ids) {
    nodes.push_back(testing::node(id, "texto " + id));
  }
  return nodes;
}

TEST(TreeDocument, LookupsCompareText) {
  NodeList nodes = tree_of({"1", "01.2", "4.1", "1.2.3", "1"});
  EXPECT_TRUE(has_id(nodes, "1"));
  EXPECT_TRUE(has_id(nodes, "01.2"));
  EXPECT_FALSE(has_id(nodes, "1.2"));
  EXPECT_TRUE(has_children(nodes, "4"));  // the parent itself need not exist
  EXPECT_TRUE(has_children(nodes, "1.2"));
  EXPECT_FALSE(has_children(nodes, "1"));  // 1.2.3 is a grandchild
  EXPECT_TRUE(has_children(nodes, ""));    // the root branches
  EXPECT_FALSE(has_children(NodeList{}, ""));
}

TEST(TreeDocument, AddUniqueAndRemove) {
  CollapsedList list = {"2"};
  add_unique_id(list, "2");
  EXPECT_EQ(list, CollapsedList{"2"});
  CollapsedList empty;
  add_unique_id(empty, "2");
  EXPECT_EQ(empty, CollapsedList{"2"});

  CollapsedList repeated = {"1", "1.1", "1", "01"};
  remove_id(repeated, "1");
  EXPECT_EQ(repeated, (CollapsedList{"1.1", "01"}));
}

struct NormalizeCase {
  std::string name;
  NodeList nodes;
  CollapsedList before;
  CollapsedList after;
};

TEST(TreeDocument, NormalizeCollapsed) {
  const NormalizeCase cases[] = {
      {"filters, sorts and removes duplicates",
       tree_of({"1", "1.1", "2", "3", "3.1"}),
       {"3", "x", "1", "2", "1", "7"},
       {"1", "3"}},
      {"numeric order",
       tree_of({"1", "1.5", "1.5.1", "1.9", "1.9.1", "1.10", "1.10.1", "2", "2.1", "9", "9.1", "10",
                "10.1"}),
       {"10", "9", "1.10", "2", "1.9", "1.5"},
       {"1.5", "1.9", "1.10", "2", "9", "10"}},
      {"already in order",
       tree_of({"1", "1.5", "1.5.1", "1.9", "1.9.1", "1.10", "1.10.1", "2", "2.1"}),
       {"1.5", "1.9", "1.10", "2"},
       {"1.5", "1.9", "1.10", "2"}},
      {"in order but for the last",
       tree_of({"1", "1.5", "1.5.1", "1.9", "1.9.1", "1.10", "1.10.1", "2", "2.1"}),
       {"1.5", "1.10", "2", "1.9"},
       {"1.5", "1.9", "1.10", "2"}},
      {"empty stays empty", tree_of({"1", "1.1"}), {}, {}},
      {"no entry with children", tree_of({"1", "2"}), {"1", "2"}, {}},
      {"text comparison for existence",
       tree_of({"1", "1.1", "01", "01.1"}),
       {"01", "1"},
       {"01", "1"}},  // equivalent entries keep their order
      {"missing parent does not count", tree_of({"4.1"}), {"4"}, {}},
      {"invalid but existing with children", tree_of({"x", "x.1"}), {"x"}, {}},
  };
  for (const NormalizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollapsedList collapsed = c.before;
    normalize_collapsed(c.nodes, collapsed, 0, pass_slicing(nullptr));
    EXPECT_EQ(collapsed, c.after);
  }
}

TEST(TreeDocument, NormalizeOfAPlainShapeBySearchesAgreesWithThePass) {
  // A tree of the plain shape in id order, asked of every id it holds, of
  // ids beside them (missing, other spellings, invalid, past either end),
  // in order and out of it, with repeats: the searches keep what the pass
  // over the nodes keeps.
  const NodeList nodes = tree_of(
      {"1", "1.1", "1.1.1", "1.2", "1.10", "1.10.3", "2", "9", "9.1", "10", "10.1", "10.1.1"});
  const std::vector<CollapsedList> lists = {
      {"1", "1.1", "1.1.1", "1.2", "1.10", "1.10.3", "2", "9", "9.1", "10", "10.1", "10.1.1"},
      {"10.1", "1", "10", "1.10", "9", "1.1"},
      {"0", "01", "1.01", "1.3", "1.9", "3", "11", "10.1.1.1", "x", "", "1.", "10.1"},
      {"10.1", "10.1", "1", "1", "1.1"},
      {"10"},
      {},
  };
  // And with branches appended after it, as an add or a move leaves them:
  // a first child of a leaf, a subtree, a leaf at a free place.
  NodeList appended = nodes;
  for (const char* id : {"1.2.1", "3", "3.1", "3.1.1", "9.1.1"}) {
    appended.push_back(testing::node(id, ""));
  }
  for (const CollapsedList& list : lists) {
    CollapsedList more = list;
    more.insert(more.end(), {"1.2", "3", "3.1", "3.1.1", "9.1", "4"});
    for (const CollapsedList& entries : {list, more}) {
      CollapsedList by_a_pass = entries;
      CollapsedList by_searches = entries;
      normalize_collapsed(nodes, by_a_pass, 0, pass_slicing(nullptr));
      normalize_collapsed(nodes, by_searches, nodes.size(), pass_slicing(nullptr));
      EXPECT_EQ(by_searches, by_a_pass);
      // The searches cut into slices, down to an entry a slice: repeats
      // fall into different slices.
      for (std::size_t slices : {2u, 3u, 64u}) {
        by_searches = entries;
        normalize_collapsed(nodes, by_searches, nodes.size(), Slicing{1, slices});
        EXPECT_EQ(by_searches, by_a_pass) << slices << " slices";
      }
      by_a_pass = entries;
      by_searches = entries;
      normalize_collapsed(appended, by_a_pass, 0, pass_slicing(nullptr));
      normalize_collapsed(appended, by_searches, nodes.size(), pass_slicing(nullptr));
      EXPECT_EQ(by_searches, by_a_pass);
      // The pass over the appended branches cut into slices of one.
      by_searches = entries;
      normalize_collapsed(appended, by_searches, nodes.size(), Slicing{1, 3});
      EXPECT_EQ(by_searches, by_a_pass);
    }
  }
}

TEST(TreeDocument, NormalizeKeepsNeighbouringEquivalentsApartFromEqualOnes) {
  // "1.2" and "01.2" are different ids with the same parts: both stay, and a
  // repeat of either is only dropped when it lands beside its twin.
  NodeList nodes = tree_of({"1", "1.2", "1.2.1", "01.2", "01.2.1"});
  CollapsedList collapsed = {"1.2", "01.2", "1.2"};
  normalize_collapsed(nodes, collapsed, 0, pass_slicing(nullptr));
  EXPECT_EQ(collapsed, (CollapsedList{"1.2", "01.2", "1.2"}));
}

TEST(TreeDocument, SortNodesIsStable) {
  NodeList nodes = {{"2", "a"}, {"1.2", "b"}, {"01.2", "c"}, {"1", "d"}, {"1.2", "e"}};
  sort_nodes(nodes);
  EXPECT_EQ(nodes, (NodeList{{"1", "d"}, {"1.2", "b"}, {"01.2", "c"}, {"1.2", "e"}, {"2", "a"}}));
  EXPECT_TRUE(nodes_sorted(nodes));
}

// `nodes` put in id order as a run puts them, cut as `slicing` says.
NodeList put_in_order(NodeList nodes, const Slicing& slicing = pass_slicing(nullptr)) {
  std::size_t plain = 0;
  put_in_id_order(nodes, 0, plain, slicing);
  return nodes;
}

TEST(TreeDocument, SortedOrderAgreesWithIdLess) {
  // Keys pack two parts into one integer: ids that differ only in the third
  // part or later, prefixes, large parts and invalid ids must still come out
  // in id_less order, ties in list order.
  NodeList nodes = {
      {"1.2.3", "a"},   {"x", "b"},         {"1.2", "c"},          {"2147483647", "d"},
      {"1.2.3.0", "e"}, {"0", "f"},         {"1.2.10", "g"},       {"", "h"},
      {"01.2", "i"},    {"1.2.3", "j"},     {"1.2147483647", "k"}, {"1.0", "l"},
      {"1", "m"},       {"2147483648", "n"}};
  NodeList sorted = put_in_order(nodes);
  std::string texts;
  for (const Node& node : sorted) {
    texts += node.nome;
  }
  EXPECT_EQ(texts, "bhnfmlciajegkd");
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    EXPECT_FALSE(id_less(sorted[i].id, sorted[i - 1].id));
  }
}

// Whether `nodes` are in order but for one ascending run at their end, which
// put_in_id_order merges into the rest instead of sorting them all: the run
// after the `in_order` known to be in order ascends, or where none is known,
// the list descends once.
bool one_run_appended(const NodeList& nodes, std::size_t in_order) {
  std::size_t descents = 0;
  for (std::size_t i = std::max<std::size_t>(in_order + 1, 1); i < nodes.size(); ++i) {
    descents += id_less(nodes[i].id, nodes[i - 1].id) ? 1 : 0;
  }
  return descents == (in_order == 0 ? 1 : 0);
}

// Expects put_in_id_order(nodes, in_order) to leave the nodes in the order
// that a stable sort by id_less gives, whichever path it takes: a list it
// moved is told whether all of it has the plain shape; one it left keeps
// what is known of it as it was.
void expect_stable_sort_order(const NodeList& nodes, std::size_t in_order = 0) {
  NodeList expected = nodes;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
  // Serial, and the checks of what is not known cut into slices of one id.
  for (const Slicing& slicing : {pass_slicing(nullptr), Slicing{1, 5}}) {
    NodeList moved = nodes;
    std::size_t plain = 1;
    put_in_id_order(moved, in_order, plain, slicing);
    ASSERT_EQ(moved, expected);
    if (moved != nodes) {
      PlainTree tree;
      bool plain_shape = plain_tree_in_order(moved, moved.size(), tree, slicing);
      if (one_run_appended(nodes, in_order)) {
        // Merged: the part known plain is kept up to the run's first place.
        EXPECT_LE(plain, 1u);
      } else {
        EXPECT_EQ(plain, plain_shape ? nodes.size() : 0);
      }
    } else {
      EXPECT_EQ(plain, 1u);
    }
  }
}

TEST(TreeDocument, AListNotInOrderIsPutInOrder) {
  // An edit's appended run is merged in wherever its branches land: at the
  // front, at the end, apart from each other, after an id equivalent to
  // theirs. Two runs take the sort. Either way the list ends in the order a
  // stable sort gives, which is then its own.
  const std::vector<std::vector<std::string>> lists = {
      {"1", "2", "3", "1.1", "2.1"},    {"2", "3", "1"},       {"1", "2", "3", "4"},
      {"1", "3", "5", "0.1", "4", "6"}, {"1", "2", "3", "02"}, {"2", "1.1", "3", "1", "02", "2.1"},
  };
  for (const std::vector<std::string>& ids : lists) {
    NodeList nodes = tree_of(ids);
    NodeList expected = nodes;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
    for (const Slicing& slicing : {Slicing{1, 1}, Slicing{1, 2}, Slicing{1, 7}}) {
      NodeList moved = nodes;
      std::size_t plain = 0;
      put_in_id_order(moved, 0, plain, slicing);
      EXPECT_EQ(moved, expected) << ids.back();
    }
  }
}

// After a merge, the part known to be of the plain shape is what was known
// of it before the place where the run's first branch landed: the branches
// there are those that stood there before.
TEST(TreeDocument, AMergedRunKeepsThePlainPartBeforeIt) {
  struct Case {
    std::vector<std::string> ids;  // a list in order, then the run appended
    std::size_t run;
    std::size_t plain_before;
    std::size_t plain_after;
  };
  const Case cases[] = {
      {{"1", "2", "3", "1.1", "2.1"}, 3, 3, 1}, {{"2", "3", "1"}, 2, 2, 0},
      {{"1", "2", "3", "4.1"}, 3, 3, 3},        {{"1", "2", "3", "2"}, 3, 3, 2},
      {{"1", "2", "3", "4", "5"}, 3, 2, 2},     {{"1", "2", "3", "1.1", "2.1"}, 3, 0, 0},
  };
  for (const Case& c : cases) {
    NodeList moved = tree_of(c.ids);
    std::size_t plain = c.plain_before;
    put_in_id_order(moved, c.run, plain, Slicing{1, 2});
    EXPECT_EQ(plain, c.plain_after) << c.ids.back() << " after " << c.plain_before;
    EXPECT_TRUE(nodes_sorted(moved)) << c.ids.back();
  }
}

TEST(TreeDocument, AListPutInOrderIsToldWhetherItHasThePlainShape) {
  // Each list takes the sort; the shape is broken, if at all, by one id
  // whose place in order falls at every slice boundary in turn.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"2", "1.1", "1", "3", "2.1", "1.1.1"}, true},
      {{"3", "1.2", "2", "1"}, true},               // a first child need not be .1
      {{"2", "1.1", "1", "3", "2.1", "2"}, false},  // twice
      {{"2", "1.1.1", "3", "1", "2.1"}, false},     // without its parent
      {{"1.3.1", "1", "1.2", "1.1"}, false},        // after an aunt, without its parent
      {{"2", "1.1", "3", "2.1"}, false},            // the first one deep
      {{"2", "01.1", "1", "3", "2.1"}, false},      // a leading zero
      {{"2", "1", "x", "3", "1.1"}, false},         // invalid, first of all
      {{"2", "1.", "1", "3", "1.1"}, false},        // a final dot
      {{"3", "2", "2147483648", "1"}, false},       // a part past the largest
      {{"3", "2", "", "1"}, false},                 // empty
  };
  for (const auto& [ids, plain_shape] : cases) {
    NodeList nodes;
    for (const std::string& id : ids) {
      nodes.push_back(testing::node(id, ""));
    }
    for (std::size_t slices = 1; slices <= nodes.size(); ++slices) {
      NodeList moved = nodes;
      std::size_t plain = 1;
      put_in_id_order(moved, 0, plain, Slicing{1, slices});
      EXPECT_EQ(plain, plain_shape ? nodes.size() : 0)
          << ids[0] << ", " << ids[1] << " in " << slices;
      ASSERT_TRUE(nodes_sorted(moved));
    }
  }
}

// A shuffled list is put in order in place by walks of the cycles its
// places make, led by every 64th place, eight walks a slice at a time; the
// few cycles that hold no leader are walked after. Sizes on both sides of a
// leader and of a slice's lanes, and cycles of one place, of the whole
// list, of two far apart, of three between two leaders, and at random, in
// one to seven slices; repeated ids show that equal ones keep their order.
TEST(TreeDocument, AShuffledListIsPutInOrderWhateverTheCyclesOfItsPlaces) {
  std::mt19937 random(30);
  auto shuffled = [&random](std::vector<std::size_t>& places) {
    std::shuffle(places.begin(), places.end(), random);
  };
  auto one_cycle = [&random](std::vector<std::size_t>& places) {
    for (std::size_t i = places.size(); i-- > 1;) {
      std::swap(places[i], places[std::uniform_int_distribution<std::size_t>(0, i - 1)(random)]);
    }
  };
  auto reversed = [](std::vector<std::size_t>& places) {
    std::reverse(places.begin(), places.end());
  };
  auto far_pairs = [](std::vector<std::size_t>& places) {
    for (std::size_t i = 0; i < places.size() / 2; i += 3) {
      std::swap(places[i], places[places.size() - 1 - i]);
    }
  };
  auto short_cycles = [](std::vector<std::size_t>& places) {
    std::rotate(places.begin() + 1, places.begin() + 2, places.begin() + 4);
    std::rotate(places.end() - 4, places.end() - 3, places.end() - 1);
  };
  const std::vector<std::function<void(std::vector<std::size_t>&)>> arrangements = {
      shuffled, one_cycle, reversed, far_pairs, short_cycles};
  for (std::size_t size : {8, 63, 64, 65, 127, 128, 129, 513, 1599, 20000}) {
    for (std::size_t kind = 0; kind < arrangements.size(); ++kind) {
      for (std::size_t repeat : {1, 3}) {
        std::vector<std::size_t> places(size);
        std::iota(places.begin(), places.end(), 0);
        arrangements[kind](places);
        NodeList nodes(size);
        for (std::size_t i = 0; i < size; ++i) {
          nodes[places[i]] = testing::node(std::to_string(i / repeat + 1), std::to_string(i));
        }
        NodeList expected = nodes;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
        // Equal ids may hide a descent, and a list that descends once is merged.
        bool sorted = !one_run_appended(nodes, 0) && expected != nodes;
        for (std::size_t slices : {1, 2, 3, 7}) {
          NodeList moved = nodes;
          std::size_t plain = 1;
          put_in_id_order(moved, 0, plain, Slicing{1, slices});
          ASSERT_EQ(moved, expected) << size << " kind " << kind << " in " << slices;
          EXPECT_EQ(plain, !sorted       ? 1
                           : repeat == 1 ? size
                                         : 0)
              << size << " kind " << kind << " in " << slices;
        }
      }
    }
  }
}

TEST(TreeDocument, SortedOrderMatchesStableSortOnRandomIds) {
  // Part values around every width of the packed key, deep ids whose keys
  // spill past the packed head, and invalid ids among them.
  const std::uint32_t values[] = {0,     1,       126,     127,     128,        16510,     16511,
                                  16512, 2113662, 2113663, 2113664, 2147483646, 2147483647};
  std::mt19937 random(11);
  NodeList nodes;
  for (int i = 0; i < 4000; ++i) {
    std::string id;
    int depth = 1 + static_cast<int>(random() % 9);
    for (int level = 0; level < depth; ++level) {
      id += (level > 0 ? "." : "") + std::to_string(values[random() % std::size(values)]);
    }
    if (random() % 50 == 0) {
      id += "x";
    }
    nodes.push_back(testing::node(id, std::to_string(i)));
  }
  expect_stable_sort_order(nodes);
}

TEST(TreeDocument, SortedOrderOfKeysThatMeetInTheirHeadsInSlices) {
  // The sort goes by the first eight bytes of each key, then puts in order
  // the runs whose heads are equal: ids that differ only past their eighth
  // part, equivalent and repeated ones, parts of one to five bytes in the
  // tail, and heads that differ only in their lowest or highest byte. Cut
  // into every number of slices, runs start, end and lie across the slice
  // boundaries.
  const std::string eight = "1.1.1.1.1.1.1.1";
  const std::vector<std::vector<std::string>> lists = {
      {eight + ".2", eight + ".1", eight, eight + ".1", "1.1.1.1.1.1.1.01.1", eight + ".2147483647",
       eight + ".2147483646", eight + ".1.1", "1.1.1.1.1.1.1.2", "x", eight + ".128",
       eight + ".127", eight + ".16512", eight + ".2113664", "2", "1", eight + ".0", eight + ".1"},
      {"3", "1.1.1.1.1.1.1.3", "1.1.1.1.1.1.1.2", "1.1.1.1.1.1.1.1", "2", "1"},  // short keys only
      {eight + ".5", eight + ".4", eight + ".3", eight + ".2", eight + ".1"},    // one run
      {eight + ".1", eight + ".1", eight + ".1", "1", eight + ".01", eight + ".1"},
  };
  for (const auto& ids : lists) {
    NodeList nodes;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      nodes.push_back(testing::node(ids[i], std::to_string(i)));
    }
    NodeList expected = nodes;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
    for (std::size_t slices = 1; slices <= nodes.size() + 1; ++slices) {
      ASSERT_EQ(put_in_order(nodes, Slicing{1, slices}), expected) << ids[0] << " in " << slices;
    }
  }
}

TEST(TreeDocument, SortedOrderOfIdsKeyedWholeOrFromTheirBits) {
  // Ids of four to sixteen bytes written plainly with parts of one or two
  // digits are keyed from their bits, every other id part by part, and the
  // two kinds of key must interleave as their ids do: three and four bytes,
  // sixteen and seventeen, two digits and three, eight parts and nine, and
  // ids that are not written plainly.
  const std::vector<std::string> ids = {
      "1.2",
      "1.2.1",
      "1.10",
      "1.9",
      "1.99",
      "1.100",
      "1.099",
      "1.09",
      "9.9",
      "10.1",
      "10",
      "99.99",
      "100.1",
      "99.100",
      "0.1.2",
      "0.10.2",
      "2.1.",
      "x.1.2",
      "1.2.3x",
      "01.2.3",
      "1.1.1.1.1.1.1.1",
      "1.1.1.1.1.1.1.10",
      "1.1.1.1.1.1.1.1.1",
      "1.1.1.1.1.1.1.2",
      "1.1.1.1.1.1.10.1",
      "1.1.1.1.1.1.1.100",
      "1.1.1.1.1.1.1.01",
      "99.99.99.99.9",
      "1.1.1.1.1.1.1.9",
  };
  std::mt19937 random(16);
  for (std::size_t copies : {1, 2}) {
    NodeList nodes;
    for (std::size_t copy = 0; copy < copies; ++copy) {
      for (const std::string& id : ids) {
        nodes.push_back(testing::node(id, std::to_string(nodes.size())));
      }
    }
    std::shuffle(nodes.begin(), nodes.end(), random);
    NodeList expected = nodes;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
    for (std::size_t slices = 1; slices <= 8; ++slices) {
      ASSERT_EQ(put_in_order(nodes, Slicing{1, slices}), expected) << copies << " in " << slices;
    }
  }
  // Every id keyed from its bits, and the list told it has the plain shape.
  NodeList plain = tree_of({"1.10", "1.2.10", "1", "1.2", "1.2.10.99", "1.2.10.99.5", "1.10.1"});
  expect_stable_sort_order(plain);
}

TEST(TreeDocument, SortedOrderOfKeysWhoseVaryingBitsFitBesideTheIndexOrNot) {
  // A key packs the bits in which the heads differ above the index of its
  // branch. Ids of eight parts from 0 to 125 differ in all 56 bits of their
  // heads: beside the index of 256 keys they fit with no bit to spare, of
  // 257 the lowest gives way, so two ids that differ only in it meet and
  // are keyed again whole (listed against their order, so that the index
  // alone would put them wrong). Ids whose heads differ in two runs of bits
  // far apart are packed as two runs, or as one with the bits between when
  // there is room for them; and a sort cut into slices of its own.
  struct Case {
    std::size_t parts;
    std::size_t varying_from;  // the parts before it are always 1
    std::size_t varying_to;    // and those from it on too
    std::size_t count;
  };
  const Case cases[] = {
      {8, 0, 8, 256}, {8, 0, 8, 257},  {8, 0, 8, 300},  {8, 0, 1, 300},
      {4, 0, 1, 300}, {3, 0, 3, 5000}, {8, 0, 8, 5000},
  };
  std::mt19937 random(64);
  for (const Case& c : cases) {
    auto id_of = [&c](auto part) {
      std::string id;
      for (std::size_t level = 0; level < c.parts; ++level) {
        bool varies = level >= c.varying_from && level < c.varying_to;
        id += (level > 0 ? "." : "") +
              std::to_string(varies || level + 1 == c.parts ? part(level) : 1);
      }
      return id;
    };
    std::vector<std::string> ids = {
        id_of([](std::size_t) { return 0; }), id_of([](std::size_t) { return 125; }),
        id_of([&c](std::size_t level) { return level + 1 == c.parts ? 2 : 7; }),
        id_of([&c](std::size_t level) { return level + 1 == c.parts ? 1 : 7; })};
    while (ids.size() < c.count) {
      ids.push_back(id_of([&random](std::size_t) { return random() % 126; }));
    }
    NodeList nodes;
    for (const std::string& id : ids) {
      nodes.push_back(testing::node(id, std::to_string(nodes.size())));
    }
    std::shuffle(nodes.begin() + 4, nodes.end(), random);
    NodeList expected = nodes;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
    for (std::size_t slices : {1u, 2u, 3u, 7u}) {
      ASSERT_EQ(put_in_order(nodes, Slicing{1, slices}), expected)
          << c.parts << " parts, " << c.count << " in " << slices;
    }
  }
}

TEST(TreeDocument, SortedOrderOfKeysPutInTheirBucketsInPlace) {
  // The highest bits of the keys put them in buckets in place, keeping no
  // order, then each bucket is sorted by the bits below and its equal keys
  // put back in their listed order: keys that are all equal, a bucket that
  // holds all but one, keys that differ only in the bits of the buckets,
  // and buckets of every size with repeated ids among them.
  std::mt19937 random(8);
  auto number = [&random](std::uint32_t below) { return std::to_string(random() % below); };
  const std::vector<std::function<std::string(std::size_t)>> lists = {
      [](std::size_t) { return std::string("4.4"); },
      [&](std::size_t i) {
        return i == 0 ? std::string("2") : "1." + number(9) + "." + number(99);
      },
      [&](std::size_t) { return number(126); },
      [&](std::size_t) { return "1." + number(random() % 2 == 0 ? 40 : 2147483647); },
  };
  for (std::size_t list = 0; list < lists.size(); ++list) {
    for (std::size_t count : {300u, 5000u}) {
      NodeList nodes;
      for (std::size_t i = 0; i < count; ++i) {
        nodes.push_back(testing::node(lists[list](i), std::to_string(i)));
      }
      std::shuffle(nodes.begin(), nodes.end(), random);
      // Two descents, so that even a list of equal ids takes the sort.
      nodes.insert(nodes.begin(), {testing::node("9", "first"), testing::node("8", "second")});
      NodeList expected = nodes;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
      for (std::size_t slices : {1u, 2u, 3u, 7u}) {
        ASSERT_EQ(put_in_order(nodes, Slicing{1, slices}), expected)
            << "list " << list << " of " << count << " in " << slices;
      }
    }
  }
}

TEST(TreeDocument, SortedOrderOfManyKeysInSlices) {
  // Enough keys for their sort to be cut into slices of its own, or not,
  // as the rest of the order is: heads that differ in a few bits here and
  // there, and in every bit.
  std::mt19937 random(5);
  for (std::size_t count : {2047u, 4095u, 4096u, 9000u}) {
    NodeList nodes;
    for (std::size_t i = 0; i < count; ++i) {
      std::string id = std::to_string(random() % 3 + 1);
      for (int level = 0; level < 3; ++level) {
        id += "." + std::to_string(i % 2 == 0 ? random() % 4 : random() % 2147483647);
      }
      nodes.push_back(testing::node(id, std::to_string(i)));
    }
    NodeList expected = nodes;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
    for (std::size_t slices : {1u, 2u, 3u, 7u}) {
      NodeList moved = nodes;
      std::size_t plain = 0;
      put_in_id_order(moved, 0, plain, Slicing{1, slices});
      ASSERT_EQ(moved, expected) << count << " in " << slices;
    }
  }
}

TEST(TreeDocument, SortedOrderOfAFewRuns) {
  // The shapes an edit leaves (a sorted list with branches appended) and a
  // few more runs than that, with equivalent ids across the runs: the result
  // must be the stable order whatever the path taken.
  const std::vector<std::vector<std::string>> lists = {
      {"1", "2", "3", "2.5"},
      {"1", "2", "3", "2.5", "2.6", "1.5"},
      {"1", "1.1", "1.02.3", "1.2"},
      {"1", "1.1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "1.0"},
      {"2", "3", "1", "1.1"},
      {"1", "2", "01", "1", "02", "0"},
      {"3", "2", "1"},
      {"5", "4", "3", "2", "1", "x", "1.1", "2.2", "3.3", "1"},
      {},
      {"7"},
  };
  for (const auto& ids : lists) {
    NodeList nodes;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      nodes.push_back(testing::node(ids[i], std::to_string(i)));
    }
    SCOPED_TRACE("list of " + std::to_string(ids.size()));
    expect_stable_sort_order(nodes);
    // Told that a prefix is in order, as after an edit that renumbered and
    // appended: what follows it ascends (each branch placed) or not (sorted).
    for (std::size_t known = 1; known <= nodes.size(); ++known) {
      if (nodes_sorted(
              NodeList(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(known)))) {
        SCOPED_TRACE(std::to_string(known) + " known in order");
        expect_stable_sort_order(nodes, known);
      }
    }
  }
  // A long run with a few appended: the binary-search path.
  NodeList nodes;
  for (int i = 1; i <= 1000; ++i) {
    nodes.push_back(testing::node(std::to_string(i), ""));
  }
  nodes.push_back(testing::node("500", "appended"));
  nodes.push_back(testing::node("1000.1", "appended"));
  NodeList sorted = put_in_order(nodes);
  EXPECT_EQ(sorted[500].nome, "appended");  // after the first 500
  EXPECT_EQ(sorted[500].id, "500");
  EXPECT_EQ(sorted[1001].id, "1000.1");
}

TEST(TreeDocument, RunAppendedAfterTheRestIsPlacedAsTheStableSortPlacesIt) {
  // A long run with repeats and equivalent spellings of one id, then a run
  // appended after it, from one branch to one as long as the rest: the
  // appended ones go after every equivalent id of the long run, at its
  // start, its end and between, landing in one place, in a few, or all
  // over the list (each search starting where the one before ended, and
  // stepping further each time it falls short).
  std::vector<std::string> long_run;
  for (int i = 1; i <= 160; ++i) {  // 180 ids with the equivalent ones
    long_run.push_back(std::to_string(i));
    if (i % 8 == 0) {
      long_run.push_back("0" + std::to_string(i));  // equivalent to the one before
    }
  }
  std::vector<std::string> subtree;  // an appended subtree: one place
  std::vector<std::string> spread;   // ever further apart
  std::vector<std::string> again;    // every id once more
  for (int i = 1; i <= 100; ++i) {
    subtree.push_back("8." + std::to_string(i));
  }
  for (int i = 1; i <= 160; i *= 2) {
    spread.push_back(std::to_string(i) + ".1");
  }
  for (int i = 0; i <= 161; ++i) {
    again.push_back(std::to_string(i));
  }
  const std::vector<std::vector<std::string>> tails = {
      {"0"},      // before all
      {"1"},      // equivalent to the first
      {"8"},      // equivalent to two of the long run
      {"159.1"},  // near the end
      {"161"},    // after all
      {"x"},      // invalid: before every valid id
      {"1", "16", "016", "160"},
      {"2", "2", "2", "2", "2", "2"},
      subtree,
      spread,
      again,
  };
  for (const auto& tail : tails) {
    NodeList nodes;
    for (const std::string& id : long_run) {
      nodes.push_back(testing::node(id, "long " + id));
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
      nodes.push_back(testing::node(tail[i], "tail " + std::to_string(i)));
    }
    SCOPED_TRACE(std::to_string(tail.size()) + " appended");
    expect_stable_sort_order(nodes);
  }
}

TEST(TreeDocument, SlicedOrderIsTheSerialOrder) {
  // Two runs, the shape a move of a large subtree leaves, and lists of many
  // runs, which are sorted in parts cut around keys of the list: equal and
  // equivalent ids on both sides of every cut (all of the list alike, at
  // worst), a reversed list and invalid ids. The earlier of equivalent ids
  // must stay first whatever the cut.
  std::vector<std::string> reversed;
  std::vector<std::string> alike(40, "3.1");
  for (int i = 40; i > 0; --i) {
    reversed.push_back(std::to_string(i % 7) + "." + std::to_string(i));
    alike.push_back(i % 2 == 0 ? "3.1" : "03.01");
  }
  const std::vector<std::vector<std::string>> lists = {
      {"1", "2", "2", "3", "4", "4", "5", "2", "2", "4", "6"},
      {"1", "1.1", "1.2", "3", "3.1", "01", "1.1", "1.2", "2", "2.1", "3", "03"},
      {"5", "6", "7", "1", "2", "3"},
      {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "0", "1"},
      {"1", "3", "5", "7", "2", "4", "6", "8", "1.5", "3.5", "0"},
      {"2", "x", "1", "", "1.1", "x", "0", "2.", "1"},
      reversed,
      alike,
  };
  for (const auto& ids : lists) {
    NodeList nodes;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      nodes.push_back(testing::node(ids[i], std::to_string(i)));
    }
    SCOPED_TRACE("list of " + std::to_string(ids.size()));
    expect_stable_sort_order(nodes);
    NodeList serial = put_in_order(nodes, Slicing{1, 1});
    for (std::size_t slices = 2; slices <= ids.size(); ++slices) {
      EXPECT_EQ(put_in_order(nodes, Slicing{1, slices}), serial) << slices << " slices";
    }
  }
}

}  // namespace
}  // namespace tilv
