#pragma once

// The tree in memory: the node list and the collapsed list (ids/node.h), and
// the queries that every edit, the writer and the renderer share. Ids are
// compared here as text, same length and same bytes: "01" and "1" differ.
// Nothing here fails, and nothing here but put_in_id_order changes the node
// list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/prefetch.h"
#include "ids/branch_id.h"
#include "ids/node.h"
#include "tree/passes.h"

namespace tilv {

// The positions of a node list in id order, 32 bits each (four billion
// branches would not fit in memory as nodes anyway). A list known to be in
// order already is its own order and holds no positions: a million-branch
// tree's would take 4 MiB at its run's fullest moment.
struct IdOrder {
  std::size_t count = 0;
  std::vector<std::uint32_t> positions;  // empty: position i is i

  std::size_t operator[](std::size_t i) const { return positions.empty() ? i : positions[i]; }
  std::size_t size() const { return count; }
  bool operator==(const IdOrder&) const = default;
};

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

// The positions of `nodes` in id_less order, equivalent ids in their relative
// order, where nodes[0, in_order) are known to be in order already. One
// pass over the rest when the list is in order; otherwise every id is read
// once into a sort key instead of once per comparison. The order check and
// the sort are cut as `slicing` says (tree/passes.h); the result does not
// depend on it.
IdOrder sorted_order(const NodeList& nodes, std::size_t in_order, const Slicing& slicing);

// sorted_order, but a list not in order is itself put in id order,
// equivalent ids in their relative order, and its order is then the list's
// own. `plain` counts the nodes known to be in order and of the plain shape
// (display/plain_tree.h), from the first. An ascending run appended to a
// list in order (an add's branch, a move's block) is merged in, each of its
// branches placed by a search from where the one before went, linear in
// the list; `plain` then holds no more than those before the run's first
// place. Any other list (a shuffled
// file) is sorted by keys and its nodes moved into that order in place,
// `plain` then all of them or none: the document and the printout then read
// the nodes in sequence, where they would reach for each at random, which
// on a shuffled million-branch tree saves a tenth of the run's processor
// time, and no second list is held.
IdOrder put_in_id_order(NodeList& nodes, std::size_t in_order, std::size_t& plain,
                        const Slicing& slicing);

// The positions 0 to `count` - 1 in turn: the id order of a list known to be
// in order already, which holds no positions.
IdOrder listed_order(std::size_t count);

// Also asks early for the text of a branch nearer on, whose record has
// arrived by then: for walks in `order` that read every text.
[[gnu::always_inline]] inline void prefetch_texts_in_order(const NodeList& nodes,
                                                           const IdOrder& order, std::size_t i) {
  prefetch_in_order(nodes, order, i);
  std::size_t nearer = i + 16;
  if (nearer < order.size()) {
    __builtin_prefetch(nodes[order[nearer]].nome.data());
  }
}

}  // namespace tilv
