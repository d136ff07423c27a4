#include "tree/edits.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fail.h"
#include "ids/branch_id.h"
#include "tree/passes.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

constexpr std::string_view kBeyondLimit = "numeração além do limite: ";

// Arenas for `slices` slices of a pass, each let rewrite what `arena` may.
std::vector<TextArena> slice_arenas(const TextArena& arena, std::size_t slices) {
  std::vector<TextArena> arenas(slices);
  for (TextArena& slice : arenas) {
    slice.allow_rewrites_as(arena);
  }
  return arenas;
}

// Calls `rewrite(i, slice_arena)` for every position of a list of `size`
// ids cut into `slices` slices. An arena belongs to one thread, so each
// slice writes into one of its own, which `arena` takes over after.
template <typename Rewrite>
void rewrite_in_slices(std::size_t size, std::size_t slices, TextArena& arena, Rewrite rewrite) {
  std::vector<TextArena> arenas = slice_arenas(arena, std::max<std::size_t>(slices, 1));
  for_each_range(size, slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    for (std::size_t i = begin; i < end; ++i) {
      rewrite(i, arenas[slice]);
    }
  });
  for (TextArena& used : arenas) {
    arena.take(used);
  }
}

// True when opening `at` would have to raise the id of some node past the
// largest part value.
bool any_shift_overflows(const NodeList& nodes, const Parts& at, const Slicing& slicing) {
  std::size_t slices = slice_count(slicing, nodes.size());
  std::vector<char> found(slices, 0);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    found[slice] = std::any_of(nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                               nodes.begin() + static_cast<std::ptrdiff_t>(end),
                               [&](const Node& node) { return shift_would_overflow(node.id, at); })
                       ? 1
                       : 0;
  });
  return std::find(found.begin(), found.end(), 1) != found.end();
}

bool in_subtree(std::string_view root, std::string_view id) {
  return is_descendant_or_self(root, id);
}

// In a list of the plain shape, which is in id order, the run among the
// first `end` branches from where `id` stands (or would) to the end of the
// subtree of `root` (every branch for the empty root).
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
};
Run run_of(const NodeList& nodes, std::size_t end, std::string_view id, std::string_view root) {
  auto last = nodes.begin() + static_cast<std::ptrdiff_t>(end);
  auto from = std::partition_point(nodes.begin(), last,
                                   [&](const Node& node) { return id_less(node.id, id); });
  auto to = std::partition_point(
      from, last, [&](const Node& node) { return root.empty() || in_subtree(root, node.id); });
  return {static_cast<std::size_t>(from - nodes.begin()),
          static_cast<std::size_t>(to - nodes.begin())};
}

// A rule at `reference` reaches one run of a list of the plain shape, its
// place and its later siblings, each with its subtree (run_of): each has the
// part at reference's level moved by `by`, and the rest of the list is not
// read.
void move_parts_of_run(NodeList& nodes, std::size_t end, std::string_view reference,
                       std::int32_t by, TextArena& arena, const Slicing& slicing) {
  std::string_view parent = parent_view(reference);
  std::size_t field = parent.empty() ? 0 : parent.size() + 1;
  Run run = run_of(nodes, end, reference, parent);
  rewrite_in_slices(run.end - run.begin, slice_count(slicing, run.end - run.begin), arena,
                    [&](std::size_t i, TextArena& slice_arena) {
                      move_part_at(nodes[run.begin + i].id, field, by, slice_arena);
                    });
}

