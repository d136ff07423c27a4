#include "display/child_index.h"

#include <algorithm>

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

// Siblings share their parent's bytes, so their order by id_less is decided
// by the last field alone: parsing it once per node spares the sort and the
// check of sortedness from reparsing whole ids on every comparison. Invalid
// children come first, then one that ends in a final "." (it has the
// parent's parts, fewer than its siblings), then the others by value.
constexpr std::int64_t kInvalidChild = -2;
constexpr std::int64_t kFinalDotChild = -1;

std::int64_t field_value(std::string_view field) {
  if (field.empty()) {
    return kInvalidChild;
  }
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') {
      return kInvalidChild;
    }
    value = value * 10 + (c - '0');
    if (value > kMaxPart) {
      return kInvalidChild;
    }
  }
  return value;
}

// True when `parent` followed by "." and a good field reads as a valid id:
// every field of `parent` must be good, a final one included.
bool children_can_be_valid(std::string_view parent) {
  return !parent.empty() && parent.back() != '.' && valid_id(parent);
}

std::int64_t sibling_key(std::string_view id, std::string_view parent, bool can_be_valid) {
  if (id.find('.') == std::string_view::npos) {
    return field_value(id);
  }
  if (!can_be_valid) {
    return kInvalidChild;
  }
  std::string_view last = id.substr(parent.size() + 1);
  return last.empty() ? kFinalDotChild : field_value(last);
}

struct Grouping {
  std::vector<std::size_t> group_of_node;
  std::vector<std::int64_t> keys;
  std::vector<std::size_t> sizes;
};

// Numbers each distinct parent id in order of first sight, counts its
// children and keys each node among its siblings. Siblings usually stand
// together, so the last parent is tried before the table.
Grouping group_nodes(const NodeList& nodes, ChildIndex& index) {
  Grouping grouping{
      std::vector<std::size_t>(nodes.size()), std::vector<std::int64_t>(nodes.size()), {}};
  std::vector<char> can_be_valid;
  std::string_view last_parent;
  std::size_t last_group = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string_view parent = parent_view(nodes[i].id);
    if (i == 0 || parent != last_parent) {
      last_group = group_of(index, parent);
      if (last_group == grouping.sizes.size()) {
        grouping.sizes.push_back(0);
        can_be_valid.push_back(children_can_be_valid(parent) ? 1 : 0);
      }
      last_parent = parent;
    }
    grouping.group_of_node[i] = last_group;
    grouping.keys[i] = sibling_key(nodes[i].id, parent, can_be_valid[last_group]);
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

// A group already in order, as in every saved file, costs one pass; the sort
// is stable so that equivalent ids keep their list order.
void sort_groups(const Grouping& grouping, ChildIndex& index) {
  auto less = [&](std::size_t a, std::size_t b) { return grouping.keys[a] < grouping.keys[b]; };
  for (std::size_t g = 0; g + 1 < index.offsets.size(); ++g) {
    auto first = index.members.begin() + static_cast<std::ptrdiff_t>(index.offsets[g]);
    auto last = index.members.begin() + static_cast<std::ptrdiff_t>(index.offsets[g + 1]);
    if (!std::is_sorted(first, last, less)) {
      std::stable_sort(first, last, less);
    }
  }
}

}  // namespace

ChildIndex build_child_index(const NodeList& nodes) {
  ChildIndex index;
  index.groups = make_id_index(0);
  Grouping grouping = group_nodes(nodes, index);
  place_members(grouping, index);
  sort_groups(grouping, index);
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
