#include "display/child_index.h"

#include "ids/branch_id.h"

namespace tilv {

namespace {

// The group of `parent`, opened when first seen.
std::size_t group_of(ChildIndex& index, std::string_view parent) {
  auto next = static_cast<std::uint32_t>(index.parents.size());
  std::uint32_t group = insert_id(index.groups, parent, next);
  if (group == next) {
    index.parents.push_back(parent);
  }
  return group;
}

struct Grouping {
  std::vector<std::size_t> group_of_node;
  std::vector<std::size_t> sizes;
};

// Numbers each distinct parent id in order of first sight and counts its
// children. Siblings usually stand together, so the last parent is tried
// before the table.
Grouping group_nodes(const NodeList& nodes, ChildIndex& index) {
  Grouping grouping{std::vector<std::size_t>(nodes.size()), {}};
  std::string_view last_parent;
  std::size_t last_group = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string_view parent = parent_view(nodes[i].id);
    if (i == 0 || parent != last_parent) {
      last_group = group_of(index, parent);
      if (last_group == grouping.sizes.size()) {
        grouping.sizes.push_back(0);
      }
      last_parent = parent;
    }
    grouping.group_of_node[i] = last_group;
    ++grouping.sizes[last_group];
  }
  return grouping;
}

// Lays the groups out one after the other, each in list order.
void place_members(const Grouping& grouping, ChildIndex& index) {
  index.offsets.assign(grouping.sizes.size() + 1, 0);
  for (std::size_t g = 0; g < grouping.sizes.size(); ++g) {
    index.offsets[g + 1] = index.offsets[g] + grouping.sizes[g];
  }
  std::vector<std::size_t> cursor(index.offsets.begin(), index.offsets.end() - 1);
  index.members.resize(grouping.group_of_node.size());
  for (std::size_t i = 0; i < grouping.group_of_node.size(); ++i) {
    index.members[cursor[grouping.group_of_node[i]]++] = i;
  }
}

}  // namespace

ChildIndex build_child_index(const NodeList& nodes) {
  ChildIndex index;
  index.groups = make_id_index(0);
  Grouping grouping = group_nodes(nodes, index);
  place_members(grouping, index);
  return index;
}

ChildSpan children_in(const ChildIndex& index, std::string_view id) {
  const std::uint32_t* group = find_id(index.groups, id);
  if (group == nullptr) {
    return {};
  }
  const std::size_t* base = index.members.data();
  return {base + index.offsets[*group], base + index.offsets[*group + 1]};
}

}  // namespace tilv
