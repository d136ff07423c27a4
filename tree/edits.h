#pragma once

// The edits and the view requests. Each works in place on the node list and
// the collapsed list. Every check of an operation comes before its first
// change: on failure it returns false, fills `error` with the text that the
// run prints behind "tilvor: ", and leaves both lists exactly as they were.
// Each costs time linear in the size of the tree. The texts an edit writes
// (new, changed and renumbered ones) go into `arena` (ids/text.h), which
// must outlive the nodes: a run passes the arena of its loaded file. Every
// edit reports what it did to the node list in a ListChange. With `plain`
// the caller knows the list of the plain shape (display/plain_tree.h): in id
// order, every id valid, written plainly and once. What an add, a delete or
// a move renumbers, removes or moves is then a run of the list each, found
// by searches, and the rest is not read: at a million branches an add at 1,
// a delete of 1 and a move of 1 to 9 take 0.96, 0.94 and 0.92 of the
// instructions of the rules asked of every id, and a move's destination
// checks by searches 0.87 more.

#include <cstddef>
#include <string>
#include <string_view>

#include "ids/branch_id.h"
#include "ids/node.h"
#include "tree/passes.h"

namespace tilv {

// --- Edits -------------------------------------------------------------------

// What a successful edit did to the node list, so that whoever keeps a copy
// of the list as it was (the tree file's lines) knows what of it still
// stands. Every branch the kind does not name is as it was, in its place.
struct ListChange {
  enum class Kind {
    none,           // no id, text or place in the list differs
    one_text,       // the text of the branch at `at` changed
    under_removed,  // the `removed` branches under the branch at `at` are gone
    // Ids changed (by the renumbering rules, which keep ids in the written
    // form in their order), branches went, and those from `at` on (an add's
    // new one, a move's block where it was not put in its place; `at` is
    // the list's size when there are none) were appended.
    ids,
  };
  Kind kind = Kind::none;
  std::size_t at = 0;       // the branch's position in the list after the edit
  std::size_t removed = 0;  // under_removed: how many branches went
};

// What refused an add: the position asked for, which is no valid id, or
// the tree, which has no place there (the parent is missing, or the
// renumbering would pass the largest part value).
enum class AddFailure { invalid_id, no_place };

// What an add did, or why it was refused.
struct AddOutcome {
  std::string new_id;                         // on success
  ListChange change;                          // on success: ids, the new branch appended
  AddFailure failure = AddFailure::no_place;  // on failure
  std::string error;                          // on failure
};

// Adds a branch holding `text` at `at_id`, or at next_root_id when `at_id` is
// empty. A taken position is opened first (the branch there, its later
// siblings and their subtrees and collapsed entries move one place later).
// The checks and the renumbering of the nodes are cut as `slicing` says.
bool add_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view text,
              std::string_view at_id, AddOutcome& outcome, const Slicing& slicing, bool plain);

// Replaces the whole text of the first branch whose id is `at_id`; `change`
// is one_text at its position, or none when it already was `text`.
bool edit_node(NodeList& nodes, TextArena& arena, std::string_view at_id, std::string_view text,
               ListChange& change, std::string& error);

// Removes the branch `id` with its subtree and their collapsed entries, then
// closes the gap among the later siblings; `change` is ids, nothing
// appended. The nodes are thinned and renumbered in slices cut as `slicing`
// says.
bool delete_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                 ListChange& change, std::string& error, const Slicing& slicing, bool plain);

// Moves the branch `from` with its subtree to `to`, read in the numbering left
// once the source is out and its gap closed. The moved branches are
// appended; `change` is ids from the first of them, or none for a move to
// where the branch stands. The destination checks and the renumbering are
// cut as `slicing` says.
bool move_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view from,
               std::string_view to, ListChange& change, std::string& error, const Slicing& slicing,
               bool plain);

// Removes everything below the branch `id`, which stays, and the collapsed
// entries of the branch and its subtree. Renumbers nothing. `change` is
// under_removed at the position of the first branch `id` once they are
// gone, or none when it had no children (its collapsed entry may still go).
// The nodes are thinned in slices cut as `slicing` says, or, in a list of
// the plain shape (`plain`), which is in id order, taken out as one run.
bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id, ListChange& change,
                std::string& error, const Slicing& slicing, bool plain);

// Replaces the first occurrence of the current text inside the text of the
// first branch `at`, by `spec` in the form "[current][new]"; `change` is
// one_text at its position, or none when both texts are the same.
bool replace_node_text(NodeList& nodes, TextArena& arena, std::string_view at,
                       std::string_view spec, ListChange& change, std::string& error);

// --- View requests -------------------------------------------------------------
// On failure `error` holds the whole message without the "tilvor: " prefix;
// the run ends with status 1 (collapse, search) or 2 (expand).

// Collapses `collapse_id` when it has children, or, when it is empty, every
// top-level branch that has children, found in slices of the nodes cut as
// `slicing` says, or, in a list of the plain shape (`plain`), which is in id
// order, by searches.
bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error, const Slicing& slicing, bool plain);

// Expands `expand_id` (its descendants keep their state), or everything when
// it is empty.
bool apply_expand(CollapsedList& collapsed, std::string_view expand_id, std::string& error);

// Opens the way down to every branch whose text holds `search_text`, within
// the subtree of `at_id` when it is not empty. The hits themselves keep their
// own collapsed state. The hits are looked for in slices of the nodes cut as
// `slicing` says.
bool apply_search(const NodeList& nodes, CollapsedList& collapsed, std::string_view search_text,
                  std::string_view at_id, std::string& error, const Slicing& slicing);

// Removes from `collapsed` every ancestor of `id`, by its text alone; the
// entry of `id` itself stays.
void reveal_ancestors(CollapsedList& collapsed, std::string_view id);

}  // namespace tilv