// Opens the taken position `id` (`at` its parts): the rule of
// ids/branch_id.h applied to every node and collapsed entry, unless it would
// raise an id past the largest part value, which is asked first so that an
// add that cannot be numbered changes nothing. In a list of the plain shape
// its run's last id holds the largest part the rule raises. The collapsed
// list is small beside the nodes, so only the nodes are sliced.
bool open_position(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                   const Parts& at, const Slicing& slicing, bool plain) {
  Run run = plain ? run_of(nodes, nodes.size(), id, parent_view(id)) : Run{};
  if ((plain ? shift_would_overflow(nodes[run.end - 1].id, at)
             : any_shift_overflows(nodes, at, slicing)) ||
      std::any_of(collapsed.begin(), collapsed.end(),
                  [&](const std::string& entry) { return shift_would_overflow(entry, at); })) {
    return false;
  }
  if (plain) {
    move_parts_of_run(nodes, nodes.size(), id, 1, arena, slicing);
  } else {
    rewrite_in_slices(nodes.size(), slice_count(slicing, nodes.size()), arena,
                      [&](std::size_t i, TextArena& slice_arena) {
                        shift_id_for_insert(nodes[i].id, at, slice_arena);
                      });
  }
  for (std::string& entry : collapsed) {
    shift_id_for_insert(entry, at);
  }
  return true;
}

}  // namespace

bool add_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view text,
              std::string_view at_id, AddOutcome& outcome, const Slicing& slicing, bool plain) {
  std::string id = at_id.empty() ? next_root_id(nodes) : std::string(at_id);
  Parts parts = id_parts(id);
  if (parts.empty()) {
    // Without a position the only id that cannot be read is the one past the
    // highest root number possible.
    outcome.failure = at_id.empty() ? AddFailure::no_place : AddFailure::invalid_id;
    return fail(outcome.error,
                std::string(at_id.empty() ? kBeyondLimit : "numeração inválida: ") + id);
  }
  std::string parent = parent_id(id);
  if (!parent.empty() && !has_id(nodes, parent)) {
    outcome.failure = AddFailure::no_place;
    return fail(outcome.error, "galho pai não encontrado: " + parent);
  }
  if (has_id(nodes, id) && !open_position(nodes, collapsed, arena, id, parts, slicing, plain)) {
    outcome.failure = AddFailure::no_place;
    return fail(outcome.error, std::string(kBeyondLimit) + id);
  }
  outcome.change = {ListChange::Kind::ids, nodes.size()};
  nodes.push_back({arena.copy(id), arena.copy(text)});
  outcome.new_id = std::move(id);
  return true;
}

bool edit_node(NodeList& nodes, TextArena& arena, std::string_view at_id, std::string_view text,
               ListChange& change, std::string& error) {
  if (!valid_id(at_id)) {
    return fail(error, "numeração inválida para editar: " + std::string(at_id));
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == at_id; });
  if (it == nodes.end()) {
    return fail(error, "galho não encontrado: " + std::string(at_id));
  }
  change = {};
  if (it->nome.view() != text) {
    it->nome = arena.copy(text);
    change = {ListChange::Kind::one_text, static_cast<std::size_t>(it - nodes.begin())};
  }
  return true;
}

namespace {

// Takes the nodes that `pick(node)` chooses out of the list, the rest
// closing up in order, and calls `stay(node, slice_arena)` on each that
// stays and `leave(node, slice_arena)` on each taken out. Gives back the
// taken nodes of each slice in list order when `kKeepTaken`. Each slice is
// sorted out where it lies, on a thread of its own, and the slices' staying
// nodes are then moved together, one block move a slice, so the list is
// read once however much of it goes.
template <bool kKeepTaken, typename Pick, typename Stay, typename Leave>
std::vector<NodeList> sort_out(NodeList& nodes, TextArena& arena, const Slicing& slicing, Pick pick,
                               Stay stay, Leave leave) {
  std::size_t slices = slice_count(slicing, nodes.size());
  std::vector<std::size_t> kept(slices, 0);
  std::vector<NodeList> taken(kKeepTaken ? slices : 0);
  std::vector<TextArena> arenas = slice_arenas(arena, slices);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    std::size_t to = begin;
    for (std::size_t i = begin; i < end; ++i) {
      if (!pick(nodes[i])) {
        stay(nodes[i], arenas[slice]);
        nodes[to++] = nodes[i];
      } else if constexpr (kKeepTaken) {
        leave(nodes[i], arenas[slice]);
        taken[slice].push_back(nodes[i]);
      }
    }
    kept[slice] = to - begin;
  });
  auto at = nodes.begin();
  for (std::size_t slice = 0; slice < slices; ++slice) {
    auto begin =
        nodes.begin() + static_cast<std::ptrdiff_t>(slice_range(nodes.size(), slices, slice).begin);
    at = std::move(begin, begin + static_cast<std::ptrdiff_t>(kept[slice]), at);
  }
  for (TextArena& used : arenas) {
    arena.take(used);
  }
  nodes.erase(at, nodes.end());
  return taken;
}

