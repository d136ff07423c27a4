#pragma once

// The tree file's exact text, built in pieces. Formatting knows nothing of
// files: it hands each finished piece to the caller, in document order, and
// the save decides where the bytes go (a new file, the old one in place).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ordered_slices.h"
#include "ids/node.h"

namespace tilv {

// What one document is made of. `order` holds the positions of `nodes` in
// id order and `collapsed` is already normalised against `nodes`: the
// formatter trusts both as they stand.
struct Document {
  const std::string& display_name;
  const NodeList& nodes;
  const std::vector<std::size_t>& order;
  const CollapsedList& collapsed;
};

// Receives one piece of the document; returns false to stop the building
// (a write failed), after which no further piece is handed over.
using PieceSink = std::function<bool(std::string_view piece)>;

// How the branch lines are shared out. By default a tree of fewer than two
// slices' worth of branches, or a run on fewer than kSliceProcessors
// processors, is built on the
// calling thread alone, and a larger one in slices of `nodes_per_slice`
// branches by one worker per usable processor, while the calling
// thread hands the finished slices over. Tests and benchmarks set `workers`
// to force either path (0 for the serial one) on a tree of any size.
struct DocumentSlicing {
  std::size_t nodes_per_slice = 4096;    // about a quarter of a megabyte of lines
  std::size_t workers = kWorkersBySize;  // 0: the calling thread alone
};

// The workers that build_document would use for `document`; 0 means the
// calling thread builds it alone.
std::size_t document_workers(const Document& document, const DocumentSlicing& plan);

// Builds the document of `document`, handing it to `take` in pieces of at
// most a few megabytes, in document order and always on the calling thread,
// so a large tree never stands in memory a second time as text. Both paths
// give the same bytes; only where the pieces are cut differs. Returns false
// when the sink stopped it.
bool build_document(const Document& document, const PieceSink& take,
                    const DocumentSlicing& plan = {});

}  // namespace tilv
