#include "display/child_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_texts.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

using testing::node;

// The ids of the children of `id`, as the index hands them out.
std::vector<std::string> children(const ChildIndex& index, const NodeList& nodes,
                                  std::string_view id) {
  std::vector<std::string> ids;
  for (ChildSpan span = children_in(index, id); span.begin != span.end; ++span.begin) {
    ids.emplace_back(nodes[*span.begin].id.view());
  }
  return ids;
}

// Children of a list put in id order come in id order, equivalent ids in
// their order in the list as it was, and a parent is matched byte for byte.
TEST(ChildIndex, ChildrenInPrintOrder) {
  NodeList nodes = {
      node("2", "b"),   node("1.10", ""), node("1", "a"),
      node("1.2", ""),  node("1.02", ""),  // equivalent to 1.2, after it in the list
      node("01.1", ""),                    // its parent is "01", not "1"
      node("1.1", ""),  node("1.x", ""),   // invalid, so first of all
      node("1.", ""),                      // the parent's parts: first of the valid ones
  };
  std::size_t plain = 0;
  put_in_id_order(nodes, 0, plain, Slicing{});
  ChildIndex index = build_child_index(nodes);
  EXPECT_EQ(children(index, nodes, "1"),
            (std::vector<std::string>{"1.x", "1.", "1.1", "1.2", "1.02", "1.10"}));
  EXPECT_EQ(children(index, nodes, "01"), (std::vector<std::string>{"01.1"}));
  EXPECT_EQ(children(index, nodes, "2"), (std::vector<std::string>{}));
  EXPECT_EQ(children(index, nodes, "9"), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tilv
