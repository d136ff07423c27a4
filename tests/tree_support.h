#pragma once

// Whole-tree helpers for tests, fuzzers and benchmarks: the run itself never
// needs them. The printer of a tree's children is a plain reference, written
// apart from the tool's printer, that the tool's output is checked against.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/plain_tree.h"
#include "display/render.h"
#include "ids/node.h"
#include "store/writer.h"

namespace tilv {

// The escaped form of `text` for a JSON string, without the quotes, as the
// writer escapes it (store/escape.h).
std::string json_escape(std::string_view text);

// Sorts `nodes` by id_less, keeping equivalent ids in their relative order.
void sort_nodes(NodeList& nodes);

// `nodes` sorted so, as a run puts them before it saves and prints.
NodeList in_id_order(NodeList nodes);

// True when `nodes` is already in id_less order.
bool nodes_sorted(const NodeList& nodes);

// `text` as a printed line shows it: escaped, every occurrence of `search`
// wrapped in pink when `flag` is set (append_highlighted,
// display/shown_text.h).
std::string highlighted(std::string_view text, std::string_view search, bool flag);

// Returns copies of the children of `parent` (the nodes whose parent_id is
// exactly `parent`), sorted by id; equivalent ids keep their list order.
std::vector<Node> children_of(const NodeList& nodes, std::string_view parent);

// Writes the children of `parent` and their visible descendants to `out` as
// the tool prints them, each line behind `prefix`. A branch is
// hidden-collapsed, its children not shown, when its id is a valid id listed
// in `collapsed` and it has children. The branch with the empty id is shown
// but never descended into. Texts are highlighted only within the subtree of
// `search_root` (everywhere when it is empty); the branch with `touched_id`
// is shown in amber instead. With plain `marking`, hits stand in brackets
// and the hidden and touched marks end their lines. Finds every branch's
// children in one pass over the list, apart from the tool's child index.
void print_children_tree(const NodeList& nodes, std::string_view parent, std::string_view prefix,
                         const CollapsedList& collapsed, std::string_view search_text,
                         std::string_view search_root, std::string_view touched_id,
                         std::ostream& out, Marking marking = Marking::colours);

// The whole printout of the tree, as the run prints it, with `slicing`
// sharing out its lines.
void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out,
                const Slicing& slicing = printout_slicing(nullptr),
                Marking marking = Marking::colours);

// Fills `tree` with the print order of `nodes` put in id order, and returns
// true when `nodes` has the plain shape; the shape is checked in
// slices cut as `slicing` says.
bool plain_tree_of(const NodeList& nodes, PlainTree& tree,
                   const Slicing& slicing = shape_check_slicing(nullptr));

// The general scanner's lists alone (store/general_scanner.h), its notes
// dropped.
void scan_tree_text(std::string_view text, TextArena& arena, NodeList& nodes,
                    CollapsedList& collapsed);

// Writes the tree to `path` through the run's save (save_read_tree, with
// the file as it stands read first), with `nodes` and `collapsed` already
// as put_in_id_order and normalize_collapsed leave them, and `meanwhile` run as
// the save runs it. True when the save replaced, kept or rewrote the file.
bool save_normalized_file(const std::string& path, const std::string& display_name,
                          const NodeList& nodes, const CollapsedList& collapsed,
                          const WhileSyncing& meanwhile = {});

// Writes the tree to `path` as a run saves it: nodes in id order, the
// collapsed list normalised; the caller's lists are not changed. False when
// the file could not be written completely.
bool save_file(const std::string& path, const std::string& display_name, const NodeList& nodes,
               const CollapsedList& collapsed);

}  // namespace tilv
