// The sliced passes against the same passes on one thread: a small tree cut
// into many slices (some empty, some of one id) must give exactly what the
// calling thread alone gives.

#include "tree/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ids/branch_id.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"
#include "tree/edits.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

const std::size_t kSliceCounts[] = {2, 3, 7, 701};  // 701: more slices than ids

// A shuffled tree with the ids that the order treats apart: repeats,
// leading zeros, a final dot, invalid ids, the largest part value, and
// ids longer than a sort key's head.
NodeList awkward_tree(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  NodeList nodes;
  for (std::size_t i = 0; i < size; ++i) {
    std::string id = std::to_string(random() % 12 + 1);
    for (unsigned depth = random() % 5; depth > 0; --depth) {
      id += "." + std::to_string(random() % 300);
    }
    switch (random() % 16) {
      case 0:
        id = "0" + id;
        break;
      case 1:
        id += ".";
        break;
      case 2:
        id = "x" + id;
        break;
      case 3:
        id += ".2147483647";
        break;
      default:
        break;
    }
    nodes.push_back(testing::node(id, "texto " + std::to_string(i)));
  }
  return nodes;
}

// A tree of the plain shape, three levels deep, shuffled.
NodeList shuffled_plain_tree(unsigned seed) {
  NodeList nodes;
  for (int a = 1; a <= 5; ++a) {
    nodes.push_back(testing::node(std::to_string(a), "texto"));
    for (int b = 1; b <= 12; ++b) {
      std::string id = std::to_string(a) + "." + std::to_string(b);
      nodes.push_back(testing::node(id, "texto"));
      for (int c = 1; c <= 10; ++c) {
        nodes.push_back(testing::node(id + "." + std::to_string(c), "texto"));
      }
    }
  }
  std::mt19937 random(seed);
  std::shuffle(nodes.begin(), nodes.end(), random);
  return nodes;
}

// The same tree in id order, as a saved file holds it.
NodeList in_order(NodeList nodes) {
  sort_nodes(nodes);
  return nodes;
}

TEST(Passes, SortedOrderIsTheSameInSlices) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    NodeList shuffled = awkward_tree(seed, 700);
    NodeList sorted = in_order(shuffled);
    NodeList appended = sorted;
    appended.push_back(testing::node("3", "acrescentado"));  // two runs, as after an add
    NodeList plain_shuffled = shuffled_plain_tree(seed);
    for (const NodeList* nodes : {&shuffled, &sorted, &appended, &plain_shuffled}) {
      NodeList serial_moved = *nodes;
      std::size_t serial_plain = 0;
      put_in_id_order(serial_moved, 0, serial_plain, Slicing{1, 1});
      EXPECT_EQ(serial_moved, in_order(*nodes)) << seed;
      EXPECT_EQ(serial_plain, nodes == &plain_shuffled ? nodes->size() : 0);
      for (std::size_t slices : kSliceCounts) {
        NodeList moved = *nodes;
        std::size_t plain = 0;
        put_in_id_order(moved, 0, plain, Slicing{1, slices});
        EXPECT_EQ(moved, serial_moved) << seed << " in " << slices;
        EXPECT_EQ(plain, serial_plain) << seed << " in " << slices;
      }
    }
  }
}

TEST(Passes, NormalizedCollapsedListIsTheSameInSlices) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    NodeList nodes = awkward_tree(seed, 700);
    CollapsedList collapsed;
    for (std::size_t i = 0; i < nodes.size(); i += 3) {
      collapsed.push_back(i % 2 == 0 ? std::string(nodes[i].id) : parent_id(nodes[i].id));
    }
    collapsed.push_back("99");
    collapsed.push_back(collapsed.front());
    CollapsedList serial = collapsed;
    normalize_collapsed(nodes, serial, 0, Slicing{1, 1});
    for (std::size_t slices : kSliceCounts) {
      CollapsedList sliced = collapsed;
      normalize_collapsed(nodes, sliced, 0, Slicing{1, slices});
      EXPECT_EQ(sliced, serial) << seed << " in " << slices;
    }
  }
}