// Removes the nodes that `drop(node)` picks and calls `keep(node,
// slice_arena)` on the rest; gives back how many went.
template <typename Drop, typename Keep>
std::size_t thin_out(NodeList& nodes, TextArena& arena, const Slicing& slicing, Drop drop,
                     Keep keep) {
  std::size_t before = nodes.size();
  sort_out<false>(nodes, arena, slicing, drop, keep, [](Node&, TextArena&) {});
  return before - nodes.size();
}

}  // namespace

bool delete_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                 ListChange& change, std::string& error, const Slicing& slicing, bool plain) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para deletar: " + std::string(id));
  }
  if (!has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  Parts removed = id_parts(id);
  if (plain) {
    Run subtree = run_of(nodes, nodes.size(), id, id);
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(subtree.begin),
                nodes.begin() + static_cast<std::ptrdiff_t>(subtree.end));
    move_parts_of_run(nodes, nodes.size(), id, -1, arena, slicing);
  } else {
    thin_out(
        nodes, arena, slicing, [&](const Node& node) { return in_subtree(id, node.id); },
        [&](Node& node, TextArena& slice_arena) {
          close_gap_id_after_remove(node.id, removed, slice_arena);
        });
  }
  std::erase_if(collapsed, [&](const std::string& entry) { return in_subtree(id, entry); });
  for (std::string& entry : collapsed) {
    close_gap_id_after_remove(entry, removed);
  }
  change = {ListChange::Kind::ids, nodes.size()};
  return true;
}

