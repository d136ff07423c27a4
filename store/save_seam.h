#pragma once

// The seam of the save (store/writer.h): the steps at which a test may
// change the file or throw. Only the store's sources and the tests include
// it (ModuleDirection checks it); a run saves through the functions of
// store/writer.h, which are these with no probe. What the system refuses
// (a directory that takes no new file, a kernel that cannot copy between
// files) the tests make real: a directory's mode, the portable build.

#include <functional>
#include <string>
#include <vector>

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

SaveOutcome save_read_tree(const std::string& path, const std::string& display_name,
                           const NodeList& nodes, const std::vector<std::size_t>& order,
                           const CollapsedList& collapsed, FileBytes& read_from,
                           const LinesAsRead& as_read, const Slicing& slicing,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit,
                           const SaveProbe& probe);

SaveOutcome keep_read_file(const std::string& path, const FileBytes& read_from,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit,
                           const SaveProbe& probe);

}  // namespace tilv
