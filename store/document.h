#pragma once

// The tree file's exact text, built in pieces, and the lines of the file
// read that it may repeat as they stand. Formatting knows nothing of where
// the bytes go: it hands each finished piece to the caller, in document
// order, and the save decides (a new file, the old one in place).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "ids/node.h"
#include "store/reader.h"
#include "tree/edits.h"
#include "tree/tree_document.h"

namespace tilv {

// Branch lines the caller already has as the formatter would write them:
// the file's own, read in the writer's layout, with no id changed since.
// Lines [replaced_from, replaced_to) of them are the ones an edit changed:
// in their place stand the branches at positions [replaced_from,
// formatted_to) of the order, formatted. The lines before stand as they
// are in the order too, and those after follow from formatted_to on.
struct LinesAsRead {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view lines;             // no data: there are none, every line is formatted
  std::size_t replaced_from = kNone;  // kNone: every line as read
  std::size_t replaced_to = kNone;
  std::size_t formatted_to = kNone;
};

// The branch lines of the file that `loaded` was read from, as far as the
// writer would write them again byte for byte, for the list `nodes` that
// the run's edit made of the one read, as `change` says (the map's "Lines
// as read" says when, and which line is formatted anew); none (no data)
// otherwise: every line is formatted. A run that only collapses, expands,
// searches, shows the tree under another name, edits one text or prunes
// then copies them instead of formatting a million lines.
LinesAsRead lines_as_read(const LoadedTree& loaded, const NodeList& nodes,
                          const ListChange& change);

// What one document is made of. `nodes` is in id order (put_in_id_order)
// and `collapsed` is already normalised against it: the formatter trusts
// both as they stand.
struct Document {
  const std::string& display_name;
  const NodeList& nodes;
  const CollapsedList& collapsed;
  // Handed over as they stand, but for the line to rewrite.
  LinesAsRead as_read{};
};

// A piece of the document built on the calling thread alone is handed over
// once it holds this many bytes (a slice in parts of kRingPart,
// base/ordered_slices.h).
inline constexpr std::size_t kDocumentPiece = std::size_t{4} << 20;

// Receives one piece of the document; returns false to stop the building
// (a write failed), after which no further piece is handed over.
using PieceSink = std::function<bool(std::string_view piece)>;

// How the branch lines are shared out over the processors `processors`
// counts: slices of 4096 branches (about a quarter of a megabyte of lines)
// by one worker per processor, on the calling thread alone below
// kSliceProcessors processors.
Slicing document_slicing(ProcessorCount* processors);

// Builds the document of `document`, handing it to `take` in pieces of at
// most a few megabytes, in document order and always on the calling thread,
// so a large tree never stands in memory a second time as text. A tree that
// `slicing` cuts into one slice is built on the calling thread alone; a
// larger one in slices of `slicing.per_slice` branches by slice_count
// workers (base/ordered_slices.h) while the calling thread hands the
// finished slices over. Both paths give the same bytes; only where the
// pieces are cut differs. Returns false when the sink stopped it.
bool build_document(const Document& document, const PieceSink& take, const Slicing& slicing);

}  // namespace tilv
