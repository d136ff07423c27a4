#include "display/plain_tree.h"

#include <algorithm>
#include <string_view>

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

// Walks `order` keeping the path from the top level to the latest branch:
// each branch must hang under the path's entry one level up, and come after
// the sibling it replaces on the path.
bool check_shape(const NodeList& nodes, PlainTree& tree) {
  struct Step {
    std::string_view id;
    std::string_view last_field;
  };
  std::vector<Step> path;
  tree.depth.resize(tree.order.size());
  for (std::size_t i = 0; i < tree.order.size(); ++i) {
    prefetch_in_order(nodes, tree.order, i);
    std::string_view id = nodes[tree.order[i]].id;
    PlainId read = read_plain_id(id);
    std::size_t depth = read.depth;
    if (!read.plain || path.size() < depth ||
        (depth > 0 && path[depth - 1].id != id.substr(0, read.last_field - 1))) {
      return false;
    }
    Step step{id, id.substr(read.last_field)};
    if (path.size() > depth) {
      if (!field_less(path[depth].last_field, step.last_field)) {
        return false;
      }
      path.resize(depth);
    }
    path.push_back(step);
    tree.depth[i] = static_cast<std::uint32_t>(depth);
  }
  return true;
}

// From the end backwards: a branch has a later sibling when a branch of its
// depth came after it before any shallower one.
void mark_last_siblings(PlainTree& tree) {
  tree.has_next_sibling.assign(tree.order.size(), 0);
  std::vector<char> seen;
  for (std::size_t i = tree.order.size(); i-- > 0;) {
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

bool plain_tree_of(const NodeList& nodes, PlainTree& tree) {
  tree.order.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    tree.order[i] = i;
  }
  // The list as it stands is tried first: a saved file is in order, and
  // checking that costs no comparison of whole ids.
  if (!check_shape(nodes, tree)) {
    tree.order = sorted_order(nodes);
    if (!check_shape(nodes, tree)) {
      return false;
    }
  }
  mark_last_siblings(tree);
  return true;
}

bool plain_tree_in_order(const NodeList& nodes, const std::vector<std::size_t>& order,
                         PlainTree& tree) {
  tree.order = order;
  if (!check_shape(nodes, tree)) {
    return false;
  }
  mark_last_siblings(tree);
  return true;
}

}  // namespace tilv
