#pragma once

// The seam of the save (store/writer.h): the steps at which a test may
// change the file or throw, named by SaveContext::probe, which a run leaves
// null. Only the store's sources and the tests include it (ModuleDirection
// checks it). What the system refuses (a directory that takes no new file,
// a kernel that cannot copy between files) the tests make real: a
// directory's mode, the portable build.

#include <functional>

#include "store/writer.h"

namespace tilv {

// The points of a save at which a test may step in.
enum class SaveStep {
  piece_taken,    // one piece of the document was compared, or written
  before_commit,  // just before the rename, the first overwrite in place,
                  // or the check that keeps the file
  written,        // in place: the document is written, the file not yet
                  // checked nor cut to its length
  synced,         // in place: the file is synced, not yet checked again
};

// `at` runs at each step and may change the file or throw.
struct SaveProbe {
  std::function<void(SaveStep)> at;
};

}  // namespace tilv
