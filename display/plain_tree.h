#pragma once

// The shape of a tree that can be printed straight in id order, without an
// index of children: every id valid and written plainly (no leading zeros,
// no final "."), no id twice, every parent present. Such a tree, listed in
// id order, is already in print order, each branch followed by its subtree.
// Saved files of the tool's own keeping are of this kind; any other tree is
// printed the general way.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_scan.h"
#include "base/fork_join.h"
#include "ids/node.h"
#include "tree/tree_document.h"

namespace tilv {

struct PlainTree {
  std::size_t count = 0;  // entries of the print order, the nodes in turn
  // Set by the caller: the nodes in that order are known to be of the plain
  // shape, so that they are not checked; with `lines` (the lines the entries
  // are read from, which know their depths) no node is read at all.
  bool vetted = false;
  const BranchLines* lines = nullptr;
};

// The id of entry `i` of a plain tree's print order, from its lines when it
// has them, else from its nodes.
inline std::string_view plain_id(const PlainTree& tree, const NodeList& nodes, std::size_t i) {
  return tree.lines != nullptr ? tree.lines->id(i) : std::string_view(nodes[i].id);
}

// The depth of an id of the plain shape, counted many bytes at a step: the
// ids of a deep tree are long, and reading their fields costs a step a byte.
inline std::size_t plain_depth(std::string_view id) {
  return count_bytes(id.data(), id.data() + id.size(), '.');
}

// The depth of entry `entry` of a vetted tree.
inline std::size_t vetted_depth(const PlainTree& tree, const NodeList& nodes, std::size_t entry) {
  return tree.lines != nullptr ? tree.lines->starts[entry].depth : plain_depth(nodes[entry].id);
}

// The depth of `next`, the entry after `id` (of depth `depth`) in the print
// order of a tree of the plain shape. The parent of `next` is `id` itself
// or one of its ancestors, a prefix of `id` that ends where the last field
// of `next` starts: only the bytes of `id` past it are read.
inline std::size_t depth_after(std::string_view id, std::size_t depth, std::string_view next) {
  std::size_t dot = next.rfind('.');
  return dot == std::string_view::npos
             ? 0
             : depth + 1 - count_bytes(id.data() + dot, id.data() + id.size(), '.');
}

// How the shape check shares out the branches over the processors
// `processors` counts: below 65536 branches a slice is not worth a thread.
inline Slicing shape_check_slicing(ProcessorCount* processors) {
  return slicing_by_processors(65536, processors);
}

// Where the subtree of the branch `id` ends: the first entry in [from,
// bound) whose id does not go on past `id` with a dot, the entries before
// `from` lying inside it, none from `bound` on, and all of [from, bound)
// under the parent of `id` (`bound` at most where the parent's subtree
// ends), so that an id is read for one field only. Steps that double are
// taken from both ends in turn, then a binary search, so that a subtree that
// ends near either end costs a few id reads, and a walk of a tree costs a
// number of reads in proportion to its branches, however deep. Knowing that
// as each line is printed spares the tree a pass of its own that marked
// every branch a sibling follows: 0.95 of the instructions of an add, a
// delete or a move of a million branches, 0.82 of a collapse, 0.98 of a
// view.
std::size_t subtree_end(const PlainTree& tree, const NodeList& nodes, std::string_view id,
                        std::size_t from, std::size_t bound);

// Returns true when the first `count` entries of `nodes` (a list in id
// order, or with `tree.lines` the lines, `nodes` then empty) have the plain
// shape, `tree` then filled; false otherwise. A vetted tree is not read.
// Linear in the ids' bytes. Each branch is checked against the one before
// it alone, so a large list is checked in slices on several threads, cut
// as `slicing` says.
bool plain_tree_in_order(const NodeList& nodes, std::size_t count, PlainTree& tree,
                         const Slicing& slicing);

}  // namespace tilv
