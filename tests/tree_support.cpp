/*
 * Gives whole-tree calls over the tool's separate steps, plus a second printer of a branch's
 * children. Sorting is the common ground: `print_tree`, `plain_tree_of` and `save_file` each work
 * on a sorted copy before handing it to the tool's own code. `print_children_tree` instead groups
 * and sorts the children itself, walks them with a stack, and has `append_line` add one line per
 * visible branch to a single string.
 */
#include "tests/tree_support.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "display/shown_text.h"
#include "ids/branch_id.h"
#include "store/escape.h"
#include "store/general_scanner.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tree/tree_document.h"

namespace tilv {

std::string json_escape(std::string_view text) {
  std::string out;
  // A starting size only: escapes can make the result longer than `text`, and the string then
  // grows.
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void sort_nodes(NodeList& nodes) {
  // The call needs a variable here; what it holds afterwards is not read.
  std::size_t plain = 0;
  put_in_id_order(nodes, 0, plain, pass_slicing(nullptr));
}

NodeList in_id_order(NodeList nodes) {
  sort_nodes(nodes);
  return nodes;
}

// Equivalent neighbours count as sorted, and so does an empty list.
bool nodes_sorted(const NodeList& nodes) {
  return std::is_sorted(nodes.begin(), nodes.end(),
                        [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
}

std::vector<Node> children_of(const NodeList& nodes, std::string_view parent) {
  std::vector<Node> children;
  for (const Node& node : nodes) {
    // Parents are compared as text, so `01.1` is a child of `01` and is not found under `1`.
    if (parent_view(node.id) == parent) {
      children.push_back(node);
    }
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
  return children;
}

namespace {

// What every line of one printout needs. The views own nothing: the caller's strings and collapsed
// list must outlive it.
struct Shown {
  std::unordered_set<std::string_view> collapsed;  // valid ids only
  std::string_view search_text;
  std::string_view search_root;
  std::string_view touched_id;
  Marking marking = Marking::colours;
};

// Written apart from the coloured line, so that neither is read off the
// other.
void append_plain_line(std::string& text, const Shown& shown, const std::string& prefix, bool last,
                       const Node& node, bool hidden) {
  std::string_view id(node.id);
  std::string_view nome(node.nome);
  // Without the emptiness test, a branch with the empty id would count as touched whenever no id
  // was given.
  bool touched = !shown.touched_id.empty() && id == shown.touched_id;
  text += prefix;
  text += last ? "└── " : "├── ";
  append_shown(text, id);
  text += ' ';
  bool in_search = shown.search_root.empty() || is_descendant_or_self(shown.search_root, id);
  // The empty search must be kept out of the loop below: `find` would hit at `offset` each time
  // and `offset` would never advance.
  if (touched || !in_search || shown.search_text.empty()) {
    append_shown(text, nome);
  } else {
    std::size_t offset = 0;
    // Hits are sought in the raw text and do not overlap. For `a` in `casa`, the hits at 1 and 3
    // give `c[a]s[a]`; for `aa` in `aaa`, the result is `[aa]a`.
    for (std::size_t hit = nome.find(shown.search_text); hit != std::string_view::npos;
         hit = nome.find(shown.search_text, offset)) {
      append_shown(text, nome.substr(offset, hit - offset));
      text += '[';
      append_shown(text, shown.search_text);
      text += ']';
      offset = hit + shown.search_text.size();
    }
    append_shown(text, nome.substr(offset));
  }
  text += hidden ? " (+)" : "";
  text += touched ? " (*)" : "";
  text += '\n';
}

void append_line(std::string& text, const Shown& shown, const std::string& prefix, bool last,
                 const Node& node, bool hidden) {
  if (shown.marking == Marking::plain) {
    append_plain_line(text, shown, prefix, last, node, hidden);
    return;
  }
  std::string_view id(node.id);
  std::string_view nome(node.nome);
  text += prefix;
  text += last ? "└── " : "├── ";
  // Amber wins over both other colours: a touched branch shows neither the cyan of hidden children
  // nor its search hits.
  if (!shown.touched_id.empty() && id == shown.touched_id) {
    append_colored(text, id, kAmber);
    text += ' ';
    append_colored(text, nome, kAmber);
  } else {
    if (hidden) {
      append_colored(text, id, kCyan);
    } else {
      append_shown(text, id);
    }
    text += ' ';
    bool in_search = shown.search_root.empty() || is_descendant_or_self(shown.search_root, id);
    append_highlighted(text, nome, shown.search_text, in_search);
  }
  text += '\n';
}

}  // namespace

std::string highlighted(std::string_view text, std::string_view search, bool flag) {
  std::string out;
  append_highlighted(out, text, search, flag);
  return out;
}

void print_children_tree(const NodeList& nodes, std::string_view parent, std::string_view prefix,
                         const CollapsedList& collapsed, std::string_view search_text,
                         std::string_view search_root, std::string_view touched_id,
                         std::ostream& out, Marking marking) {
  Shown shown{{}, search_text, search_root, touched_id, marking};
  for (const std::string& entry : collapsed) {
    // A branch whose own id is not valid is therefore never collapsed, even if the list holds that
    // very text.
    if (valid_id(entry)) {
      shown.collapsed.insert(entry);
    }
  }
  // Each branch's children, found in one pass and sorted once, so that a
  // large tree is printed in n log n.
  std::unordered_map<std::string_view, std::vector<Node>> children;
  for (const Node& node : nodes) {
    // The keys are views into the ids of `nodes` itself, not of a copy, so they hold for the whole
    // call.
    children[parent_view(node.id)].push_back(node);
  }
  for (auto& [ignored, list] : children) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
  }
  auto children_below = [&children](std::string_view id) {
    // `find` rather than `[]`, so that asking about a leaf adds no entry to the map.
    auto found = children.find(id);
    return found == children.end() ? std::vector<Node>{} : found->second;
  };
  // One open depth of the walk: the siblings there, the index of the next to print, and the prefix
  // they share.
  struct Level {
    std::vector<Node> children;
    std::size_t next;
    std::string prefix;
  };
  std::vector<Level> stack;
  stack.push_back({children_below(parent), 0, std::string(prefix)});
  std::string text;
  while (!stack.empty()) {
    if (stack.back().next == stack.back().children.size()) {
      stack.pop_back();
      continue;
    }
    // This reference points into `stack`, which a push may reallocate, so everything needed from
    // it is read before the push below.
    Level& level = stack.back();
    const Node node = level.children[level.next++];
    // `next` has already moved on: with three children it becomes 3 on the third, which is the
    // last.
    bool last = level.next == level.children.size();
    std::string below_prefix = level.prefix + (last ? "    " : "│   ");
    std::string_view id(node.id);
    // Root branches have the empty parent, so looking up the empty id would bring back the roots
    // and the walk would never end.
    std::vector<Node> below = id.empty() ? std::vector<Node>{} : children_below(id);
    bool hidden = !below.empty() && shown.collapsed.contains(id);
    append_line(text, shown, level.prefix, last, node, hidden);
    if (!below.empty() && !hidden) {
      // The children go on top of the stack, so the whole subtree is printed before the next
      // sibling.
      stack.push_back({std::move(below), 0, std::move(below_prefix)});
    }
  }
  out << text;
}

void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out,
                const Slicing& slicing, Marking marking) {
  NodeList sorted = in_id_order(nodes);
  PrintRequest request{display_name, sorted,     collapsed, search_text,
                       search_root,  touched_id, marking};
  // The caller's `slicing` goes to the printout alone; the shape check gets its own.
  Printout printout = start_printout(request, slicing, shape_check_slicing(nullptr));
  finish_printout(printout, out);
}

bool plain_tree_of(const NodeList& nodes, PlainTree& tree, const Slicing& slicing) {
  NodeList sorted = in_id_order(nodes);
  return plain_tree_in_order(sorted, sorted.size(), tree, slicing);
}

bool save_normalized_file(const std::string& path, const std::string& display_name,
                          const NodeList& nodes, const CollapsedList& collapsed,
                          const WhileSyncing& meanwhile) {
  // The save checks the file against a read of it; a tree that was not
  // read from the file is saved over the file as it stands now.
  LoadedTree standing = load_tree_file(path, nullptr, false);
  SaveOutcome outcome =
      save_read_tree(Document{display_name, nodes, collapsed},
                     SaveContext{path, standing.bytes, document_slicing(nullptr), meanwhile, {}});
  return outcome == SaveOutcome::replaced || outcome == SaveOutcome::kept ||
         outcome == SaveOutcome::rewritten;
}

bool save_file(const std::string& path, const std::string& display_name, const NodeList& nodes,
               const CollapsedList& collapsed) {
  NodeList sorted = in_id_order(nodes);
  CollapsedList normalized = collapsed;
  // Runs after the sort because it is handed the sorted nodes; `save_normalized_file` expects both
  // steps done.
  normalize_collapsed(sorted, normalized, 0, pass_slicing(nullptr));
  return save_normalized_file(path, display_name, sorted, normalized);
}

void scan_tree_text(std::string_view text, TextArena& arena, NodeList& nodes,
                    CollapsedList& collapsed) {
  ScanNotes notes;
  // The fifth argument picks the scanner's overload; without it this function would call itself.
  scan_tree_text(text, arena, nodes, collapsed, notes);
}

}  // namespace tilv
