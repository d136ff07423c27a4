#include "tree/edits.h"

#include <algorithm>
#include <utility>

#include "ids/branch_id.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

constexpr std::string_view kBeyondLimit = "numeração além do limite: ";

// Each rule below visits every id of the tree, so the reference is read once
// here rather than once per id.
void shift_all(NodeList& nodes, CollapsedList& collapsed, const Parts& at) {
  for (Node& node : nodes) {
    shift_id_for_insert(node.id, at);
  }
  for (std::string& entry : collapsed) {
    shift_id_for_insert(entry, at);
  }
}

void close_gap_all(NodeList& nodes, CollapsedList& collapsed, const Parts& removed) {
  for (Node& node : nodes) {
    close_gap_id_after_remove(node.id, removed);
  }
  for (std::string& entry : collapsed) {
    close_gap_id_after_remove(entry, removed);
  }
}

// True when opening `at` would have to raise some id, of a branch or of a
// collapsed entry, past the largest part value. Asked before any shift so
// that an edit that cannot be numbered changes nothing.
bool shift_overflows(const NodeList& nodes, const CollapsedList& collapsed, const Parts& at) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const Node& node) { return shift_would_overflow(node.id, at); }) ||
         std::any_of(collapsed.begin(), collapsed.end(),
                     [&](const std::string& entry) { return shift_would_overflow(entry, at); });
}

bool in_subtree(std::string_view root, std::string_view id) {
  return is_descendant_or_self(root, id);
}

}  // namespace

bool add_node(NodeList& nodes, CollapsedList& collapsed, std::string_view text,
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
    shift_all(nodes, collapsed, parts);
  }
  nodes.push_back({id, std::string(text)});
  new_id = std::move(id);
  return true;
}

bool edit_node(NodeList& nodes, std::string_view at_id, std::string_view text, std::string& error) {
  if (!valid_id(at_id)) {
    return fail(error, "numeração inválida para editar: " + std::string(at_id));
  }
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == at_id; });
  if (it == nodes.end()) {
    return fail(error, "galho não encontrado: " + std::string(at_id));
  }
  it->nome = std::string(text);
  return true;
}

bool delete_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id,
                 std::string& error) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para deletar: " + std::string(id));
  }
  if (!has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  std::erase_if(nodes, [&](const Node& node) { return in_subtree(id, node.id); });
  std::erase_if(collapsed, [&](const std::string& entry) { return in_subtree(id, entry); });
  close_gap_all(nodes, collapsed, id_parts(id));
  return true;
}

namespace {

// Both lists split by whether an id lies in the moved subtree, each side in
// its original order.
struct Split {
  NodeList remaining_nodes;
  NodeList moved_nodes;
  CollapsedList remaining_collapsed;
  CollapsedList moved_collapsed;
};

// Copies rather than moves: a move can still fail after the split, and must
// then leave the caller's lists exactly as they were.
Split split_subtree(const NodeList& nodes, const CollapsedList& collapsed, std::string_view root) {
  Split split;
  split.remaining_nodes.reserve(nodes.size());
  for (const Node& node : nodes) {
    (in_subtree(root, node.id) ? split.moved_nodes : split.remaining_nodes).push_back(node);
  }
  for (const std::string& entry : collapsed) {
    (in_subtree(root, entry) ? split.moved_collapsed : split.remaining_collapsed).push_back(entry);
  }
  return split;
}

template <typename T>
void append_moved(std::vector<T>& into, std::vector<T>& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
}

}  // namespace

bool move_node(NodeList& nodes, CollapsedList& collapsed, std::string_view from,
               std::string_view to, std::string& error) {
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
  Split split = split_subtree(nodes, collapsed, from);
  close_gap_all(split.remaining_nodes, split.remaining_collapsed, from_parts);
  std::string parent = parent_id(to);
  if (!parent.empty() && !has_id(split.remaining_nodes, parent)) {
    return fail(error, "galho pai não encontrado: " + parent);
  }
  if (has_id(split.remaining_nodes, to)) {
    if (shift_overflows(split.remaining_nodes, split.remaining_collapsed, to_parts)) {
      return fail(error, std::string(kBeyondLimit) + std::string(to));
    }
    shift_all(split.remaining_nodes, split.remaining_collapsed, to_parts);
  }
  for (Node& node : split.moved_nodes) {
    rebase_id(node.id, from, to);
  }
  for (std::string& entry : split.moved_collapsed) {
    rebase_id(entry, from, to);
  }
  append_moved(split.remaining_nodes, split.moved_nodes);
  append_moved(split.remaining_collapsed, split.moved_collapsed);
  nodes = std::move(split.remaining_nodes);
  collapsed = std::move(split.remaining_collapsed);
  return true;
}

bool prune_node(NodeList& nodes, CollapsedList& collapsed, std::string_view id,
                std::string& error) {
  if (!valid_id(id)) {
    return fail(error, "numeração inválida para podar: " + std::string(id));
  }
  if (!has_id(nodes, id)) {
    return fail(error, "galho não encontrado: " + std::string(id));
  }
  std::erase_if(nodes, [&](const Node& node) { return node.id != id && in_subtree(id, node.id); });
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

bool replace_node_text(NodeList& nodes, std::string_view at, std::string_view spec,
                       std::string& error) {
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
  std::size_t found = it->nome.find(current);
  if (found == std::string::npos) {
    return fail(error, "texto não encontrado no galho: " + std::string(current));
  }
  it->nome.replace(found, current.size(), replacement);
  return true;
}

}  // namespace tilv
