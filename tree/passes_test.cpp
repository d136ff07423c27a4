// The sliced passes against the same passes on one thread: a small tree cut
// into many slices (some empty, some of one id) must give exactly what the
// calling thread alone gives.

#include "tree/passes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ids/branch_id.h"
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
    nodes.push_back({id, "texto " + std::to_string(i)});
  }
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
    appended.push_back({"3", "acrescentado"});  // two runs, as after an add
    for (const NodeList* nodes : {&shuffled, &sorted, &appended}) {
      std::vector<std::size_t> serial = sorted_order(*nodes, 1);
      for (std::size_t slices : kSliceCounts) {
        EXPECT_EQ(sorted_order(*nodes, slices), serial) << seed << " in " << slices;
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
    normalize_collapsed(nodes, serial, 1);
    for (std::size_t slices : kSliceCounts) {
      CollapsedList sliced = collapsed;
      normalize_collapsed(nodes, sliced, slices);
      EXPECT_EQ(sliced, serial) << seed << " in " << slices;
    }
  }
}

TEST(Passes, RenumberingIsTheSameInSlices) {
  NodeList nodes = awkward_tree(5, 700);
  CollapsedList collapsed = {"1", "2.5", "3", "0.2", "x"};
  for (const char* reference : {"1", "2.5", "3.0", "7.299.1", "2147483647"}) {
    Parts at = id_parts(reference);
    NodeList shifted = nodes;
    CollapsedList shifted_collapsed = collapsed;
    shift_ids_for_insert(shifted, shifted_collapsed, at, 1);
    NodeList closed = nodes;
    CollapsedList closed_collapsed = collapsed;
    close_gap_ids_after_remove(closed, closed_collapsed, at, 1);
    bool overflows = any_shift_overflows(nodes, collapsed, at, 1);
    for (std::size_t slices : kSliceCounts) {
      SCOPED_TRACE(std::string(reference) + " in " + std::to_string(slices));
      NodeList sliced = nodes;
      CollapsedList sliced_collapsed = collapsed;
      shift_ids_for_insert(sliced, sliced_collapsed, at, slices);
      EXPECT_EQ(sliced, shifted);
      EXPECT_EQ(sliced_collapsed, shifted_collapsed);
      sliced = nodes;
      sliced_collapsed = collapsed;
      close_gap_ids_after_remove(sliced, sliced_collapsed, at, slices);
      EXPECT_EQ(sliced, closed);
      EXPECT_EQ(sliced_collapsed, closed_collapsed);
      EXPECT_EQ(any_shift_overflows(nodes, collapsed, at, slices), overflows);
    }
  }
}

}  // namespace
}  // namespace tilv
