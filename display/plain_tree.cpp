#include "display/plain_tree.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "ids/branch_id.h"
#include "tree/neighbour_order.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// Checks entries [begin, end) of the print order against the entry before
// each, the first against the one before the range.
bool check_shape_range(const NodeList& nodes, std::size_t begin, std::size_t end) {
  std::string_view prev;
  PlainId prev_read;
  if (begin > 0) {
    prev = nodes[begin - 1].id;
    prev_read = read_plain_id(prev);
  }
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_id_ahead(nodes, i, nodes.size());
    std::string_view id = nodes[i].id;
    PlainId read = read_plain_id(id);
    if (!read.plain || (i == 0 ? read.depth != 0 : !may_follow(prev, prev_read, id, read))) {
      return false;
    }
    prev = id;
    prev_read = read;
  }
  return true;
}

}  // namespace

std::size_t subtree_end(const PlainTree& tree, const NodeList& nodes, std::string_view id,
                        std::size_t from, std::size_t bound) {
  // Every entry looked at lies under the parent of `id`: only its own last
  // field tells, however deep the tree.
  std::size_t dot = id.rfind('.');
  std::size_t field = dot == std::string_view::npos ? 0 : dot + 1;
  std::string_view last = id.substr(field);
  auto inside = [&](std::size_t i) {
    std::string_view other = plain_id(tree, nodes, i);
    return other.size() > id.size() && other[id.size()] == '.' &&
           other.substr(field, last.size()) == last;
  };
  std::size_t low = from;    // every entry before `low` lies inside
  std::size_t high = bound;  // and none from `high` on
  for (std::size_t step = 1; low < high; step *= 2) {
    std::size_t ahead = low + step - 1;
    if (ahead >= high) {
      break;
    }
    if (!inside(ahead)) {
      high = ahead;
      break;
    }
    low = ahead + 1;
    if (high - low < step) {
      break;
    }
    std::size_t behind = high - step;
    if (inside(behind)) {
      low = behind + 1;
      break;
    }
    high = behind;
  }
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (inside(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool plain_tree_in_order(const NodeList& nodes, std::size_t count, PlainTree& tree,
                         const Slicing& slicing) {
  tree.count = count;
  if (tree.vetted) {
    return true;
  }
  std::vector<char> fits(slice_count(slicing, count), 0);
  for_each_slice(fits.size(), [&](std::size_t slice) {
    SliceRange range = slice_range(count, fits.size(), slice);
    fits[slice] = check_shape_range(nodes, range.begin, range.end) ? 1 : 0;
  });
  return std::all_of(fits.begin(), fits.end(), [](char fit) { return fit != 0; });
}

}  // namespace tilv