// An add opens its position, or refuses it as past the largest part value,
// and a delete closes the gap it leaves, in slices as on one thread. Each
// reference is in the tree, with its ancestors, so that the add shifts and
// the delete finds it.
TEST(Passes, RenumberingIsTheSameInSlices) {
  NodeList tree = awkward_tree(5, 700);
  for (const char* id : {"1", "2", "2.5", "3", "3.0", "7", "7.299", "7.299.1", "2147483647"}) {
    tree.push_back(testing::node(id, "referência"));
  }
  const CollapsedList collapsed = {"1", "2.5", "3", "0.2", "x"};
  struct Edited {
    bool done = false;
    std::string error;
    NodeList nodes;
    CollapsedList collapsed;
    bool operator==(const Edited&) const = default;
  };
  auto added = [&](const char* at, const Slicing& slicing) {
    Edited result{false, "", tree, collapsed};
    AddOutcome outcome;
    result.done = add_node(result.nodes, result.collapsed, testing::test_arena(), "novo", at,
                           outcome, slicing, false);
    result.error = outcome.error;
    return result;
  };
  auto deleted = [&](const char* at, const Slicing& slicing) {
    Edited result{false, "", tree, collapsed};
    ListChange change;
    result.done = delete_node(result.nodes, result.collapsed, testing::test_arena(), at, change,
                              result.error, slicing, false);
    return result;
  };
  bool any_refused = false;
  for (const char* reference : {"1", "2.5", "3.0", "7.299.1", "2147483647"}) {
    Edited serial_add = added(reference, Slicing{1, 1});
    Edited serial_delete = deleted(reference, Slicing{1, 1});
    ASSERT_TRUE(serial_delete.done) << serial_delete.error;
    any_refused = any_refused || !serial_add.done;
    for (std::size_t slices : kSliceCounts) {
      SCOPED_TRACE(std::string(reference) + " in " + std::to_string(slices));
      EXPECT_TRUE(added(reference, Slicing{1, slices}) == serial_add);
      EXPECT_TRUE(deleted(reference, Slicing{1, slices}) == serial_delete);
    }
  }
  EXPECT_TRUE(any_refused);  // the root 2147483647 cannot move up
}

// Ids on both sides of the inline limit, which the renumbering carries
// across it both ways ("9.99.99" has seven bytes, "10.99.99" eight), beside
// ids far longer, as nodes and as collapsed entries.
NodeList ids_across_the_inline_limit() {
  NodeList nodes;
  for (const char* root : {"1", "8", "9", "10", "11"}) {
    for (const char* tail : {"", ".99.99", ".99.9", ".99.99.1", ".99.999.99", ".99.999.9",
                             ".99.999.99.1", ".1.2.3.4.5.6.7.8.9"}) {
      std::string id = std::string(root) + tail;
      nodes.push_back(testing::node(id, "texto de " + id));
    }
  }
  return nodes;
}

