#pragma once

// Saving the tree file. A save writes a whole new file beside the old one
// and renames it into place, so that a save that fails or is interrupted
// leaves the old file as it was; where the directory takes no new file, or
// the new file could not keep the old one's owner, it rewrites the old file
// in place, which a write error or a crash in the middle of the overwrite
// still tears. A file that another program changed since it was read is
// never saved over. Runs on one tree take turns through TreeLock
// (store/lock.h).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "ids/node.h"
#include "store/document.h"
#include "store/file_bytes.h"
#include "store/reader.h"

namespace tilv {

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

// How a save of a tree read from its file ended.
enum class SaveOutcome {
  replaced,      // a new file was renamed into place
  kept,          // the file read holds the document and stays in place
  rewritten,     // the file read was overwritten in place
  failed,        // nothing could be saved; the file is as it was, but for a
                 // write error once an overwrite in place had begun
  file_changed,  // the file changed since it was read: nothing was saved
};

// Writes the tree read from `path` into `read_from` (which `nodes` may
// borrow from) back to `path` in the fixed layout: nodes in id order, the
// collapsed list normalised. The caller has already put `collapsed` through
// normalize_collapsed against `nodes` and holds `order`, the positions of
// `nodes` as sorted_order gives them: the writer trusts both as they stand.
// The caller's lists are not changed. `as_read` is the file's own branch
// lines as lines_as_read (store/document.h) gives them: they go into the
// new file as they stand, but for those it names as rewritten. With no
// lines, the lines are formatted, in slices as `slicing` says.
//
// The bytes the document repeats are compared with `read_from`, the run's
// own copy of the file; where the whole document repeats it, the file is
// only synced and stays (kept). A save that writes back the file's own
// bytes needs no right to write it (see keep_read_file); any other fails
// where the file may not be written, as renaming over it would replace it
// all the same. Where the file is no longer the one read
// (FileBytes::unchanged_at) when the save would commit, the save gives up as
// it does on a failed write and returns file_changed: no new file is left
// and the file stays as the other program left it. A save that fails
// leaves no new file behind.
//
// Before the in-place path overwrites a byte it builds the whole document
// in memory, so that nothing but a write can fail once the overwrite
// begins: that path takes the file's size once more in memory. After its
// write, and again after its sync, it checks that the open file is as large
// as the document and still in the state the write left it in: a file
// another program cut or wrote into meanwhile is file_changed (the file is
// then as that program left it), never a save.
//
// `meanwhile` runs on the calling thread while the file is synced on a
// second one (on the in-place path: before the first overwrite), so that the
// caller can prepare its output during the wait; the save returns only after
// both. A save that succeeds has called it exactly once, also when nothing
// needed syncing; a failing save may have called it or not, and never more
// than once. It must not touch the tree file. It may throw: the save then
// removes its new file (or, in place, gives back the room it reserved, not a
// byte of the old file overwritten), lets the held signals through again and
// passes the exception on. So does an allocation that fails anywhere inside
// the save. `before_commit` runs once as the save commits (see
// BeforeCommit), on every way it saves; its false is a failed save, and its
// undo runs where the rename after it fails.
//
// From the opening of the file until its new file is renamed into place or
// removed (in place: until the rewrite is done), a save holds back SIGINT,
// SIGTERM, SIGHUP and SIGQUIT on the calling thread (threads started from
// `meanwhile` inherit that) and lets a waiting one end the run only then; no
// other thread of the process may take those signals while a save runs.
SaveOutcome save_read_tree(const std::string& path, const std::string& display_name,
                           const NodeList& nodes, const std::vector<std::size_t>& order,
                           const CollapsedList& collapsed, FileBytes& read_from,
                           const LinesAsRead& as_read, const Slicing& slicing,
                           const WhileSyncing& meanwhile = {},
                           const BeforeCommit& before_commit = {});

// True when a save of the tree that `loaded` was read from, under
// `display_name`, with `collapsed` as normalize_collapsed left it, would
// write back the file's own bytes, so that the document need not be built
// nor compared: the file is in the writer's layout and in id order, its
// "nome" is `display_name`, the collapsed list is the one the file holds,
// and the run's edit left the node list as it was (`change` none). Decides
// as the byte comparison would, on the flags the reader set; false where
// they do not suffice.
bool writes_back_file_bytes(const LoadedTree& loaded, std::string_view display_name,
                            const ListChange& change, const CollapsedList& collapsed);

// The save of a run for which writes_back_file_bytes holds, for the file
// read into `read_from`: checks as save_read_tree does that it is a regular
// file, makes it durable while `meanwhile` runs, and leaves it in place. It
// writes nothing, so it needs no right to write the file, nor a file system
// that may be written: the file is synced through a descriptor open for
// reading. It makes no new file either, so it holds no signal back. Calls
// `meanwhile` as save_read_tree does, and `before_commit` once the file is
// found unchanged after the sync (its undo where the file then cannot be
// closed). Returns kept; failed where that save would
// have failed on the same bytes; file_changed when the file is no longer the
// one read once it is synced.
SaveOutcome keep_read_file(const std::string& path, const FileBytes& read_from,
                           const WhileSyncing& meanwhile = {},
                           const BeforeCommit& before_commit = {});

}  // namespace tilv
