#pragma once

// The printed tree and its colours. Every sequence is written whether or not
// the output is a terminal. Control bytes in ids, texts and the header are
// shown escaped (\n, \t, \u001b, ...), never sent raw. Nothing here fails or
// changes the tree.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "ids/node.h"

namespace tilv {

inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kPink = "\x1b[1;38;5;201m";
inline constexpr std::string_view kAmber = "\x1b[38;5;226m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Returns `code`, then `text` with its control bytes escaped, then the colour
// reset.
std::string color_text(std::string_view text, std::string_view code);

// Returns `text` with its control bytes escaped and every occurrence of
// `search` in the raw text (left to right, not overlapping) wrapped in pink;
// only escaped when `flag` is false or `search` is empty.
std::string highlight_text(std::string_view text, std::string_view search, bool flag);

// Writes the four lines of the colour legend to `out`.
void print_color_legend(std::ostream& out);

// Returns copies of the children of `parent` (the nodes whose parent_id is
// exactly `parent`), sorted by id; equivalent ids keep their list order.
std::vector<Node> children_of(const NodeList& nodes, std::string_view parent);

// Writes the children of `parent` and their visible descendants to `out`,
// each line behind `prefix`. A branch is hidden-collapsed, its children not
// shown, when its id is a valid id listed in `collapsed` and it has children.
// The branch with the empty id is shown but never descended into. Texts are
// highlighted only within the subtree of `search_root` (everywhere when it is
// empty); the branch with `touched_id` is shown in amber instead.
void print_children_tree(const NodeList& nodes, std::string_view parent, std::string_view prefix,
                         const CollapsedList& collapsed, std::string_view search_text,
                         std::string_view search_root, std::string_view touched_id,
                         std::ostream& out);

// How the lines of a tree printed in id order (one of the plain shape, see
// display/plain_tree.h: every saved tree) are shared out by default: slices
// of 4096 branches (about a quarter of a megabyte of lines) by one worker
// per usable processor, joined in order (base/ordered_slices.h), on the
// calling thread alone below kSliceProcessors processors. A tree that the
// slicing cuts into one slice, and any tree printed the general way, is
// printed on the calling thread. Both paths give the same bytes.
Slicing printout_slicing();

// Writes the header line (`display_name`, highlighted only without a search
// root) and every visible branch under it to `out`, as print_children_tree
// from the top level. The lists are read only. Time grows with the size of
// the tree plus the size of the output, whatever the tree's depth.
void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out,
                const Slicing& slicing = printout_slicing());

// The same, for a caller that holds `order`, the positions of `nodes` as
// sorted_order gives them, so that the tree is not put in order twice.
void print_tree_in_order(const std::string& display_name, const NodeList& nodes,
                         const std::vector<std::size_t>& order, const CollapsedList& collapsed,
                         std::string_view search_text, std::string_view search_root,
                         std::string_view touched_id, std::ostream& out);

// What one printout shows, as print_tree_in_order takes it. The lists and
// texts must outlive every Printout started from it and stay unchanged.
struct PrintRequest {
  std::string_view display_name;
  const NodeList& nodes;
  const std::vector<std::size_t>& order;
  const CollapsedList& collapsed;
  std::string_view search_text;
  std::string_view search_root;
  std::string_view touched_id;
};

// A printout rendered in parts: some of it into memory ahead of time (while
// the tree is being saved), the rest straight to the output at the end.
// The bytes are those of print_tree_in_order whatever the parts.
struct PrintoutState;
struct Printout {
  std::unique_ptr<PrintoutState> state;
  Printout();
  ~Printout();
  Printout(Printout&&) noexcept;
  Printout& operator=(Printout&&) noexcept;
};

// Prepares the printout of `request`: the shape of the tree is worked out,
// nothing is rendered yet.
Printout start_printout(const PrintRequest& request, const Slicing& slicing = printout_slicing());

// Renders the header and lines into memory, in order from where it stands,
// until about `budget` bytes are held: past it by at most a slice (a line on
// the calling thread alone). A tree printed the general
// way is rendered at the end only, past its header.
void render_ahead(Printout& printout, std::size_t budget);

// Writes what was rendered ahead to `out`, then renders and writes the
// rest, a few megabytes at a time. Call once.
void finish_printout(Printout& printout, std::ostream& out);

}  // namespace tilv
