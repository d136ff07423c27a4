#include "tree/edits.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "ids/branch_id.h"
#include "tree/passes.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

constexpr std::string_view kBeyondLimit = "numeração além do limite: ";

}  // namespace

namespace {

// Calls `rewrite(i, slice_arena)` for every position of a list of `size`
// ids cut into `slices` slices. An arena belongs to one thread, so each
// slice writes into one of its own, which `arena` takes over after.
template <typename Rewrite>
void rewrite_in_slices(std::size_t size, std::size_t slices, TextArena& arena, Rewrite rewrite) {
  std::vector<TextArena> arenas(std::max<std::size_t>(slices, 1));
  for_each_range(size, slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    for (std::size_t i = begin; i < end; ++i) {
      rewrite(i, arenas[slice]);
    }
  });
  for (TextArena& used : arenas) {
    arena.take(used);
  }
}

}  // namespace

void shift_ids_for_insert(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                          const Parts& at, const Slicing& slicing) {
  rewrite_in_slices(nodes.size(), slice_count(slicing, nodes.size()), arena,
                    [&](std::size_t i, TextArena& slice_arena) {
                      shift_id_for_insert(nodes[i].id, at, slice_arena);
                    });
  for (std::string& entry : collapsed) {
    shift_id_for_insert(entry, at);
  }
}

void close_gap_ids_after_remove(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                                const Parts& removed, const Slicing& slicing) {
  rewrite_in_slices(nodes.size(), slice_count(slicing, nodes.size()), arena,
                    [&](std::size_t i, TextArena& slice_arena) {
                      close_gap_id_after_remove(nodes[i].id, removed, slice_arena);
                    });
  for (std::string& entry : collapsed) {
    close_gap_id_after_remove(entry, removed);
  }
}

bool any_shift_overflows(const NodeList& nodes, const CollapsedList& collapsed, const Parts& at,
                         const Slicing& slicing) {
  std::size_t slices = slice_count(slicing, nodes.size());
  std::vector<char> found(slices, 0);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    found[slice] = std::any_of(nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                               nodes.begin() + static_cast<std::ptrdiff_t>(end),
                               [&](const Node& node) { return shift_would_overflow(node.id, at); })
                       ? 1
                       : 0;
  });
  return std::find(found.begin(), found.end(), 1) != found.end() ||
         std::any_of(collapsed.begin(), collapsed.end(),
                     [&](const std::string& entry) { return shift_would_overflow(entry, at); });
}

namespace {

// The collapsed list is small beside the nodes, so only the nodes are
// sliced.
void shift_all(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, const Parts& at) {
  shift_ids_for_insert(nodes, collapsed, arena, at, pass_slicing());
}

void close_gap_all(NodeList& nodes, CollapsedList& collapsed, TextArena& arena,
                   const Parts& removed) {
  close_gap_ids_after_remove(nodes, collapsed, arena, removed, pass_slicing());
}

// True when opening `at` would have to raise some id, of a branch or of a
// collapsed entry, past the largest part value. Asked before any shift so
// that an edit that cannot be numbered changes nothing.
bool shift_overflows(const NodeList& nodes, const CollapsedList& collapsed, const Parts& at) {
  return any_shift_overflows(nodes, collapsed, at, pass_slicing());
}

bool in_subtree(std::string_view root, std::string_view id) {
  return is_descendant_or_self(root, id);
}

}  // namespace

bool add_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view text,
              std::string_view at_id, std::string& new_id, int& status, std::string& error) {
  std::string id = at_id.empty() ? next_root_id(nodes) : std::string(at_id);
  Parts parts = id_parts(id);
  if (parts.empty()) {
    // Without a position the only id that cannot be read is the one past the
    // highest root number possible.
    status = at_id.empty() ? 1 : 2;
    return fail(error, std::string(at_id.empty() ? kBeyondLimit : "numeração inválida: ") + id);
  }
  std::string parent = parent_id(id);
  if (!parent.empty() && !has_id(nodes, parent)) {
    status = 1;
    return fail(error, "galho pai não encontrado: " + parent);
  }
  if (has_id(nodes, id)) {
    if (shift_overflows(nodes, collapsed, parts)) {
      status = 1;
      return fail(error, std::string(kBeyondLimit) + id);
    }
    shift_all(nodes, collapsed, arena, parts);
  }
  nodes.push_back({arena.copy(id), arena.copy(text)});
  new_id = std::move(id);
  return true;
}

