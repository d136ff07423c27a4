#include "tree/tree_document.h"

#include <gtest/gtest.h>

namespace tilv {
namespace {

NodeList tree_of(std::initializer_list<std::string> ids) {
  NodeList nodes;
  for (const std::string& id : ids) {
    nodes.push_back({id, "texto " + id});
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
    normalize_collapsed(c.nodes, collapsed);
    EXPECT_EQ(collapsed, c.after);
  }
}

TEST(TreeDocument, NormalizeKeepsNeighbouringEquivalentsApartFromEqualOnes) {
  // "1.2" and "01.2" are different ids with the same parts: both stay, and a
  // repeat of either is only dropped when it lands beside its twin.
  NodeList nodes = tree_of({"1", "1.2", "1.2.1", "01.2", "01.2.1"});
  CollapsedList collapsed = {"1.2", "01.2", "1.2"};
  normalize_collapsed(nodes, collapsed);
  EXPECT_EQ(collapsed, (CollapsedList{"1.2", "01.2", "1.2"}));
}

TEST(TreeDocument, SortNodesIsStable) {
  NodeList nodes = {{"2", "a"}, {"1.2", "b"}, {"01.2", "c"}, {"1", "d"}, {"1.2", "e"}};
  sort_nodes(nodes);
  EXPECT_EQ(nodes, (NodeList{{"1", "d"}, {"1.2", "b"}, {"01.2", "c"}, {"1.2", "e"}, {"2", "a"}}));
  EXPECT_TRUE(nodes_sorted(nodes));
}

}  // namespace
}  // namespace tilv
