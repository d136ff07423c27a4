#pragma once

// The printed tree and its colours. Every sequence is written whether or not
// the output is a terminal. Control bytes in ids, texts and the header are
// shown escaped (\n, \t, \u001b, ...), never sent raw. Nothing here fails or
// changes the tree.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ids/node.h"

namespace tilv {

inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kPink = "\x1b[1;38;5;201m";
inline constexpr std::string_view kAmber = "\x1b[38;5;226m";
inline constexpr std::string_view kReset = "\x1b[0m";

// `code`, then `text`, then the colour reset.
std::string color_text(std::string_view text, std::string_view code);

// `text` with every occurrence of `search` (left to right, not overlapping)
// wrapped in pink; unchanged when `flag` is false or `search` is empty.
std::string highlight_text(std::string_view text, std::string_view search, bool flag);

// The four lines of the colour legend.
void print_color_legend(std::ostream& out);

// The children of `parent`, copied and sorted by id.
std::vector<Node> children_of(const NodeList& nodes, std::string_view parent);

// Prints the header line and every visible branch under it. The lists are
// read only; the printer sorts and normalises its own view of them.
void print_tree(const std::string& display_name, const NodeList& nodes,
                const CollapsedList& collapsed, std::string_view search_text,
                std::string_view search_root, std::string_view touched_id, std::ostream& out);

}  // namespace tilv
