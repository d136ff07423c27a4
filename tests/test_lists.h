#pragma once

// Test helpers for the tree's lists: building them from words and showing
// them as words, so that a case reads as one line.

#include <sstream>
#include <string>

#include "ids/node.h"

namespace tilv::testing {

// The collapsed list of the space-separated ids in `ids`.
inline CollapsedList list_of(const std::string& ids) {
  CollapsedList list;
  std::istringstream in(ids);
  std::string id;
  while (in >> id) {
    list.push_back(id);
  }
  return list;
}

// The ids of `list` joined by single spaces.
inline std::string words(const CollapsedList& list) {
  std::string out;
  for (const std::string& id : list) {
    out += (out.empty() ? "" : " ") + id;
  }
  return out;
}

}  // namespace tilv::testing
