#include "display/child_index.h"

#include <algorithm>
#include <functional>

#include "ids/branch_id.h"

namespace tilv {

namespace {

std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key) | 1; }

// The slots take the low bits of the hash, the filter the high ones.
std::size_t filter_bit(const ChildIndex& index, std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> 32) & (index.filter.size() * 64 - 1);
}

// The slot holding `key`, or the free slot where it belongs.
std::size_t find_slot(const ChildIndex& index, std::string_view key, std::uint64_t hash) {
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const ChildIndex::Slot& slot = index.slots[i];
    if (slot.hash == 0 || (slot.hash == hash && index.parents[slot.group] == key)) {
      return i;
    }
  }
}

void grow(ChildIndex& index) {
  std::vector<ChildIndex::Slot> old = std::move(index.slots);
  index.slots.assign(old.size() * 2, ChildIndex::Slot{});
  for (const ChildIndex::Slot& slot : old) {
    if (slot.hash != 0) {
      index.slots[find_slot(index, index.parents[slot.group], slot.hash)] = slot;
    }
  }
}

// The group of `parent`, opened when first seen.
std::size_t group_of(ChildIndex& index, std::string_view parent) {
  std::uint64_t hash = hash_of(parent);
  std::size_t i = find_slot(index, parent, hash);
  if (index.slots[i].hash != 0) {
    return index.slots[i].group;
  }
  if ((index.parents.size() + 1) * 2 > index.slots.size()) {
    grow(index);
    i = find_slot(index, parent, hash);
  }
  index.slots[i] = {hash, index.parents.size()};
  index.parents.push_back(parent);
  return index.parents.size() - 1;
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

// Sixteen bits per parent id keep false hits of the filter near one in
// sixteen.
void build_filter(ChildIndex& index) {
  std::size_t bits = 64;
  while (bits < index.parents.size() * 16) {
    bits *= 2;
  }
  index.filter.assign(bits / 64, 0);
  for (const ChildIndex::Slot& slot : index.slots) {
    if (slot.hash != 0) {
      std::size_t bit = filter_bit(index, slot.hash);
      index.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
}

}  // namespace

ChildIndex build_child_index(const NodeList& nodes) {
  ChildIndex index;
  index.slots.assign(64, ChildIndex::Slot{});
  Grouping grouping = group_nodes(nodes, index);
  place_members(grouping, index);
  sort_groups(grouping, index);
  build_filter(index);
  return index;
}

ChildSpan children_in(const ChildIndex& index, std::string_view id) {
  std::uint64_t hash = hash_of(id);
  std::size_t bit = filter_bit(index, hash);
  if ((index.filter[bit / 64] >> (bit % 64) & 1) == 0) {
    return {};
  }
  std::size_t slot = find_slot(index, id, hash);
  if (index.slots[slot].hash == 0) {
    return {};
  }
  std::size_t group = index.slots[slot].group;
  const std::size_t* base = index.members.data();
  return {base + index.offsets[group], base + index.offsets[group + 1]};
}

}  // namespace tilv
