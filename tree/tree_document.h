#pragma once

// The tree in memory: the node list and the collapsed list (ids/node.h), and
// the queries that every edit, the writer and the renderer share. Ids are
// compared here as text, same length and same bytes: "01" and "1" differ.
// Nothing here fails, and nothing here but put_in_id_order changes the node
// list.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "ids/branch_id.h"
#include "ids/node.h"
#include "tree/passes.h"

namespace tilv {

// True when some node's id equals `id`.
bool has_id(const NodeList& nodes, std::string_view id);

// True when some node's parent_id equals `id`; `id` need not exist itself.
bool has_children(const NodeList& nodes, std::string_view id);

// Appends `id` to `collapsed` unless an equal entry is already there.
void add_unique_id(CollapsedList& collapsed, std::string_view id);

// Removes every entry equal to `id`; entries of descendants stay.
void remove_id(CollapsedList& collapsed, std::string_view id);

// Brings `collapsed` into its saved state: only valid ids of existing
// branches that have children, in id_less order (ties keep their relative
// order), without neighbouring duplicates. Linear in the node list plus the
// sort of the entries. nodes[0, plain) are known to be in id order and of
// the plain shape (display/plain_tree.h), a search for each entry there;
// the rest has a pass, cut as `slicing` says (tree/passes.h), the result
// not depending on it. An edit that renumbered a list of the plain shape
// leaves it so but for the branches it appended, which hold no parent of
// that list's branches.
void normalize_collapsed(const NodeList& nodes, CollapsedList& collapsed, std::size_t plain,
                         const Slicing& slicing);

// The id of branch i of a list in id order.
using IdAt = std::function<std::string_view(std::size_t)>;

// normalize_collapsed for a list of `count` branches, all in id order and
// of the plain shape, that holds no nodes: `ids` gives each one's id.
void normalize_collapsed(std::size_t count, const IdAt& ids, CollapsedList& collapsed,
                         const Slicing& slicing);

// Puts `nodes` in id_less order, equivalent ids in their relative order,
// where nodes[0, in_order) are known to be in order already: one pass over
// the rest when the list is in order, cut as `slicing` says (tree/passes.h),
// the result not depending on it. `plain` counts the nodes known to be in
// order and of the plain shape (display/plain_tree.h), from the first. An
// ascending run appended to a list in order (an add's branch, a move's
// block) is merged in, each of its branches placed by a search from where
// the one before went, linear in the list; `plain` then holds no more than
// those before the run's first place. Any other list (a shuffled file) is
// sorted by keys and its nodes moved into place, no second list held,
// `plain` then all of them or none. Every reader after it (the normalise, the document, the
// printout) then walks the nodes in sequence, where it would reach for each
// at random, which on a shuffled million-branch tree saves a tenth of the
// run's processor time.
void put_in_id_order(NodeList& nodes, std::size_t in_order, std::size_t& plain,
                     const Slicing& slicing);

// Asks early for the id of a branch some steps on, whose record has arrived
// by then, for the walks that read every id of nodes[i, end) in turn. An id
// too long to stand inline lies in the file (or the arena), a new small page
// every few dozen branches, and after a shuffled file's gather anywhere:
// asked for early, its page's translation is found while the ids before it
// are read (a shuffled million-branch run pinned to two cores, 0.935 of the
// processor time).
[[gnu::always_inline]] inline void prefetch_id_ahead(const NodeList& nodes, std::size_t i,
                                                     std::size_t end) {
  if (i + 16 < end && !nodes[i + 16].id.is_inline()) {
    __builtin_prefetch(nodes[i + 16].id.data());
  }
}

// The same for both texts of the branch, for walks that read every text.
[[gnu::always_inline]] inline void prefetch_text_ahead(const NodeList& nodes, std::size_t i) {
  prefetch_id_ahead(nodes, i, nodes.size());
  if (i + 16 < nodes.size()) {
    __builtin_prefetch(nodes[i + 16].nome.data());
  }
}

}  // namespace tilv
