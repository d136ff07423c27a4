#pragma once

#include <string>
#include <vector>

#include "ids/text.h"

namespace tilv {

// One branch of a tree. The shape of the tree lives in the ids alone: a
// branch carries no parent link, child list or depth. Both texts refer to
// bytes kept elsewhere (ids/text.h): the loaded tree file's, or the arena
// kept beside them that decoded, edited and renumbered texts are written
// into, so a node must not outlive the LoadedTree it came from.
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
