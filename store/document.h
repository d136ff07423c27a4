#pragma once

// The tree file's exact text, built in pieces. Formatting knows nothing of
// files: it hands each finished piece to the caller, in document order, and
// the save decides where the bytes go (a new file, the old one in place).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Builds the document of `document` in pieces of a few megabytes, so a large
// tree never stands in memory a second time as text. Returns false when the
// sink stopped it.
bool build_document(const Document& document, const PieceSink& take);

}  // namespace tilv
