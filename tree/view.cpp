#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/fail.h"
#include "ids/branch_id.h"
#include "tree/edits.h"
#include "tree/id_index.h"
#include "tree/passes.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// How many "." `id` holds, counted up to two.
std::size_t dots_up_to_two(std::string_view id) {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < id.size() && dots < 2; ++i) {
    dots += id[i] == '.' ? 1 : 0;
  }
  return dots;
}

// What one slice of the nodes tells about the top level.
struct TopLevel {
  IdIndex parents = make_id_index(0);  // the top-level ids some node names as its parent
  std::vector<std::size_t> roots;      // where the ids without a "." stand
};

// The top level seen by each slice of the nodes: a set of parents, so that
// collapsing every root costs one pass however many roots there are, and
// the roots in list order, so that only they are visited again.
std::vector<TopLevel> top_level(const NodeList& nodes, std::size_t slices) {
  std::vector<TopLevel> seen(slices);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t slice) {
    TopLevel& top = seen[slice];
    for (std::size_t i = begin; i < end; ++i) {
      // A parent without a "." is that of an id holding at most one.
      std::string_view id = nodes[i].id;
      std::size_t dots = dots_up_to_two(id);
      if (dots < 2) {
        add_id(top.parents, parent_view(id));
      }
      if (dots == 0) {
        top.roots.push_back(i);
      }
    }
  });
  return seen;
}

// The roots with children, in list order. In a list of the plain shape,
// which is in id order, each root stands where the subtree of the one before
// ends and has children when the branch after it is one: a search from root
// to root, where a pass tested every id (a collapse of every root of a
// million branches, 0.93 of the run's instructions).
std::vector<std::string_view> roots_with_children(const NodeList& nodes, std::size_t slices,
                                                  bool plain) {
  std::vector<std::string_view> roots;
  for (std::size_t at = 0, end = 0; plain && at < nodes.size(); at = end) {
    std::string_view root = nodes[at].id;
    end = static_cast<std::size_t>(
        std::partition_point(
            nodes.begin() + static_cast<std::ptrdiff_t>(at) + 1, nodes.end(),
            [root](const Node& node) { return is_descendant_or_self(root, node.id); }) -
        nodes.begin());
    if (end > at + 1) {
      roots.push_back(root);
    }
  }
  std::vector<TopLevel> seen = plain ? std::vector<TopLevel>() : top_level(nodes, slices);
  for (const TopLevel& top : seen) {
    for (std::size_t root : top.roots) {
      const Text& id = nodes[root].id;
      if (std::any_of(seen.begin(), seen.end(),
                      [&id](const TopLevel& other) { return holds_id(other.parents, id); })) {
        roots.push_back(id);
      }
    }
  }
  return roots;
}

void collapse_every_root(const NodeList& nodes, CollapsedList& collapsed, std::size_t slices,
                         bool plain) {
  std::vector<std::string_view> roots = roots_with_children(nodes, slices, plain);
  IdIndex present = make_id_index(collapsed.size());
  for (const std::string& entry : collapsed) {
    add_id(present, entry);
  }
  // Gathered first and appended after: `present` holds views into the list,
  // which appending may move.
  std::vector<std::string_view> added;
  for (std::string_view root : roots) {
    if (add_id(present, root)) {
      added.push_back(root);
    }
  }
  collapsed.insert(collapsed.end(), added.begin(), added.end());
}

}  // namespace

bool apply_collapse(const NodeList& nodes, CollapsedList& collapsed, std::string_view collapse_id,
                    std::string& error, const Slicing& slicing, bool plain) {
  if (collapse_id.empty()) {
    collapse_every_root(nodes, collapsed, slice_count(slicing, nodes.size()), plain);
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
  // Each slice climbs as the map's step 6 says: in a list in id order
  // nearly every climb is a step or two, and nothing is held but an index of
  // the entries, where a set of the ancestors climbed would grow with the
  // tree (at ten million branches a search held a sixth more than a view);
  // the set past a budget of steps keeps a list out of order linear. Hits
  // are found by string_view::find: eight starts tested a word at a time by
  // hand took 0.994 of its instructions for a search of one letter (10^5
  // branches) and the same time at 10^6, paired on 15 cores and two.
  if (collapsed.empty()) {
    return true;
  }
  IdIndex entries = make_id_index(collapsed.size());
  std::vector<std::uint32_t> first(collapsed.size());  // of the equal entries
  for (std::size_t e = 0; e < collapsed.size(); ++e) {
    first[e] = insert_id(entries, collapsed[e], static_cast<std::uint32_t>(e));
  }
  std::vector<std::atomic<bool>> opened(collapsed.size());
  std::size_t slices = slice_count(slicing, nodes.size());
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    std::string_view passed;  // where the climb before started: it and its ancestors are passed
    std::size_t budget = 4 * (end - begin) + 64;
    IdIndex climbed = make_id_index(0);
    for (std::size_t i = begin; i < end; ++i) {
      const Node& node = nodes[i];
      if ((!at_id.empty() && !is_descendant_or_self(at_id, node.id)) ||
          node.nome.view().find(search_text) == std::string_view::npos) {
        continue;
      }
      std::string_view parent = parent_view(node.id);
      for (std::string_view a = parent; !a.empty(); a = parent_view(a)) {
        if ((!passed.empty() && is_descendant_or_self(a, passed)) ||
            (budget == 0 && !add_id(climbed, a))) {
          break;
        }
        if (const std::uint32_t* entry = find_id(entries, a)) {
          opened[*entry].store(true, std::memory_order_relaxed);
        }
        budget -= budget == 0 ? 0 : 1;
      }
      passed = parent;
    }
  });
  std::erase_if(collapsed, [&](const std::string& entry) {
    return opened[first[static_cast<std::size_t>(&entry - collapsed.data())]].load(
        std::memory_order_relaxed);
  });
  return true;
}

void reveal_ancestors(CollapsedList& collapsed, std::string_view id) {
  // A copy, since `id` may be an entry of `collapsed` itself. An ancestor's
  // text is the id's up to one of its dots.
  std::string own(id);
  std::erase_if(collapsed, [&own](const std::string& entry) {
    return !entry.empty() && entry.size() < own.size() && is_descendant_or_self(entry, own);
  });
}

}  // namespace tilv