bool edit_node(NodeList& nodes, TextArena& arena, std::string_view at_id, std::string_view text,
               bool& changed, std::string& error) {
  if (!valid_id(at_id)) {
    return fail(error, "numeração inválida para editar: " + std::string(at_id));
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == at_id; });
  if (it == nodes.end()) {
    return fail(error, "galho não encontrado: " + std::string(at_id));
  }
  changed = it->nome.view() != text;
  if (changed) {
    it->nome = arena.copy(text);
  }
  return true;
}

bool delete_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view id,
                 std::string& error) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para deletar: " + std::string(id));
  }
  if (!has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  std::erase_if(nodes, [&](const Node& node) { return in_subtree(id, node.id); });
  std::erase_if(collapsed, [&](const std::string& entry) { return in_subtree(id, entry); });
  close_gap_all(nodes, collapsed, arena, id_parts(id));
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

// Each slice of the nodes is looked at on its own, with its own scratch id;
// the verdicts are joined after, so the answer does not depend on `slices`.
Destination look_at_destination(const NodeList& nodes, const CollapsedList& collapsed,
                                std::string_view from, const Parts& from_parts, std::string_view to,
                                const Parts& to_parts, std::size_t slices) {
  std::string parent = parent_id(to);
  auto close = [&from_parts](std::string& closed, std::string_view id) -> const std::string& {
    closed = id;
    close_gap_id_after_remove(closed, from_parts);
    return closed;
  };
  std::vector<Destination> per_slice(slices);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    Destination& found = per_slice[slice];
    std::string closed;
    for (std::size_t i = begin; i < end; ++i) {
      if (!in_subtree(from, nodes[i].id)) {
        const std::string& id = close(closed, nodes[i].id);
        found.parent_found = found.parent_found || id == parent;
        found.taken = found.taken || id == to;
      }
    }
  });
  Destination found;
  found.parent_found = parent.empty();
  for (const Destination& slice : per_slice) {
    found.parent_found = found.parent_found || slice.parent_found;
    found.taken = found.taken || slice.taken;
  }
  // Only a taken destination opens a slot, and only then can it overflow.
  if (!found.taken) {
    return found;
  }
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    bool overflows = false;
    std::string closed;
    for (std::size_t i = begin; i < end && !overflows; ++i) {
      overflows = !in_subtree(from, nodes[i].id) &&
                  shift_would_overflow(close(closed, nodes[i].id), to_parts);
    }
    per_slice[slice].overflows = overflows;
  });
  std::string closed;
  found.overflows =
      std::any_of(per_slice.begin(), per_slice.end(),
                  [](const Destination& slice) { return slice.overflows; }) ||
      std::any_of(collapsed.begin(), collapsed.end(), [&](const std::string& entry) {
        return !in_subtree(from, entry) && shift_would_overflow(close(closed, entry), to_parts);
      });
  return found;
}

