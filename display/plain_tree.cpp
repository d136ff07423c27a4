#include "display/plain_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_scan.h"
#include "base/fork_join.h"
#include "ids/branch_id.h"
#include "tree/neighbour_order.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

constexpr std::size_t kNoDepth = static_cast<std::size_t>(-1);

// What the check of one slice leaves for the pass that joins the slices.
// Inside the slice every branch that a later one of the slice follows as a
// sibling is marked at once; the rest depends on the branches still open
// where the slice starts, which only the slices before it know.
struct SliceSummary {
  bool fits = false;
  // The marks of the word the slice starts in, which the slice before may
  // also write: kept apart until the join.
  std::size_t first_word = 0;
  std::uint64_t first_marks = 0;
  std::size_t low = kNoDepth;  // the shallowest depth in the slice
  // Where the slice ends: its open entries, at depths low, low + 1, ...
  std::vector<std::size_t> open;
  // Depths, in order, of the entries shallower than all before them in the
  // slice: the open entry of that depth where the slice starts, if any, has
  // a next sibling.
  std::vector<std::size_t> before;
  // For each block start in the slice: the slice's lowest depth until then
  // and its open entries that are ancestors of it, shallowest first.
  std::vector<std::size_t> block_low;
  std::vector<std::size_t> block_offsets = {0};
  std::vector<std::size_t> block_open;
};

// Takes entry `i` of depth `depth` into the slice's open entries.
void open_entry(PlainTree& tree, SliceSummary& slice, std::size_t i, std::size_t depth) {
  if (depth < slice.low) {
    slice.before.push_back(depth);
    slice.low = depth;
    slice.open.clear();
  } else if (std::size_t rel = depth - slice.low; rel < slice.open.size()) {
    std::size_t entry = slice.open[rel];
    std::uint64_t& word =
        entry / 64 == slice.first_word ? slice.first_marks : tree.next_sibling[entry / 64];
    word |= std::uint64_t{1} << (entry % 64);
    slice.open.resize(rel);
  }
  slice.open.push_back(i);
}

void note_block_start(SliceSummary& slice, std::size_t depth) {
  slice.block_low.push_back(slice.low);
  if (slice.low != kNoDepth && depth > slice.low) {
    slice.block_open.insert(slice.block_open.end(), slice.open.begin(),
                            slice.open.begin() + static_cast<std::ptrdiff_t>(depth - slice.low));
  }
  slice.block_offsets.push_back(slice.block_open.size());
}

// Checks entries [begin, end) of the print order against the entry before
// each, filling their depths and what `slice` keeps.
bool check_shape_range(const NodeList& nodes, PlainTree& tree, std::size_t begin, std::size_t end,
                       SliceSummary& slice) {
  std::string_view prev;
  PlainId prev_read;
  if (begin > 0 && !tree.vetted) {
    prev = nodes[begin - 1].id;
    prev_read = read_plain_id(prev);
  }
  // The next block start, counted to instead of a division per branch.
  std::size_t next_block = kNoDepth;
  if (tree.block != 0) {
    next_block = (begin + tree.block - 1) / tree.block * tree.block;
  }
  slice.first_word = begin / 64;
  for (std::size_t i = begin; i < end; ++i) {
    PlainId read{true, tree.lines != nullptr ? tree.lines->starts[i].depth : 0u, 0};
    std::string_view id;
    if (tree.lines == nullptr) {
      prefetch_id_ahead(nodes, i, nodes.size());
      id = nodes[i].id;
      read = tree.vetted ? PlainId{true, plain_depth(id), 0} : read_plain_id(id);
    }
    if (!read.plain ||
        (!tree.vetted && (i == 0 ? read.depth != 0 : !may_follow(prev, prev_read, id, read)))) {
      return false;
    }
    if (i == next_block) {
      note_block_start(slice, read.depth);
      next_block += tree.block;
    }
    open_entry(tree, slice, i, read.depth);
    prev = id;
    prev_read = read;
  }
  return true;
}

// Joins the slices in order, carrying the entries open between them: marks
// what each slice left to the slices before it and writes the ancestors of
// every block start. A slice starts no deeper than one past the end of the
// one before, so the entries it keeps open from before are always there.
void join_slices(const NodeList& nodes, PlainTree& tree, const std::vector<SliceSummary>& slices) {
  std::vector<std::size_t> open;
  tree.ancestor_offsets.assign(1, 0);
  tree.ancestors.clear();
  for (const SliceSummary& slice : slices) {
    for (std::size_t b = 0; b < slice.block_low.size(); ++b) {
      std::size_t block_start = tree.ancestor_offsets.size() - 1;
      std::size_t depth = vetted_depth(tree, nodes, block_start * tree.block);
      auto from_before = static_cast<std::ptrdiff_t>(std::min(slice.block_low[b], depth));
      tree.ancestors.insert(tree.ancestors.end(), open.begin(), open.begin() + from_before);
      tree.ancestors.insert(
          tree.ancestors.end(),
          slice.block_open.begin() + static_cast<std::ptrdiff_t>(slice.block_offsets[b]),
          slice.block_open.begin() + static_cast<std::ptrdiff_t>(slice.block_offsets[b + 1]));
      tree.ancestor_offsets.push_back(tree.ancestors.size());
    }
    for (std::size_t depth : slice.before) {
      if (depth < open.size()) {
        tree.next_sibling[open[depth] / 64] |= std::uint64_t{1} << (open[depth] % 64);
      }
    }
    if (slice.first_marks != 0) {
      tree.next_sibling[slice.first_word] |= slice.first_marks;
    }
    if (slice.low != kNoDepth) {
      open.resize(slice.low);
      open.insert(open.end(), slice.open.begin(), slice.open.end());
    }
  }
}

// Checks the whole order, in slices on several threads for a large tree.
bool check_shape(const NodeList& nodes, PlainTree& tree, const Slicing& slicing) {
  std::size_t count = tree.count;
  tree.next_sibling.assign((count + 63) / 64, 0);
  std::vector<SliceSummary> slices(slice_count(slicing, count));
  for_each_slice(slices.size(), [&](std::size_t slice) {
    SliceRange range = slice_range(count, slices.size(), slice);
    slices[slice].fits = check_shape_range(nodes, tree, range.begin, range.end, slices[slice]);
  });
  if (!std::all_of(slices.begin(), slices.end(),
                   [](const SliceSummary& slice) { return slice.fits; })) {
    return false;
  }
  join_slices(nodes, tree, slices);
  return true;
}

}  // namespace

bool plain_tree_in_order(const NodeList& nodes, std::size_t count, PlainTree& tree,
                         const Slicing& slicing, std::size_t block) {
  tree.count = count;
  tree.block = block;
  tree.plain = check_shape(nodes, tree, slicing);
  return tree.plain;
}

}  // namespace tilv
