#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ids/branch_id.h"
#include "tree/edits.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// A set of ids for the passes that look up every branch of a large tree: open
// addressing over views with their hashes kept, so that a lookup mostly
// touches one slot. The views must outlive the set.
struct IdSet {
  struct Slot {
    std::uint64_t hash = 0;  // 0 marks an empty slot
    std::string_view id;
  };
  std::vector<Slot> slots = std::vector<Slot>(64);
  std::size_t count = 0;
};

std::uint64_t hash_id(std::string_view id) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : id) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  // The low bits, which pick the slot, must depend on every byte.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;
}

// The slot holding `id`, or the empty slot where it would go.
std::size_t slot_of(const IdSet& set, std::string_view id, std::uint64_t hash) {
  std::size_t mask = set.slots.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (set.slots[i].hash != 0 && (set.slots[i].hash != hash || set.slots[i].id != id)) {
    i = (i + 1) & mask;
  }
  return i;
}

bool contains(const IdSet& set, std::string_view id) {
  return set.count != 0 && set.slots[slot_of(set, id, hash_id(id))].hash != 0;
}

void grow(IdSet& set) {
  std::vector<IdSet::Slot> old(set.slots.size() * 2);
  old.swap(set.slots);
  for (const IdSet::Slot& slot : old) {
    if (slot.hash != 0) {
      set.slots[slot_of(set, slot.id, slot.hash)] = slot;
    }
  }
}

// Adds `id`; false when it was already there.
bool insert(IdSet& set, std::string_view id) {
  std::uint64_t hash = hash_id(id);
  std::size_t i = slot_of(set, id, hash);
  if (set.slots[i].hash != 0) {
    return false;
  }
  set.slots[i] = {hash, id};
  if (++set.count * 2 > set.slots.size()) {
    grow(set);
  }
  return true;
}

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// Adds every ancestor of `id` to `open`, climbing by text. The climb stops at
// the first ancestor already there: it was added by an earlier climb that
// went on to the top, so the rest is there too. That keeps a search that hits
// every branch of a deep tree linear. The views point into `id`.
void gather_ancestors(IdSet& open, std::string_view id) {
  for (std::string_view a = parent_view(id); !a.empty(); a = parent_view(a)) {
    if (!insert(open, a)) {
      return;
    }
  }
}

// Removes every entry found in `open` in one pass, the rest keeping order.
void remove_all(CollapsedList& collapsed, const IdSet& open) {
  if (open.count == 0) {
    return;
  }
  std::erase_if(collapsed, [&](const std::string& entry) { return contains(open, entry); });
}

// The top-level ids that some node names as its parent. A set, so that
// collapsing every root costs one pass however many roots there are.
IdSet top_level_parents(const NodeList& nodes) {
  IdSet parents;
  for (const Node& node : nodes) {
    std::string_view parent = parent_view(node.id);
    if (parent.find('.') == std::string_view::npos) {
      insert(parents, parent);
    }
  }
  return parents;
}

void collapse_every_root(const NodeList& nodes, CollapsedList& collapsed) {
  IdSet parents = top_level_parents(nodes);
  IdSet present;
  for (const std::string& entry : collapsed) {
    insert(present, entry);
  }
  // Gathered first and appended after: `present` holds views into the list,
  // which appending may move.
  std::vector<std::string_view> added;
  for (const Node& node : nodes) {
    if (node.id.find('.') == std::string::npos && contains(parents, node.id) &&
        insert(present, node.id)) {
      added.push_back(node.id);
    }
  }
  collapsed.insert(collapsed.end(), added.begin(), added.end());
}

}  // namespace

bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error) {
  if (collapse_id.empty()) {
    collapse_every_root(nodes, collapsed);
    return true;
  }
  if (!valid_id(collapse_id) || !has_id(nodes, collapse_id)) {
    return fail(error, "galho não encontrado para recolher: " + std::string(collapse_id));
  }
  if (has_children(nodes, collapse_id)) {
    add_unique_id(collapsed, collapse_id);
  }
  return true;
}

bool apply_expand(CollapsedList& collapsed, std::string_view expand_id, std::string& error) {
  if (expand_id.empty()) {
    collapsed.clear();
    return true;
  }
  if (!valid_id(expand_id)) {
    return fail(error, "numeração inválida para expandir: " + std::string(expand_id));
  }
  remove_id(collapsed, expand_id);
  return true;
}

bool apply_search(const NodeList& nodes, CollapsedList& collapsed, std::string_view search_text,
                  std::string_view at_id, std::string& error) {
  if (!at_id.empty() && (!valid_id(at_id) || !has_id(nodes, at_id))) {
    return fail(error, "galho não encontrado para procurar: " + std::string(at_id));
  }
  IdSet open;
  // Siblings tend to stand together in the list, and a hit whose parent was
  // the last one climbed from has nothing new to open.
  std::string_view last_parent;
  bool climbed = false;
  for (const Node& node : nodes) {
    if (!at_id.empty() && !is_descendant_or_self(at_id, node.id)) {
      continue;
    }
    if (node.nome.find(search_text) == std::string::npos) {
      continue;
    }
    std::string_view parent = parent_view(node.id);
    if (!climbed || parent != last_parent) {
      gather_ancestors(open, node.id);
      last_parent = parent;
      climbed = true;
    }
  }
  remove_all(collapsed, open);
  return true;
}

void reveal_ancestors(CollapsedList& collapsed, std::string_view id) {
  // The views in `open` point into a copy, since `id` may be an entry of
  // `collapsed` itself.
  std::string own(id);
  IdSet open;
  gather_ancestors(open, own);
  remove_all(collapsed, open);
}

}  // namespace tilv
