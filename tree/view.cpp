#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ids/branch_id.h"
#include "tree/edits.h"
#include "tree/id_index.h"
#include "tree/passes.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// Adds every ancestor of `id` to `open`, climbing by text. The climb stops at
// the first ancestor already there: it was added by an earlier climb that
// went on to the top, so the rest is there too. That keeps a search that hits
// every branch of a deep tree linear. The views point into `id`.
void gather_ancestors(IdIndex& open, std::string_view id) {
  for (std::string_view a = parent_view(id); !a.empty(); a = parent_view(a)) {
    if (!add_id(open, a)) {
      return;
    }
  }
}

// Removes every entry found in `open` in one pass, the rest keeping order.
void remove_all(CollapsedList& collapsed, const IdIndex& open) {
  if (open.count == 0) {
    return;
  }
  std::erase_if(collapsed, [&](const std::string& entry) { return holds_id(open, entry); });
}

// The top-level ids that some node names as its parent, one set for each
// slice of the nodes: a set, so that collapsing every root costs one pass
// however many roots there are.
std::vector<IdIndex> top_level_parents(const NodeList& nodes, std::size_t slices) {
  std::vector<IdIndex> parents(slices, make_id_index(0));
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    for (std::size_t i = begin; i < end; ++i) {
      std::string_view parent = parent_view(nodes[i].id);
      if (parent.find('.') == std::string_view::npos) {
        add_id(parents[slice], parent);
      }
    }
  });
  return parents;
}

void collapse_every_root(const NodeList& nodes, CollapsedList& collapsed, std::size_t slices) {
  std::vector<IdIndex> parents = top_level_parents(nodes, slices);
  auto is_parent = [&parents](std::string_view id) {
    return std::any_of(parents.begin(), parents.end(),
                       [id](const IdIndex& set) { return holds_id(set, id); });
  };
  IdIndex present = make_id_index(collapsed.size());
  for (const std::string& entry : collapsed) {
    add_id(present, entry);
  }
  // Gathered first and appended after: `present` holds views into the list,
  // which appending may move.
  std::vector<std::string_view> added;
  for (const Node& node : nodes) {
    if (node.id.view().find('.') == std::string::npos && is_parent(node.id) &&
        add_id(present, node.id)) {
      added.push_back(node.id);
    }
  }
  collapsed.insert(collapsed.end(), added.begin(), added.end());
}

}  // namespace

bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error, const Slicing& slicing) {
  if (collapse_id.empty()) {
    collapse_every_root(nodes, collapsed, slice_count(slicing, nodes.size()));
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
                  std::string_view at_id, std::string& error, const Slicing& slicing) {
  if (!at_id.empty() && (!valid_id(at_id) || !has_id(nodes, at_id))) {
    return fail(error, "galho não encontrado para procurar: " + std::string(at_id));
  }
  // Each slice searches its texts and climbs from its hits into a set of its
  // own; an entry is opened when any set holds it. The union is the set of
  // every hit's ancestors however the nodes are cut, and a climb stops at
  // the first ancestor its own slice already opened.
  std::size_t slices = slice_count(slicing, nodes.size());
  std::vector<IdIndex> opened(slices, make_id_index(0));
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    IdIndex& open = opened[slice];
    // Siblings tend to stand together in the list, and a hit whose parent
    // was the last one climbed from has nothing new to open.
    std::string_view last_parent;
    bool climbed = false;
    for (std::size_t i = begin; i < end; ++i) {
      const Node& node = nodes[i];
      if (!at_id.empty() && !is_descendant_or_self(at_id, node.id)) {
        continue;
      }
      if (node.nome.view().find(search_text) == std::string::npos) {
        continue;
      }
      std::string_view parent = parent_view(node.id);
      if (!climbed || parent != last_parent) {
        gather_ancestors(open, node.id);
        last_parent = parent;
        climbed = true;
      }
    }
  });
  if (std::all_of(opened.begin(), opened.end(),
                  [](const IdIndex& open) { return open.count == 0; })) {
    return true;
  }
  std::erase_if(collapsed, [&](const std::string& entry) {
    return std::any_of(opened.begin(), opened.end(),
                       [&](const IdIndex& open) { return holds_id(open, entry); });
  });
  return true;
}

void reveal_ancestors(CollapsedList& collapsed, std::string_view id) {
  // The views in `open` point into a copy, since `id` may be an entry of
  // `collapsed` itself.
  std::string own(id);
  IdIndex open = make_id_index(0);
  gather_ancestors(open, own);
  remove_all(collapsed, open);
}

}  // namespace tilv