// Moves the elements of `items` that lie in the subtree of `root` to the end,
// both sides keeping their order, and gives back where the moved ones start.
// Only the moved elements leave the vector for a while, so a small subtree
// costs no copy of a large tree.
template <typename T, typename IdOf>
std::size_t subtree_to_end(std::vector<T>& items, std::string_view root, IdOf id_of) {
  std::vector<T> moved;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (in_subtree(root, id_of(items[i]))) {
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

// Both rules for an id that stays in place. A node's id goes through a
// scratch string when both apply, so that it is written into the arena once.
void close_gap_and_open(std::string& id, const MovePlan& plan) {
  close_gap_id_after_remove(id, plan.from_parts);
  if (plan.to_taken) {
    shift_id_for_insert(id, plan.to_parts);
  }
}

void close_gap_and_open(Text& id, const MovePlan& plan, TextArena& arena) {
  if (!plan.to_taken) {
    close_gap_id_after_remove(id, plan.from_parts, arena);
    return;
  }
  std::string scratch(id.view());
  close_gap_and_open(scratch, plan);
  if (scratch != id.view()) {
    id = arena.copy(scratch);
  }
}

void rebase_moved(std::string& id, const MovePlan& plan) { rebase_id(id, plan.from, plan.to); }

void rebase_moved(Text& id, const MovePlan& plan, TextArena& arena) {
  rebase_id(id, plan.from, plan.to, arena);
}

// Closes the source gap and opens the destination slot in the ids before
// `moved_start`, and re-addresses the moved ones from there on. Each rule
// reads only the id it changes, so both can be applied id by id.
template <typename T, typename IdOf>
void renumber_for_move(std::vector<T>& items, std::size_t moved_start, const MovePlan& plan,
                       TextArena& arena, IdOf id_of, const Slicing& slicing) {
  rewrite_in_slices(items.size(), slice_count(slicing, items.size()), arena,
                    [&](std::size_t i, TextArena& slice_arena) {
                      auto& id = id_of(items[i]);
                      // Only a node's id is written into the arena; a
                      // collapsed entry owns its bytes.
                      if constexpr (std::is_same_v<std::decay_t<decltype(id)>, Text>) {
                        if (i >= moved_start) {
                          rebase_moved(id, plan, slice_arena);
                        } else {
                          close_gap_and_open(id, plan, slice_arena);
                        }
                      } else if (i >= moved_start) {
                        rebase_moved(id, plan);
                      } else {
                        close_gap_and_open(id, plan);
                      }
                    });
}

}  // namespace

bool move_node(NodeList& nodes, CollapsedList& collapsed, TextArena& arena, std::string_view from,
               std::string_view to, std::string& error, const Slicing& slicing) {
  Parts from_parts = id_parts(from);
  Parts to_parts = id_parts(to);
  if (from_parts.empty() || to_parts.empty()) {
    return fail(error, "numeração inválida para mover");
  }
  if (!has_id(nodes, from)) {
    return fail(error, "galho de origem não encontrado: " + std::string(from));
  }
  if (to == from) {
    return true;
  }
  if (in_subtree(from, to)) {
    return fail(error, "destino dentro do próprio galho");
  }
  Destination destination = look_at_destination(nodes, collapsed, from, from_parts, to, to_parts,
                                                slice_count(slicing, nodes.size()));
  if (!destination.parent_found) {
    return fail(error, "galho pai não encontrado: " + parent_id(to));
  }
  if (destination.taken && destination.overflows) {
    return fail(error, std::string(kBeyondLimit) + std::string(to));
  }
  // Every check has passed: from here on nothing can fail.
  auto node_id = [](Node& node) -> Text& { return node.id; };
  auto entry_id = [](std::string& entry) -> std::string& { return entry; };
  MovePlan plan{from, to, from_parts, to_parts, destination.taken};
  renumber_for_move(nodes, subtree_to_end(nodes, from, node_id), plan, arena, node_id, slicing);
  renumber_for_move(collapsed, subtree_to_end(collapsed, from, entry_id), plan, arena, entry_id,
                    slicing);
  return true;
}

bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id, bool& changed,
                std::string& error) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para podar: " + std::string(id));
  }
  if (!has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  changed = std::erase_if(nodes, [&](const Node& node) {
              return node.id != id && in_subtree(id, node.id);
            }) > 0;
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
                       std::string_view spec, bool& changed, std::string& error) {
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
  changed = current != replacement;
  if (changed) {
    std::string replaced(it->nome.view());
    replaced.replace(found, current.size(), replacement);
    it->nome = arena.copy(replaced);
  }
  return true;
}

}  // namespace tilv
