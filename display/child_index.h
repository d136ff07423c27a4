#pragma once

// The children of every id of a node list in id order (put_in_id_order),
// found in one pass over the list and kept in its order, which is the print
// order: siblings share their parent's bytes, so the list's order of them is
// that of their last fields. A child of an id is a node whose parent_view is
// that id byte for byte. The index holds views into the node list, which
// must outlive it and stay unchanged. Nothing here fails.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ids/node.h"
#include "tree/id_index.h"

namespace tilv {

struct ChildSpan {
  const std::size_t* begin = nullptr;
  const std::size_t* end = nullptr;
};

struct ChildIndex {
  IdIndex groups;                         // parent id -> its group
  std::vector<std::string_view> parents;  // the parent id of each group
  std::vector<std::size_t> offsets;       // group g is members[offsets[g]..offsets[g + 1])
  std::vector<std::size_t> members;       // node indices
};

// Builds the index of `nodes`, linear in the list.
ChildIndex build_child_index(const NodeList& nodes);

// The children of `id` in print order; empty when it has none.
ChildSpan children_in(const ChildIndex& index, std::string_view id);

}  // namespace tilv
