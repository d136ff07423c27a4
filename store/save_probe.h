#pragma once

// A test's way into a save: the steps at which it may change the file or
// throw, and the system a save should act as if it ran on. Only tests use
// anything here; a run saves through the functions of store/writer.h,
// which are these with no probe.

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

// `at` runs at each step and may change the file or throw;
// `directory_refuses` makes the save act as in a directory that takes no new
// file; `no_kernel_copy` as on a system whose kernel cannot copy between
// files, so the old bytes a new file repeats are written from the run.
struct SaveProbe {
  std::function<void(SaveStep)> at;
  bool directory_refuses = false;
  bool no_kernel_copy = false;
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
