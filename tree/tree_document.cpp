#include "tree/tree_document.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tilv {

bool has_id(const NodeList& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) { return node.id == id; });
}

bool has_children(const NodeList& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const Node& node) { return parent_view(node.id) == id; });
}

void add_unique_id(CollapsedList& collapsed, std::string_view id) {
  if (std::find(collapsed.begin(), collapsed.end(), id) == collapsed.end()) {
    collapsed.emplace_back(id);
  }
}

void remove_id(CollapsedList& collapsed, std::string_view id) {
  std::erase_if(collapsed, [&](const std::string& entry) { return entry == id; });
}

void normalize_collapsed(const NodeList& nodes, CollapsedList& collapsed) {
  // Index the entries, not the nodes: the collapsed list is small beside a
  // large tree, and one pass over the nodes then answers both questions for
  // every entry.
  struct Found {
    bool exists = false;
    bool has_children = false;
  };
  std::unordered_map<std::string_view, Found> found;
  found.reserve(collapsed.size());
  for (const std::string& entry : collapsed) {
    if (valid_id(entry)) {
      found.try_emplace(entry);
    }
  }
  if (!found.empty()) {
    for (const Node& node : nodes) {
      if (auto it = found.find(node.id); it != found.end()) {
        it->second.exists = true;
      }
      if (auto it = found.find(parent_view(node.id)); it != found.end()) {
        it->second.has_children = true;
      }
    }
  }
  // Decide every entry before moving any: the index holds views into them.
  std::vector<char> keep(collapsed.size(), 0);
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    auto it = found.find(collapsed[i]);
    keep[i] = it != found.end() && it->second.exists && it->second.has_children;
  }
  found.clear();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    if (keep[i]) {
      if (kept != i) {
        collapsed[kept] = std::move(collapsed[i]);
      }
      ++kept;
    }
  }
  collapsed.resize(kept);
  std::stable_sort(collapsed.begin(), collapsed.end(),
                   [](const std::string& a, const std::string& b) { return id_less(a, b); });
  collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
}

bool nodes_sorted(const NodeList& nodes) {
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (id_less(nodes[i].id, nodes[i - 1].id)) {
      return false;
    }
  }
  return true;
}

void sort_nodes(NodeList& nodes) {
  if (nodes_sorted(nodes)) {
    return;
  }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
}

}  // namespace tilv
