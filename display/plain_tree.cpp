#include "display/plain_tree.h"

#include <algorithm>
#include <string_view>

#include "base/fork_join.h"
#include "ids/branch_id.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// What one pass over an id tells: whether it is valid and written plainly
// (no leading zeros, no final "."; such an id is the only spelling of its
// number, so id order and text agree on equality), its depth, and where its
// last field starts.
struct PlainId {
  bool plain = false;
  std::size_t depth = 0;
  std::size_t last_field = 0;
};

PlainId read_plain_id(std::string_view id) {
  PlainId result;
  std::size_t field = 0;
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i < id.size() && id[i] != '.') {
      if (id[i] < '0' || id[i] > '9') {
        return result;
      }
      continue;
    }
    std::size_t length = i - field;
    if (length == 0 || (length > 1 && id[field] == '0') || length > 10 ||
        (length == 10 && id.substr(field, length) > "2147483647")) {
      return result;
    }
    if (i < id.size()) {
      ++result.depth;
      field = i + 1;
    }
  }
  result.plain = true;
  result.last_field = field;
  return result;
}

// Plain fields compare as numbers by length, then by bytes.
bool field_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Whether `id` may follow `prev` in the print order of a plain tree: as
// the first child of `prev`, or as the next sibling of `prev` or of one of
// its ancestors. Those ancestors' ids are the leading fields of `prev`, so
// the pair alone decides, and the list can be checked in slices.
bool may_follow(std::string_view prev, const PlainId& prev_read, std::string_view id,
                const PlainId& read) {
  if (read.depth > prev_read.depth + 1) {
    return false;
  }
  std::string_view parent_and_dot = id.substr(0, read.last_field);
  if (read.depth == prev_read.depth + 1) {
    return parent_and_dot.substr(0, parent_and_dot.size() - 1) == prev;
  }
  if (prev.substr(0, parent_and_dot.size()) != parent_and_dot) {
    return false;
  }
  std::string_view sibling = prev.substr(parent_and_dot.size());
  sibling = sibling.substr(0, sibling.find('.'));
  return field_less(sibling, id.substr(read.last_field));
}

// Checks entries [begin, end) of the print order against the entry before
// each, filling their depths.
bool check_shape_range(const NodeList& nodes, PlainTree& tree, std::size_t begin, std::size_t end) {
  std::string_view prev;
  PlainId prev_read;
  if (begin > 0) {
    prev = nodes[tree.positions()[begin - 1]].id;
    prev_read = read_plain_id(prev);
  }
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_in_order(nodes, tree.positions(), i);
    std::string_view id = nodes[tree.positions()[i]].id;
    PlainId read = read_plain_id(id);
    if (!read.plain || (i == 0 ? read.depth != 0 : !may_follow(prev, prev_read, id, read))) {
      return false;
    }
    tree.depth[i] = static_cast<std::uint32_t>(read.depth);
    prev = id;
    prev_read = read;
  }
  return true;
}

// Checks the whole order, in slices on several threads for a large tree.
bool check_shape(const NodeList& nodes, PlainTree& tree, const Slicing& slicing) {
  std::size_t count = tree.positions().size();
  tree.depth.resize(count);
  std::size_t slices = slice_count(slicing, count);
  std::vector<char> fits(slices, 0);
  for_each_slice(slices, [&](std::size_t slice) {
    SliceRange range = slice_range(count, slices, slice);
    fits[slice] = check_shape_range(nodes, tree, range.begin, range.end) ? 1 : 0;
  });
  return std::all_of(fits.begin(), fits.end(), [](char fit) { return fit != 0; });
}

// From the end backwards: a branch has a later sibling when a branch of its
// depth came after it before any shallower one.
void mark_last_siblings(PlainTree& tree) {
  tree.has_next_sibling.assign(tree.positions().size(), 0);
  std::vector<char> seen;
  for (std::size_t i = tree.positions().size(); i-- > 0;) {
    std::size_t depth = tree.depth[i];
    if (seen.size() <= depth) {
      seen.resize(depth + 1, 0);
    }
    tree.has_next_sibling[i] = seen[depth];
    seen[depth] = 1;
    seen.resize(depth + 1);
  }
}

}  // namespace

bool plain_tree_in_order(const NodeList& nodes, const std::vector<std::size_t>& order,
                         PlainTree& tree, const Slicing& slicing) {
  // The caller's order is the print order: a copy would cost a word a
  // branch at the run's fullest moment.
  tree.order.clear();
  tree.in_order = &order;
  if (!check_shape(nodes, tree, slicing)) {
    return false;
  }
  mark_last_siblings(tree);
  return true;
}

}  // namespace tilv
