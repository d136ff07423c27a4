#pragma once

// Saving the tree file (the map's step 9): a new file renamed into place,
// or where none may be made or owned, the old one rewritten in place, which
// a write error or a crash in the middle of the overwrite still tears.

#include <functional>
#include <string>
#include <string_view>

#include "base/fork_join.h"
#include "store/document.h"
#include "store/file_bytes.h"
#include "store/reader.h"

namespace tilv {

// What the run prints behind "tilvor: " when the tree file at `path` could
// not be saved, spelled once for the save, the kept previous file and the
// command line.
inline std::string save_failed_message(const std::string& path) {
  return "não foi possível gravar: " + path;
}

// Work for the calling thread while the saved bytes go to the disk.
using WhileSyncing = std::function<void()>;

// What a save does as it commits. `commit` runs after its last check of the
// tree file and just before its rename, its first overwrite in place or its
// keeping of the file: false gives the save up there, with nothing of the
// tree file changed. `undo` runs when the save fails after `commit` with
// the tree file still as it was (its rename refused), so that what `commit`
// did can be taken back; never once an overwrite in place has begun. The
// run renames its kept previous file here, and gives the older one back.
struct BeforeCommit {
  std::function<bool()> commit;
  std::function<void()> undo;
};

struct SaveProbe;  // a test's steps inside a save (store/save_seam.h)

// What a save is told beside the document.
struct SaveContext {
  const std::string& path;     // the tree file, as the reader opened it
  const FileBytes& read_from;  // the run's copy of its bytes, and their stamp
  Slicing slicing;             // how the document is built
  // Runs once on the calling thread while the file is synced on a second
  // one (in place: before the first overwrite); a failing save may not
  // have run it. It must not touch the tree file, and may throw: the save
  // then undoes what it did and passes the exception on.
  WhileSyncing meanwhile;
  BeforeCommit before_commit;        // runs once as the save commits, on every way
  const SaveProbe* probe = nullptr;  // tests alone set it
};

// How a save of a tree read from its file ended.
enum class SaveOutcome {
  replaced,      // a new file was renamed into place
  kept,          // the file read holds the document and stays in place
  rewritten,     // the file read was overwritten in place
  failed,        // nothing could be saved; the file is as it was, but for a
                 // write error once an overwrite in place had begun
  file_changed,  // the file changed since it was read: nothing was saved
};

// Writes `document` to the tree file of `context`. The caller has put the
// collapsed list through normalize_collapsed and put the nodes in id order
// (put_in_id_order): the writer trusts both. A save that changes the file
// fails where the file may not be written, as renaming over it would
// replace it all the same. A save that fails leaves no new file behind,
// also on an exception or a failed allocation inside it. The ending signals
// are held back on the calling thread while the new file stands (threads
// started from `meanwhile` inherit that): no other thread of the process
// may take them meanwhile.
SaveOutcome save_read_tree(const Document& document, const SaveContext& context);

// True when a save of the tree that `loaded` was read from, under
// `display_name`, with `collapsed` as normalize_collapsed left it, would
// write back the file's own bytes, so that the document need not be built
// nor compared. Decides as the byte comparison would, on the flags the
// reader set; false where they do not suffice.
bool writes_back_file_bytes(const LoadedTree& loaded, std::string_view display_name,
                            const ListChange& change, const CollapsedList& collapsed);

// The save of a run for which writes_back_file_bytes holds: save_read_tree
// as it goes when every byte is the same, without building the document. It
// writes nothing, so it needs no right to write the file and makes no new
// file, and holds no signal back.
SaveOutcome keep_read_file(const SaveContext& context);

}  // namespace tilv