// An add and a delete against the renumbering rules applied to plain
// strings one id at a time, with the ids' bytes in the arenas: each result
// must read the same after the copies it was made from, and the other
// results, are gone.
TEST(Passes, RenumberedIdsMatchTheRulesAcrossTheInlineLimit) {
  NodeList nodes = ids_across_the_inline_limit();
  // So that an add at 9.99 shifts and one at 9.99.999.9 finds its parent.
  for (const char* id : {"9.99", "9.99.999"}) {
    nodes.push_back(testing::node(id, std::string("texto de ") + id));
  }
  CollapsedList collapsed;
  for (const Node& node : nodes) {
    collapsed.push_back(std::string(node.id));
  }
  auto ids_of = [](const NodeList& list) {
    std::vector<std::string> ids;
    for (const Node& node : list) {
      ids.push_back(std::string(node.id));
    }
    return ids;
  };
  for (const char* reference : {"9", "10", "1", "9.99", "9.99.9", "9.99.999.9"}) {
    Parts at = id_parts(reference);
    std::vector<std::string> shifted = ids_of(nodes);
    for (std::string& id : shifted) {
      shift_id_for_insert(id, at);
    }
    std::vector<std::string> closed;
    std::vector<std::string> closed_texts;
    for (const Node& node : nodes) {
      std::string id(node.id);
      if (!is_descendant_or_self(reference, id)) {
        close_gap_id_after_remove(id, at);
        closed.push_back(id);
        closed_texts.emplace_back(node.nome.view());
      }
    }
    for (std::size_t slices : {std::size_t{1}, std::size_t{3}, std::size_t{701}}) {
      SCOPED_TRACE(std::string(reference) + " in " + std::to_string(slices));
      std::string error;
      ListChange change;
      NodeList result;
      CollapsedList result_collapsed;
      {
        NodeList copy = nodes;
        CollapsedList copy_collapsed = collapsed;
        AddOutcome outcome;
        ASSERT_TRUE(add_node(copy, copy_collapsed, testing::test_arena(), "novo", reference,
                             outcome, Slicing{1, slices}, false))
            << outcome.error;
        result = copy;
        result_collapsed = copy_collapsed;
      }
      std::vector<std::string> with_new = shifted;
      with_new.emplace_back(reference);
      EXPECT_EQ(ids_of(result), with_new);
      EXPECT_EQ(result_collapsed, shifted);
      // Renumbered twice: the delete rewrites ids the add put in arenas, and
      // takes the list back to where it was.
      ASSERT_TRUE(delete_node(result, result_collapsed, testing::test_arena(), reference, change,
                              error, Slicing{1, slices}, false))
          << error;
      EXPECT_EQ(ids_of(result), ids_of(nodes));
      EXPECT_EQ(result_collapsed, collapsed);
      NodeList copy = nodes;
      CollapsedList copy_collapsed = collapsed;
      ASSERT_TRUE(delete_node(copy, copy_collapsed, testing::test_arena(), reference, change, error,
                              Slicing{1, slices}, false))
          << error;
      EXPECT_EQ(ids_of(copy), closed);
      EXPECT_EQ(copy_collapsed, closed);
      ASSERT_EQ(copy.size(), closed_texts.size());
      for (std::size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(copy[i].nome.view(), closed_texts[i]);
      }
    }
  }
}

// A move closes one gap and opens another in the same pass, and re-addresses
// the moved subtree: every id against the rules applied to plain strings.
TEST(Passes, MoveRenumbersAcrossTheInlineLimit) {
  struct Case {
    const char* from;
    const char* to;
  };
  for (const Case& c : {Case{"1", "9"}, Case{"10", "1"}, Case{"8", "10.99"}, Case{"11", "1.1"}}) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    NodeList nodes = ids_across_the_inline_limit();
    CollapsedList collapsed = {"1", "9.99.999.99", "10.99.999.99", "11.99.999.99.1"};
    NodeList by_rules = nodes;
    CollapsedList collapsed_by_rules = collapsed;
    std::string error;
    ListChange change;
    ASSERT_TRUE(move_node(nodes, collapsed, testing::test_arena(), c.from, c.to, change, error,
                          pass_slicing(nullptr), false))
        << error;
    // The same move on plain strings: out of the subtree, gap closed, slot
    // opened when taken, subtree re-addressed and appended.
    Parts from = id_parts(c.from);
    Parts to = id_parts(c.to);
    auto moved = [&](const std::string& id) { return is_descendant_or_self(c.from, id); };
    bool taken = false;
    for (const Node& node : by_rules) {
      std::string id(node.id);
      if (!moved(id)) {
        close_gap_id_after_remove(id, from);
        taken = taken || id == c.to;
      }
    }
    auto by_the_rules = [&](const std::vector<std::string>& before) {
      std::vector<std::string> kept;
      std::vector<std::string> appended;
      for (std::string id : before) {
        if (moved(id)) {
          rebase_id(id, c.from, c.to);
          appended.push_back(id);
          continue;
        }
        close_gap_id_after_remove(id, from);
        if (taken) {
          shift_id_for_insert(id, to);
        }
        kept.push_back(id);
      }
      kept.insert(kept.end(), appended.begin(), appended.end());
      return kept;
    };
    std::vector<std::string> ids_before;
    for (const Node& node : by_rules) {
      ids_before.push_back(std::string(node.id));
    }
    std::vector<std::string> ids;
    for (const Node& node : nodes) {
      ids.push_back(std::string(node.id));
    }
    EXPECT_EQ(ids, by_the_rules(ids_before));
    EXPECT_EQ(collapsed, by_the_rules(collapsed_by_rules));
  }
}

}  // namespace
}  // namespace tilv
