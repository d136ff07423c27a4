#pragma once

// The edits and the view requests. Each works in place on the node list and
// the collapsed list. Every check of an operation comes before its first
// change: on failure it returns false, fills `error` with the text that the
// run prints behind "tilvor: ", and leaves both lists exactly as they were.
// Each costs time linear in the size of the tree. The texts an edit writes
// (new, changed and renumbered ones) go into `arena` (ids/text.h), which
// must outlive the nodes: a run passes the arena of its loaded file.

#include <string>
#include <string_view>

#include "ids/branch_id.h"
#include "ids/node.h"

namespace tilv {

// --- Edits -------------------------------------------------------------------

// Adds a branch holding `text` at `at_id`, or at next_root_id when `at_id` is
// empty. A taken position is opened first (the branch there, its later
// siblings and their subtrees and collapsed entries move one place later).
// On success sets `new_id`. On failure sets `status`: 2 when the new id is not
// valid, 1 when its parent is missing or the renumbering would pass the
// largest part value.
bool add_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view text,
              std::string_view at_id, std::string& new_id, int& status, std::string& error);

// Replaces the whole text of the first branch whose id is `at_id`.
bool edit_node(NodeList& nodes, TextArena& arena, std::string_view at_id, std::string_view text,
               std::string& error);

// Removes the branch `id` with its subtree and their collapsed entries, then
// closes the gap among the later siblings.
bool delete_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                 std::string& error);

// Moves the branch `from` with its subtree to `to`, read in the numbering left
// once the source is out and its gap closed. The moved branches are appended.
bool move_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view from,
               std::string_view to, std::string& error);

// Removes everything below the branch `id`, which stays, and the collapsed
// entries of the branch and its subtree. Renumbers nothing.
bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id, std::string& error);

// Replaces the first occurrence of the current text inside the text of the
// first branch `at`, by `spec` in the form "[current][new]".
bool replace_node_text(NodeList& nodes, TextArena& arena, std::string_view at,
                       std::string_view spec, std::string& error);

// --- Renumbering passes ----------------------------------------------------------
// The rules of ids/branch_id.h applied to every node and collapsed entry,
// the nodes cut into `slices` slices (tree/passes.h); the edits call them
// with pass_slices. The result does not depend on `slices`.

void shift_ids_for_insert(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                          const Parts& at, std::size_t slices);
void close_gap_ids_after_remove(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                                const Parts& removed, std::size_t slices);

// True when shift_ids_for_insert would raise some id past kMaxPart.
bool any_shift_overflows(const NodeList& nodes, const CollapsedList& collapsed, const Parts& at,
                         std::size_t slices);

// move_node with the destination checks cut into `slices` slices.
bool move_node_in_slices(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                         std::string_view from, std::string_view to, std::string& error,
                         std::size_t slices);

// --- View requests -------------------------------------------------------------
// On failure `error` holds the whole message without the "tilvor: " prefix;
// the run ends with status 1 (collapse, search) or 2 (expand).

// Collapses `collapse_id` when it has children, or, when it is empty, every
// top-level branch that has children.
bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error);

// apply_collapse with the parents of a collapse of every root found in
// `slices` slices of the nodes; the result does not depend on `slices`.
bool apply_collapse_in_slices(const NodeList& nodes, CollapsedList& collapsed,
                              std::string_view collapse_id, std::string& error, std::size_t slices);

// Expands `expand_id` (its descendants keep their state), or everything when
// it is empty.
bool apply_expand(CollapsedList& collapsed, std::string_view expand_id, std::string& error);

// Opens the way down to every branch whose text holds `search_text`, within
// the subtree of `at_id` when it is not empty. The hits themselves keep their
// own collapsed state.
bool apply_search(const NodeList& nodes, CollapsedList& collapsed, std::string_view search_text,
                  std::string_view at_id, std::string& error);

// apply_search with the hits looked for in `slices` slices of the nodes; the
// result does not depend on `slices`.
bool apply_search_in_slices(const NodeList& nodes, CollapsedList& collapsed,
                            std::string_view search_text, std::string_view at_id,
                            std::string& error, std::size_t slices);

// Removes from `collapsed` every ancestor of `id`, by its text alone; the
// entry of `id` itself stays.
void reveal_ancestors(CollapsedList& collapsed, std::string_view id);

}  // namespace tilv
