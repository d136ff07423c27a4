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
#include "tree/neighbour_order.h"
#include "tree/tree_document.h"

namespace tilv {

struct PlainTree {
  std::size_t count = 0;  // entries of the print order, the nodes in turn
  // A bit per entry of the print order, set where a sibling follows it. The
  // depths are not kept: a printer walks them along with depth_after. At a
  // million branches that spares 5 MB of fresh pages at the run's fullest
  // moment, a twentieth of its peak.
  std::vector<std::uint64_t> next_sibling;
  // With a nonzero `block`: for each block of that many entries of the print
  // order, the entries (positions in the print order) of the ancestors of
  // its first entry, shallowest first, as
  // ancestors[ancestor_offsets[b]..ancestor_offsets[b + 1]), so that a
  // printer can start at any block without reading the tree before it.
  std::size_t block = 0;
  // Set by the caller: the nodes in that order are known to be of the plain
  // shape, so that each id is read for its depth alone, or with `lines`
  // (the lines the entries are read from, which know their depths) not
  // read at all.
  bool vetted = false;
  // Set by plain_tree_in_order: the entries are of the plain shape. Where
  // they are not, what else it set is unspecified.
  bool plain = false;
  const BranchLines* lines = nullptr;
  std::vector<std::size_t> ancestor_offsets;
  std::vector<std::size_t> ancestors;

  bool has_next_sibling(std::size_t entry) const {
    return (next_sibling[entry / 64] >> (entry % 64) & 1) != 0;
  }
};

// The depth of an id of the plain shape, counted many bytes at a step: the
// ids of a deep tree are long, and reading their fields costs a step a byte.
inline std::size_t plain_depth(std::string_view id) {
#if defined(__SSE2__)
  if (id.size() >= 4 && id.size() <= 16) {  // nearly every id: its dots at once
    return count_bits(id_bits(id).dots);
  }
#endif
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
inline Slicing shape_check_slicing(ProcessorCount* processors = nullptr) {
  return slicing_by_processors(65536, processors);
}

// Fills `tree` and returns true when the first `count` entries of `nodes`
// (a list in id order, or with `tree.lines` the lines, `nodes` then empty)
// have the plain shape; false otherwise, with `tree` left unspecified. With
// a nonzero `block`, also keeps the ancestors
// of the first entry of every `block` entries. Linear in the ids' bytes.
// Each branch is checked against the one before it alone, so a large list
// is checked in slices on several threads, cut as `slicing` says; what one
// slice cannot tell of the branches before it is settled after, in a pass
// over the slices' summaries.
bool plain_tree_in_order(const NodeList& nodes, std::size_t count, PlainTree& tree,
                         const Slicing& slicing, std::size_t block = 0);

}  // namespace tilv