namespace {

// What the destination checks need to know about the numbering that remains
// once the source subtree is out and its gap closed. Found on scratch copies
// of the ids, so that a move refused here has changed nothing.
struct Destination {
  bool parent_found = false;
  bool taken = false;
  bool overflows = false;
};

// In a list of the plain shape: whether a branch that stays has the id
// `target` once the gap of `removed` is closed. The one it would be is
// `target` with the gap opened again, found by a search; a largest part,
// which opening leaves as it is, is no branch's once closed.
bool found_after_close(const NodeList& nodes, const Parts& removed, std::string_view target) {
  std::string before(target);
  shift_id_for_insert(before, removed);
  std::string closed = before;
  close_gap_id_after_remove(closed, removed);
  std::size_t at = run_of(nodes, nodes.size(), before, before).begin;
  return closed == target && at < nodes.size() && nodes[at].id == before;
}

// In a list of the plain shape: whether opening `to` once the gap of `from`
// is closed raises an id past the largest part value. The largest part it
// raises is that of the last branch that stays under the destination's
// parent, which stands before the close at the end of the subtree of that
// parent with the gap opened again, or just before the moved block.
bool last_child_overflows(const NodeList& nodes, std::string_view from, const Parts& from_parts,
                          std::string_view to, const Parts& to_parts) {
  std::string parent(parent_view(to));
  shift_id_for_insert(parent, from_parts);
  Run block = run_of(nodes, nodes.size(), from, from);
  std::size_t end = parent.empty() ? nodes.size() : run_of(nodes, nodes.size(), parent, parent).end;
  std::string last(nodes[(end == block.end ? block.begin : end) - 1].id);
  close_gap_id_after_remove(last, from_parts);
  return shift_would_overflow(last, to_parts);
}

// Each slice of the nodes is looked at on its own; the verdicts are joined
// after, so the answer does not depend on `slices`. The ids are compared
// with what the close would leave of them without writing that out. A list
// of the plain shape has the parent and the destination found by searches.
Destination look_at_destination(const NodeList& nodes, const CollapsedList& collapsed,
                                std::string_view from, const Parts& from_parts, std::string_view to,
                                const Parts& to_parts, std::size_t slices, bool plain) {
  std::string_view parent = parent_view(to);
  SoughtId sought_to = sought_id(to);
  SoughtId sought_parent = sought_id(parent);
  std::vector<Destination> per_slice(slices);
  for_each_range(plain ? 0 : nodes.size(), plain ? 1 : slices,
                 [&](std::size_t begin, std::size_t end, std::size_t slice) {
                   // Kept apart from `per_slice` until the end: neighbouring slices'
                   // verdicts share a cache line, which a store at every id would pass to
                   // and fro between the threads.
                   Destination found;
                   for (std::size_t i = begin; i < end; ++i) {
                     std::string_view id = nodes[i].id;
                     if (!in_subtree(from, id)) {
                       found.parent_found =
                           found.parent_found ||
                           (!parent.empty() && closes_to(id, from_parts, sought_parent));
                       found.taken = found.taken || closes_to(id, from_parts, sought_to);
                     }
                   }
                   per_slice[slice] = found;
                 });
  Destination found;
  found.parent_found = parent.empty() || (plain && found_after_close(nodes, from_parts, parent));
  found.taken = plain && found_after_close(nodes, from_parts, to);
  for (const Destination& slice : per_slice) {
    found.parent_found = found.parent_found || slice.parent_found;
    found.taken = found.taken || slice.taken;
  }
  // Only a taken destination opens a slot, and only then can it overflow.
  if (!found.taken) {
    return found;
  }
  for_each_range(plain ? 0 : nodes.size(), plain ? 1 : slices,
                 [&](std::size_t begin, std::size_t end, std::size_t slice) {
                   bool overflows = false;
                   for (std::size_t i = begin; i < end && !overflows; ++i) {
                     overflows = !in_subtree(from, nodes[i].id) &&
                                 close_then_shift_overflows(nodes[i].id, from_parts, to_parts);
                   }
                   per_slice[slice].overflows = overflows;
                 });
  found.overflows =
      (plain && last_child_overflows(nodes, from, from_parts, to, to_parts)) ||
      std::any_of(per_slice.begin(), per_slice.end(),
                  [](const Destination& slice) { return slice.overflows; }) ||
      std::any_of(collapsed.begin(), collapsed.end(), [&](const std::string& entry) {
        return !in_subtree(from, entry) && close_then_shift_overflows(entry, from_parts, to_parts);
      });
  return found;
}

// Moves the entries that lie in the subtree of `root` to the end, both
// sides keeping their order, and gives back where the moved ones start.
// Only the moved entries leave the list for a while, so a small subtree
// costs no copy of a large list.
std::size_t subtree_to_end(CollapsedList& items, std::string_view root) {
  CollapsedList moved;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (in_subtree(root, items[i])) {
      moved.push_back(std::move(items[i]));
    } else {
      if (kept != i) {
        items[kept] = std::move(items[i]);
      }
      ++kept;
    }
  }
  std::move(moved.begin(), moved.end(), items.begin() + static_cast<std::ptrdiff_t>(kept));
  return kept;
}

struct MovePlan {
  std::string_view from;
  std::string_view to;
  const Parts& from_parts;
  const Parts& to_parts;
  bool to_taken;
};

// Both rules for an id that stays in place.
void close_gap_and_open(std::string& id, const MovePlan& plan) {
  close_gap_id_after_remove(id, plan.from_parts);
  if (plan.to_taken) {
    shift_id_for_insert(id, plan.to_parts);
  }
}

// The rules in turn again: a step that read and wrote an id once for both
// saved a move of a million branches only 1% of its instructions.
void close_gap_and_open(Text& id, const MovePlan& plan, TextArena& arena) {
  close_gap_id_after_remove(id, plan.from_parts, arena);
  if (plan.to_taken) {
    shift_id_for_insert(id, plan.to_parts, arena);
  }
}

void rebase_moved(std::string& id, const MovePlan& plan) { rebase_id(id, plan.from, plan.to); }

