#pragma once

// The message of a save that did not happen, spelled once: the store gives
// it where it fails before the save (the kept previous file could not be
// written), the command line where the save's outcome says it failed or
// the run may not save at all.

#include <string>

namespace tilv {

// What the run prints behind "tilvor: " when the tree file at `path` could
// not be saved.
inline std::string save_failed_message(const std::string& path) {
  return "não foi possível gravar: " + path;
}

}  // namespace tilv
