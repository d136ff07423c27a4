#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// One branch line of a file: where it starts in the bytes, the size and
// depth of its id and whether its text holds an escape. Left unset when
// made, so that the reader's slices, not one zeroing pass, touch their
// memory first.
struct LineStart {
  std::uint32_t at;
  std::uint32_t id_size;
  std::uint32_t depth : 31;
  std::uint32_t escaped : 1;
};

// The branch lines of a file in the writer's layout, of the plain shape and
// in id order, for a run that keeps no node list (a view), the last ending
// at `end`, each line's id `id_at` bytes into it. `read` reads line `i` into
// `node`, its texts referring to the bytes or, escaped, decoded at `room` (as many bytes as the
// line has at least, from `texts`), which it moves past them. Empty (`read` null) where the run
// keeps nodes.
struct BranchLines {
  const char* bytes = nullptr;
  const char* end = nullptr;
  std::unique_ptr<LineStart[]> starts;
  std::size_t count = 0;
  std::size_t id_at = 0;
  void (*read)(const BranchLines& lines, std::size_t i, Node& node, TextArena& texts,
               char*& room) = nullptr;

  std::size_t size() const { return count; }
  const char* line_end(std::size_t i) const {
    return i + 1 < count ? bytes + starts[i + 1].at : end;
  }
  std::string_view id(std::size_t i) const {
    return {bytes + starts[i].at + id_at, starts[i].id_size};
  }
};

// Ids of the branches shown folded, as stored under "recolhidos".
using CollapsedList = std::vector<std::string>;

}  // namespace tilv
