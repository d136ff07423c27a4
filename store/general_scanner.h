#pragma once

// The general path of the reader, for any bytes at all. It finds exactly what these three
// ECMAScript patterns find, with the same captures, on the bytes of a file:
//   branch:     \{\s*"id"\s*:\s*"((?:\\.|[^"])*)"\s*,\s*"nome"\s*:\s*"((?:\\.|[^"])*)"\s*\}
//   collapsed:  "recolhidos"\s*:\s*\[([^\]]*)\]
//   quoted:     "((?:\\.|[^"])*)"
// (leftmost match, greedy repetition, first alternative preferred). A
// backtracking engine recurses per byte and can take exponential time on
// runs of backslashes; this one keeps an explicit path and remembers every
// position it has given up on, so any input costs time linear in its length
// and memory of a few bits per byte of the longest string tried. Positions
// are byte offsets into the text given. Nothing here fails or allocates per
// match beyond the scratch buffers.

#include <cstddef>
#include <string_view>

#include "ids/node.h"

namespace tilv {

// What a scan saw besides the lists, for telling a tree the reader could
// not fully read from a file that is no tree at all.
struct ScanNotes {
  bool galhos_key = false;      // the text holds "galhos" in quotes somewhere
  bool recolhidos_key = false;  // the text holds "recolhidos" in quotes somewhere
  // The text is nothing but white space, or one empty object with white
  // space around and inside it; an empty text is blank too.
  bool blank = false;
  // Objects that were skipped: each "{" outside every branch match and
  // outside a string (as JSON lexes the bytes between matches) at which no
  // branch match starts, but the first such "{" of the text, which opens the
  // document itself.
  std::size_t skipped_objects = 0;
  // The line of the text, counted from 1, where the first skipped object's
  // "{" stands: each line feed ends a line (a carriage return alone does
  // not). 0 when nothing was skipped; counted only then.
  std::size_t first_skipped_line = 0;
};

// Reads the branches and the collapsed list from `text` as the patterns
// find them: a branch per branch match in order, the collapsed ids from the
// first collapsed-array match; fills `notes` as it goes, one pass over the
// branches plus a search for each key. Captures without a backslash borrow
// from `text`; the others are decoded into `arena`. Both must outlive the
// nodes.
void scan_tree_text(std::string_view text, TextArena& arena, NodeList& nodes,
                    CollapsedList& collapsed, ScanNotes& notes);

}  // namespace tilv
