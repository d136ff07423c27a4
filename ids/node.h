#pragma once

#include <string>
#include <vector>

#include "ids/text.h"

namespace tilv {

// One branch of a tree. The shape of the tree lives in the ids alone: a
// branch carries no parent link, child list or depth. Both texts may borrow
// from the loaded tree file (ids/text.h), so a node read from a file must
// not outlive the LoadedTree it came from. A renumbered id lies in a shared
// room and keeps it alive itself.
struct Node {
  Text id;    // the dotted number, kept exactly as read or typed
  Text nome;  // the branch's text, bytes as given

  bool operator==(const Node&) const = default;
};

// The branches of one tree, in reading order with added and moved branches
// appended. Ids are neither unique nor valid by force; lookups take the
// first match.
using NodeList = std::vector<Node>;

// Ids of the branches shown folded, as stored under "recolhidos".
using CollapsedList = std::vector<std::string>;

}  // namespace tilv
