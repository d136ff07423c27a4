#include "display/render.h"

#include <algorithm>
#include <unordered_set>

#include "display/child_index.h"
#include "display/plain_tree.h"
#include "display/shown_text.h"
#include "ids/branch_id.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kOpenLevel = "│   ";
constexpr std::string_view kClosedLevel = "    ";

// Large enough that a million-branch tree goes out in a few writes, small
// enough that a tree whose output dwarfs its input never sits in memory whole.
constexpr std::size_t kFlushAt = std::size_t{4} << 20;

struct Printer {
  const NodeList& nodes;
  ChildIndex index;
  // Only valid ids can hide children; an entry whose branch has no children
  // hides nothing, which the lookup of the children already tells.
  std::unordered_set<std::string_view> collapsed;
  std::string_view search_text;
  std::string_view search_root;
  std::string_view touched_id;
  std::ostream& out;
  std::string buffer;
};

Printer make_printer(const NodeList& nodes, const CollapsedList& collapsed,
                     std::string_view search_text, std::string_view search_root,
                     std::string_view touched_id, std::ostream& out) {
  Printer printer{nodes, {}, {}, search_text, search_root, touched_id, out, {}};
  for (const std::string& entry : collapsed) {
    if (valid_id(entry)) {
      printer.collapsed.insert(entry);
    }
  }
  printer.buffer.reserve(kFlushAt + 4096);
  return printer;
}

void flush(Printer& printer) {
  printer.out.write(printer.buffer.data(), static_cast<std::streamsize>(printer.buffer.size()));
  printer.buffer.clear();
}

void write_branch(Printer& printer, std::string_view prefix, bool last, const Node& node,
                  bool hidden) {
  std::string& line = printer.buffer;
  line.append(prefix);
  line.append(last ? kLastBranch : kBranch);
  // No touched id means no touched branch, also for a branch whose id is empty.
  bool touched = !printer.touched_id.empty() && node.id == printer.touched_id;
  if (touched) {
    append_colored(line, node.id, kAmber);
  } else if (hidden) {
    append_colored(line, node.id, kCyan);
  } else {
    append_shown(line, node.id);
  }
  line.push_back(' ');
  if (touched) {
    append_colored(line, node.nome, kAmber);
  } else {
    bool in_search =
        printer.search_root.empty() || is_descendant_or_self(printer.search_root, node.id);
    append_highlighted(line, node.nome, printer.search_text, in_search);
  }
  line.push_back('\n');
  if (line.size() >= kFlushAt) {
    flush(printer);
  }
}

// Depth-first with a stack of its own: the depth of a tree is the input's to
// choose. The children of each id are printed under every branch with that
// id; the empty id, a child of itself, is printed but never descended into.
void print_children(Printer& printer, std::string_view parent, std::string prefix) {
  printer.index = build_child_index(printer.nodes);
  struct Level {
    ChildSpan rest;
    std::size_t prefix_size;
  };
  std::vector<Level> stack;
  stack.push_back({children_in(printer.index, parent), prefix.size()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.rest.begin == level.rest.end) {
      stack.pop_back();
      continue;
    }
    const Node& node = printer.nodes[*level.rest.begin++];
    bool last = level.rest.begin == level.rest.end;
    prefix.resize(level.prefix_size);
    ChildSpan children = node.id.empty() ? ChildSpan{} : children_in(printer.index, node.id);
    bool has_children = children.begin != children.end;
    bool hidden = has_children && !printer.collapsed.empty() && printer.collapsed.contains(node.id);
    write_branch(printer, prefix, last, node, hidden);
    if (has_children && !hidden) {
      prefix.append(last ? kClosedLevel : kOpenLevel);
      stack.push_back({children, prefix.size()});
    }
  }
}

// The same lines as print_children from the top level, for a tree of the
// plain shape: its id order is its print order, so each line needs only its
// depth and whether a sibling follows.
void print_plain(Printer& printer, const PlainTree& tree) {
  std::string prefix;
  std::vector<std::size_t> prefix_at_depth = {0};
  for (std::size_t i = 0; i < tree.order.size(); ++i) {
    prefetch_texts_in_order(printer.nodes, tree.order, i);
    const Node& node = printer.nodes[tree.order[i]];
    std::uint32_t depth = tree.depth[i];
    bool last = tree.has_next_sibling[i] == 0;
    bool has_children = i + 1 < tree.order.size() && tree.depth[i + 1] == depth + 1;
    bool hidden = has_children && !printer.collapsed.empty() && printer.collapsed.contains(node.id);
    prefix.resize(prefix_at_depth[depth]);
    write_branch(printer, prefix, last, node, hidden);
    if (hidden) {
      while (i + 1 < tree.order.size() && tree.depth[i + 1] > depth) {
        ++i;
      }
    } else if (has_children) {
      prefix.append(last ? kClosedLevel : kOpenLevel);
      prefix_at_depth.resize(depth + 2);
      prefix_at_depth[depth + 1] = prefix.size();
    }
  }
}

}  // namespace

std::vector<Node> children_of(const NodeList& nodes, std::string_view parent) {
  std::vector<Node> children;
  for (const Node& node : nodes) {
    if (parent_view(node.id) == parent) {
      children.push_back(node);
    }
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const Node& a, const Node& b) { return id_less(a.id, b.id); });
  return children;
}

void print_children_tree(const NodeList& nodes, std::string_view parent, std::string_view prefix,
                         const CollapsedList& collapsed, std::string_view search_text,
                         std::string_view search_root, std::string_view touched_id,
                         std::ostream& out) {
  Printer printer = make_printer(nodes, collapsed, search_text, search_root, touched_id, out);
  print_children(printer, parent, std::string(prefix));
  flush(printer);
}

namespace {

void print_header_and_tree(Printer& printer, const std::string& display_name,
                           const PlainTree* plain) {
  append_highlighted(printer.buffer, display_name, printer.search_text,
                     printer.search_root.empty());
  printer.buffer.push_back('\n');
  if (plain != nullptr) {
    print_plain(printer, *plain);
  } else {
    print_children(printer, "", std::string());
  }
  flush(printer);
}

}  // namespace

void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out) {
  Printer printer = make_printer(nodes, collapsed, search_text, search_root, touched_id, out);
  PlainTree plain;
  bool is_plain = plain_tree_of(nodes, plain);
  print_header_and_tree(printer, display_name, is_plain ? &plain : nullptr);
}

void print_tree_in_order(const std::string& display_name, const NodeList& nodes,
                         const std::vector<std::size_t>& order, const CollapsedList& collapsed,
                         std::string_view search_text, std::string_view search_root,
                         std::string_view touched_id, std::ostream& out) {
  Printer printer = make_printer(nodes, collapsed, search_text, search_root, touched_id, out);
  PlainTree plain;
  bool is_plain = plain_tree_in_order(nodes, order, plain);
  print_header_and_tree(printer, display_name, is_plain ? &plain : nullptr);
}

}  // namespace tilv
