#pragma once

// The edits and the view requests. Each works in place on the node list and
// the collapsed list. Every check of an operation comes before its first
// change: on failure it returns false, fills `error` with the text that the
// run prints behind "tilvor: ", and leaves both lists exactly as they were.
// Each costs time linear in the size of the tree. The texts an edit writes
// (new, changed and renumbered ones) go into `arena` (ids/text.h), which
// must outlive the nodes: a run passes the arena of its loaded file. An edit
// that may leave the node list as it was says so in `changed` (false: no id,
// text or place in the list differs); the others always change it when they
// succeed.

#include <string>
#include <string_view>

#include "ids/branch_id.h"
#include "ids/node.h"
#include "tree/passes.h"

namespace tilv {

// --- Edits -------------------------------------------------------------------

// Adds a branch holding `text` at `at_id`, or at next_root_id when `at_id` is
// empty. A taken position is opened first (the branch there, its later
// siblings and their subtrees and collapsed entries move one place later).
// On success sets `new_id`. On failure sets `status`: 2 when the new id is not
// valid, 1 when its parent is missing or the renumbering would pass the
// largest part value.
// The renumbering is cut as `slicing` says.
bool add_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view text,
              std::string_view at_id, std::string& new_id, int& status, std::string& error,
              const Slicing& slicing = pass_slicing());

// Replaces the whole text of the first branch whose id is `at_id`; `changed`
// is false when it already was `text`.
bool edit_node(NodeList& nodes, TextArena& arena, std::string_view at_id, std::string_view text,
               bool& changed, std::string& error);

// Removes the branch `id` with its subtree and their collapsed entries, then
// closes the gap among the later siblings. The nodes are thinned and
// renumbered in slices cut as `slicing` says.
bool delete_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                 std::string& error, const Slicing& slicing = pass_slicing());

// Moves the branch `from` with its subtree to `to`, read in the numbering left
// once the source is out and its gap closed. The moved branches are appended.
// The destination checks and the renumbering are cut as `slicing` says.
bool move_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view from,
               std::string_view to, std::string& error, const Slicing& slicing = pass_slicing());

// Removes everything below the branch `id`, which stays, and the collapsed
// entries of the branch and its subtree. Renumbers nothing. `changed` is
// false when the branch had no children (its collapsed entry may still go).
// The nodes are thinned in slices cut as `slicing` says.
bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id, bool& changed,
                std::string& error, const Slicing& slicing = pass_slicing());

// Replaces the first occurrence of the current text inside the text of the
// first branch `at`, by `spec` in the form "[current][new]"; `changed` is
// false when both texts are the same.
bool replace_node_text(NodeList& nodes, TextArena& arena, std::string_view at,
                       std::string_view spec, bool& changed, std::string& error);

// --- Renumbering passes ----------------------------------------------------------
// The rules of ids/branch_id.h applied to every node and collapsed entry,
// the nodes cut as `slicing` says (tree/passes.h); the edits call them with
// their own. The result does not depend on `slicing`.

void shift_ids_for_insert(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                          const Parts& at, const Slicing& slicing);
void close_gap_ids_after_remove(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                                const Parts& removed, const Slicing& slicing);

// True when shift_ids_for_insert would raise some id past kMaxPart.
bool any_shift_overflows(const NodeList& nodes, const CollapsedList& collapsed, const Parts& at,
                         const Slicing& slicing);

// --- View requests -------------------------------------------------------------
// On failure `error` holds the whole message without the "tilvor: " prefix;
// the run ends with status 1 (collapse, search) or 2 (expand).

// Collapses `collapse_id` when it has children, or, when it is empty, every
// top-level branch that has children, found in slices of the nodes cut as
// `slicing` says.
bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error, const Slicing& slicing = pass_slicing());

// Expands `expand_id` (its descendants keep their state), or everything when
// it is empty.
bool apply_expand(CollapsedList& collapsed, std::string_view expand_id, std::string& error);

// Opens the way down to every branch whose text holds `search_text`, within
// the subtree of `at_id` when it is not empty. The hits themselves keep their
// own collapsed state. The hits are looked for in slices of the nodes cut as
// `slicing` says.
bool apply_search(const NodeList& nodes, CollapsedList& collapsed, std::string_view search_text,
                  std::string_view at_id, std::string& error,
                  const Slicing& slicing = pass_slicing());

// Removes from `collapsed` every ancestor of `id`, by its text alone; the
// entry of `id` itself stays.
void reveal_ancestors(CollapsedList& collapsed, std::string_view id);

}  // namespace tilv