void rebase_moved(Text& id, const MovePlan& plan, TextArena& arena) {
  rebase_id(id, plan.from, plan.to, arena);
}

// Closes the source gap and opens the destination slot in the collapsed
// entries before `moved_start`, and re-addresses the moved ones from there
// on. Each rule reads only the id it changes, so both can be applied id by
// id.
void renumber_entries_for_move(CollapsedList& collapsed, std::size_t moved_start,
                               const MovePlan& plan, const Slicing& slicing) {
  TextArena unused;  // an entry owns its bytes
  rewrite_in_slices(collapsed.size(), slice_count(slicing, collapsed.size()), unused,
                    [&](std::size_t i, TextArena&) {
                      if (i >= moved_start) {
                        rebase_moved(collapsed[i], plan);
                      } else {
                        close_gap_and_open(collapsed[i], plan);
                      }
                    });
}

// Moves the subtree of `plan.from` to the end of the node list, re-addressed,
// and renumbers the nodes that stay, in one pass over the list. Returns
// where the moved ones start.
std::size_t move_nodes(NodeList& nodes, const MovePlan& plan, TextArena& arena,
                       const Slicing& slicing) {
  std::vector<NodeList> moved = sort_out<true>(
      nodes, arena, slicing, [&](const Node& node) { return in_subtree(plan.from, node.id); },
      [&](Node& node, TextArena& slice_arena) { close_gap_and_open(node.id, plan, slice_arena); },
      [&](Node& node, TextArena& slice_arena) { rebase_moved(node.id, plan, slice_arena); });
  std::size_t staying = nodes.size();
  for (const NodeList& slice : moved) {
    nodes.insert(nodes.end(), slice.begin(), slice.end());
  }
  return staying;
}

// The same for a list of the plain shape, whose block and the runs the two
// rules reach are found by searches: the block goes to the end, the close
// renumbers the run after it, the open the run at the destination among the
// branches that stay, and nothing else is read. A block under an id written
// plainly then has one place among the branches that stay, where nothing
// else lies under that id: one more search finds it and the block goes
// there, so that nothing is left appended for the order to merge in branch
// by branch (0.955 of the instructions of a move of a tenth of a million
// branches).
std::size_t move_plain_nodes(NodeList& nodes, const MovePlan& plan, TextArena& arena,
                             const Slicing& slicing) {
  Run block = run_of(nodes, nodes.size(), plan.from, plan.from);
  std::rotate(nodes.begin() + static_cast<std::ptrdiff_t>(block.begin),
              nodes.begin() + static_cast<std::ptrdiff_t>(block.end), nodes.end());
  std::size_t staying = nodes.size() - (block.end - block.begin);
  move_parts_of_run(nodes, staying, plan.from, -1, arena, slicing);
  if (plan.to_taken) {
    move_parts_of_run(nodes, staying, plan.to, 1, arena, slicing);
  }
  rewrite_in_slices(nodes.size() - staying, slice_count(slicing, nodes.size() - staying), arena,
                    [&](std::size_t i, TextArena& slice_arena) {
                      rebase_moved(nodes[staying + i].id, plan, slice_arena);
                    });
  if (join_parts(plan.to_parts) != plan.to) {
    return staying;
  }
  auto place =
      std::partition_point(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(staying),
                           [&](const Node& node) { return id_less(node.id, plan.to); });
  std::rotate(place, nodes.begin() + static_cast<std::ptrdiff_t>(staying), nodes.end());
  return nodes.size();
}

}  // namespace

