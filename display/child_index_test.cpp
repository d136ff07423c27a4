#include "display/child_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_texts.h"

namespace tilv {
namespace {

using testing::node;

std::vector<std::size_t> children(const ChildIndex& index, std::string_view id) {
  ChildSpan span = children_in(index, id);
  return {span.begin, span.end};
}

// Children come in id order whatever the list's order, equivalent ids in
// list order, and a parent is matched byte for byte.
TEST(ChildIndex, ChildrenInPrintOrder) {
  const NodeList nodes = {
      node("2", "b"),    // 0
      node("1.10", ""),  // 1
      node("1", "a"),    // 2
      node("1.2", ""),   // 3
      node("1.02", ""),  // 4: equivalent to 1.2, after it in the list
      node("01.1", ""),  // 5: its parent is "01", not "1"
      node("1.1", ""),   // 6
  };
  ChildIndex index = build_child_index(nodes);
  EXPECT_EQ(children(index, "1"), (std::vector<std::size_t>{6, 3, 4, 1}));
  EXPECT_EQ(children(index, "01"), (std::vector<std::size_t>{5}));
  EXPECT_EQ(children(index, "2"), (std::vector<std::size_t>{}));
  EXPECT_EQ(children(index, "9"), (std::vector<std::size_t>{}));
}

}  // namespace
}  // namespace tilv
