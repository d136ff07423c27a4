#include "display/render.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "display/shown_text.h"
#include "ids/branch_id.h"

namespace tilv {

namespace {

constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kOpenLevel = "│   ";
constexpr std::string_view kClosedLevel = "    ";

// Large enough that a million-branch tree goes out in a few writes, small
// enough that a tree whose output dwarfs its input never sits in memory whole.
constexpr std::size_t kFlushAt = std::size_t{4} << 20;

struct Span {
  const std::size_t* begin = nullptr;
  const std::size_t* end = nullptr;
};

// The children of every id at once: group g holds the node indices
// members[offsets[g]] .. members[offsets[g + 1]], in print order. Keys are
// views into the node list's ids.
struct ChildIndex {
  std::unordered_map<std::string_view, std::size_t> group_of_parent;
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> members;
};

bool node_less(const NodeList& nodes, std::size_t a, std::size_t b) {
  return id_less(nodes[a].id, nodes[b].id);
}

// Numbers each distinct parent id in order of first sight and counts its
// children. Siblings usually stand together, so the last parent is tried
// before the map.
std::vector<std::size_t> group_nodes(const NodeList& nodes, ChildIndex& index,
                                     std::vector<std::size_t>& group_of_node) {
  std::vector<std::size_t> sizes;
  std::string_view last_parent;
  std::size_t last_group = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string_view parent = parent_view(nodes[i].id);
    if (sizes.empty() || parent != last_parent) {
      auto [it, added] = index.group_of_parent.try_emplace(parent, sizes.size());
      if (added) {
        sizes.push_back(0);
      }
      last_parent = parent;
      last_group = it->second;
    }
    group_of_node[i] = last_group;
    ++sizes[last_group];
  }
  return sizes;
}

// Sorts each group by id; equivalent ids keep their list order. A group
// already in order, as in every saved file, costs one pass.
void sort_groups(const NodeList& nodes, ChildIndex& index) {
  auto less = [&](std::size_t a, std::size_t b) { return node_less(nodes, a, b); };
  for (std::size_t g = 0; g + 1 < index.offsets.size(); ++g) {
    auto first = index.members.begin() + static_cast<std::ptrdiff_t>(index.offsets[g]);
    auto last = index.members.begin() + static_cast<std::ptrdiff_t>(index.offsets[g + 1]);
    if (!std::is_sorted(first, last, less)) {
      std::stable_sort(first, last, less);
    }
  }
}

ChildIndex build_child_index(const NodeList& nodes) {
  ChildIndex index;
  std::vector<std::size_t> group_of_node(nodes.size());
  std::vector<std::size_t> sizes = group_nodes(nodes, index, group_of_node);
  index.offsets.assign(sizes.size() + 1, 0);
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    index.offsets[g + 1] = index.offsets[g] + sizes[g];
  }
  std::vector<std::size_t> cursor(index.offsets.begin(), index.offsets.end() - 1);
  index.members.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    index.members[cursor[group_of_node[i]]++] = i;
  }
  sort_groups(nodes, index);
  return index;
}

Span children_in(const ChildIndex& index, std::string_view id) {
  auto it = index.group_of_parent.find(id);
  if (it == index.group_of_parent.end()) {
    return {};
  }
  const std::size_t* base = index.members.data();
  return {base + index.offsets[it->second], base + index.offsets[it->second + 1]};
}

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
  Printer printer{nodes, build_child_index(nodes), {}, search_text, search_root, touched_id, out,
                  {}};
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
  struct Level {
    Span rest;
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
    Span children = node.id.empty() ? Span{} : children_in(printer.index, node.id);
    bool has_children = children.begin != children.end;
    bool hidden = has_children && printer.collapsed.contains(node.id);
    write_branch(printer, prefix, last, node, hidden);
    if (has_children && !hidden) {
      prefix.append(last ? kClosedLevel : kOpenLevel);
      stack.push_back({children, prefix.size()});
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

void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out) {
  Printer printer = make_printer(nodes, collapsed, search_text, search_root, touched_id, out);
  append_highlighted(printer.buffer, display_name, search_text, search_root.empty());
  printer.buffer.push_back('\n');
  print_children(printer, "", std::string());
  flush(printer);
}

}  // namespace tilv