bool move_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view from,
               std::string_view to, ListChange& change, std::string& error, const Slicing& slicing,
               bool plain) {
  Parts from_parts = id_parts(from);
  Parts to_parts = id_parts(to);
  if (from_parts.empty() || to_parts.empty()) {
    return fail(error, "numeração inválida para mover");
  }
  if (!has_id(nodes, from)) {
    return fail(error, "galho de origem não encontrado: " + std::string(from));
  }
  change = {};
  if (to == from) {
    return true;
  }
  if (in_subtree(from, to)) {
    return fail(error, "destino dentro do próprio galho");
  }
  Destination destination = look_at_destination(nodes, collapsed, from, from_parts, to, to_parts,
                                                slice_count(slicing, nodes.size()), plain);
  if (!destination.parent_found) {
    return fail(error, "galho pai não encontrado: " + parent_id(to));
  }
  if (destination.taken && destination.overflows) {
    return fail(error, std::string(kBeyondLimit) + std::string(to));
  }
  // Every check has passed: from here on nothing can fail.
  MovePlan plan{from, to, from_parts, to_parts, destination.taken};
  change = {ListChange::Kind::ids, plain ? move_plain_nodes(nodes, plan, arena, slicing)
                                         : move_nodes(nodes, plan, arena, slicing)};
  renumber_entries_for_move(collapsed, subtree_to_end(collapsed, from), plan, slicing);
  return true;
}

bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id, ListChange& change,
                std::string& error, const Slicing& slicing, bool plain) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para podar: " + std::string(id));
  }
  // In a list of the plain shape the branch and its subtree are one run,
  // found by two searches and taken out at once, where a pass over every id
  // tested each: a prune of the first of a million branches, 0.93 of the
  // run's instructions.
  Run subtree = plain ? run_of(nodes, nodes.size(), id, id) : Run{};
  if (plain ? subtree.begin == subtree.end || nodes[subtree.begin].id != id : !has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  std::size_t before = nodes.size();
  TextArena unused;  // nothing is renumbered, so no text is written into it
  if (plain) {
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(subtree.begin + 1),
                nodes.begin() + static_cast<std::ptrdiff_t>(subtree.end));
  } else {
    thin_out(
        nodes, unused, slicing,
        [&](const Node& node) { return node.id != id && in_subtree(id, node.id); },
        [](Node&, TextArena&) {});
    subtree.begin = static_cast<std::size_t>(
        std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.id == id; }) -
        nodes.begin());
  }
  change = nodes.size() < before
               ? ListChange{ListChange::Kind::under_removed, subtree.begin, before - nodes.size()}
               : ListChange{};
  std::erase_if(collapsed, [&](const std::string& entry) { return in_subtree(id, entry); });
  return true;
}

namespace {

// The two halves of "[current][new]", split at the first "][" after the
// opening bracket. False when `spec` is not of that form.
bool split_replace_spec(std::string_view spec, std::string_view& current,
                        std::string_view& replacement) {
  if (spec.size() < 4 || spec.front() != '[' || spec.back() != ']') {
    return false;
  }
  std::size_t middle = spec.find("][", 1);
  if (middle == std::string_view::npos) {
    return false;
  }
  // The closing "]" is the last byte and the "[" of "][" comes before it, so
  // the new text never starts past it.
  current = spec.substr(1, middle - 1);
  std::size_t start = middle + 2;
  replacement = spec.substr(start, spec.size() - 1 - start);
  return true;
}

}  // namespace

bool replace_node_text(NodeList& nodes, TextArena& arena, std::string_view at,
                       std::string_view spec, ListChange& change, std::string& error) {
  if (!valid_id(at)) {
    return fail(error, "numeração inválida para replace: " + std::string(at));
  }
  std::string_view current;
  std::string_view replacement;
  if (!split_replace_spec(spec, current, replacement)) {
    return fail(error, "formato inválido para --replace. use '[texto atual][texto novo]'");
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == at; });
  if (it == nodes.end()) {
    return fail(error, "galho não encontrado: " + std::string(at));
  }
  std::size_t found = it->nome.view().find(current);
  if (found == std::string::npos) {
    return fail(error, "texto não encontrado no galho: " + std::string(current));
  }
  change = {};
  if (current != replacement) {
    std::string replaced(it->nome.view());
    replaced.replace(found, current.size(), replacement);
    it->nome = arena.copy(replaced);
    change = {ListChange::Kind::one_text, static_cast<std::size_t>(it - nodes.begin())};
  }
  return true;
}

}  // namespace tilv
