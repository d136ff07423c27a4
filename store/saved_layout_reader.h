#pragma once

// The fast path of the reader, for files that the writer made (the map's
// "Saved-layout reader"). It accepts nothing but the layout store/layout.h
// spells, byte for byte, every value escaped exactly as append_escaped
// escapes it, and refuses a collapsed id holding "]", which the general
// scanner would cut short: on such a file both readers find the same lists.
// A refusal costs the work done until then and nothing else: the caller
// reads the bytes with the general scanner.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/fork_join.h"
#include "ids/node.h"
#include "ids/text.h"

namespace tilv {

struct SavedLayoutRead {
  NodeList nodes;
  CollapsedList collapsed;
  std::string marca;  // the decoded values of the first two members
  std::string name;
  bool in_id_order = false;  // no branch stands before one it sorts after
  // With in_id_order: the list is also of the plain shape (display/
  // plain_tree.h: every id valid and written plainly, none twice, every
  // parent present), checked one neighbour at a time as it is read.
  bool plain_shape = false;
  TextArena decoded;  // the decoded texts that `nodes` borrow
  // Where the branch lines stand in the bytes read: [lines_begin,
  // lines_end), every line with its line feed.
  std::size_t lines_begin = 0;
  std::size_t lines_end = 0;
};

// How read_saved_layout shares out a file over the processors `processors`
// counts: slices of a mebibyte, so that a smaller file is read on the
// calling thread alone.
Slicing saved_layout_slicing(ProcessorCount* processors);

// Reads `bytes` when they are exactly in the writer's layout, cutting the
// branch lines into the slices that `slicing` gives for the size of `bytes`,
// read side by side. Plain texts borrow from `bytes`, escaped ones from their
// decoded form in `read.decoded`. Returns false on the first byte that differs from the
// layout; `read` is then empty. With `lines`, a list of the plain shape is
// kept as its lines alone (`read.nodes` empty): a view of a million
// branches then takes 24 MB less; any other list is read into nodes, and
// `lines` left empty.
bool read_saved_layout(std::string_view bytes, const Slicing& slicing, SavedLayoutRead& read,
                       BranchLines* lines);

}  // namespace tilv
