#pragma once

// The tree file: where it lies, its exact layout, and reading and writing it.
// Only a missing file is an empty tree; one that is there but cannot be
// read fails the read, and text that is not understood is skipped. Saving writes a whole new file
// beside the old one and renames it into place, so a failed or interrupted save leaves the old file
// as it was, and a file that another program changed since it was read is not saved over. Runs on
// one tree take turns through TreeLock.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ids/node.h"
#include "store/document.h"
#include "store/file_bytes.h"
#include "store/saved_layout_reader.h"

namespace tilv {

// The brand written under "marca": "tilvor".
const std::string& marca();

// The tree file path for `tree_name`: the name itself when its extension is
// exactly ".json", else the name with ".json" appended.
std::string tree_file_path(std::string_view tree_name);

// The display name of a tree file path: its final file name less the
// extension. Never empty for a result of tree_file_path.
std::string display_name_of(std::string_view path);

// The escaped form of `text` for a JSON string, without the quotes.
std::string json_escape(std::string_view text);

// Decodes the escapes of a JSON string body.
std::string json_unescape(std::string_view text);

struct LoadedTree {
  NodeList nodes;
  CollapsedList collapsed;
  // The file is there but could not be opened or its bytes could not all be
  // read (no permission, a link loop, a read error, no memory for them). The
  // lists are then empty and must not be saved: that would put an empty tree
  // in the place of one that was only unreadable.
  bool read_failed = false;
  // The file changed while it was read (its stamp after the read is not the
  // one before it, or it ended short of its size): the bytes may mix two
  // states of it, so the lists are empty and the run must end untouched.
  bool changed_while_read = false;

  // What a save may use to skip work. `saved_layout` is true when the file
  // is byte for byte in the writer's layout: the four members in order with
  // the brand under "marca", every value escaped exactly as json_escape
  // writes it. It says nothing about the order of the branches or whether
  // the collapsed list is normalised; `in_id_order` adds that the branches
  // stand in id_less order (no branch before one it sorts after), and
  // `collapsed_as_read` is a copy of the collapsed list as the file holds it
  // and `name_in_file` the decoded "nome". All three are only set when
  // `saved_layout` is. So when `saved_layout` and `in_id_order` hold,
  // `name_in_file` is the display name, normalize_collapsed leaves
  // `collapsed_as_read` as it is and the run changed neither list, the
  // writer would write back the file's bytes exactly.
  bool saved_layout = false;
  bool in_id_order = false;
  // Where the branch lines stand in `bytes` (only set with `saved_layout`).
  std::size_t branch_lines_begin = 0;
  std::size_t branch_lines_end = 0;
  std::string name_in_file;
  CollapsedList collapsed_as_read;

  // What the reader saw beyond the lists, so that the run can tell a tree
  // it could not fully read from a file that is no tree at all. Each is
  // false (or zero) for a missing, unreadable or empty file. A file in the
  // saved layout holds both keys by construction and skips nothing; for any
  // other the general scanner reports: `found_branch` that it found at least
  // one branch object, `found_galhos_key` and `found_recolhidos_key` that
  // the text holds that key in quotes anywhere, `blank` that the bytes are
  // white space alone or one empty object with white space around and
  // inside it, and `skipped_objects` how many objects after the document's
  // own "{" the branch pattern did not match (each "{" that stands outside
  // every branch match and outside a string counts as one), and
  // `first_skipped_line` the line (from 1) where the first of them starts.
  bool found_branch = false;
  bool found_galhos_key = false;
  bool found_recolhidos_key = false;
  bool blank = false;
  std::size_t skipped_objects = 0;
  std::size_t first_skipped_line = 0;

  // The file's bytes and the arena beside them, which the texts of `nodes`
  // refer to: keep the LoadedTree alive for as long as the nodes (or copies
  // of them) are used, and write the run's new texts into bytes.texts().
  FileBytes bytes;
};

// Reads the tree file at `path`. A file that is missing (no such name, a
// directory on the way that is missing, is a file or may not be searched)
// or is not a regular file gives two empty lists, and the save then says
// whether one can be written there; one that is there but may not be
// opened, or that fails while it is read, gives them with `read_failed`
// set, and one that another program changed while it was read with
// `changed_while_read`. The bytes are read into memory of the run's own
// (store/file_bytes.h). A file in the writer's layout is read by the
// saved-layout reader, on several processors when it is large; anything
// else by the general scanner. Both give the same lists.
// The read and the saved layout are cut into slices by `processors`.
LoadedTree load_tree_file(const std::string& path, ProcessorCount* processors = nullptr);

// Work for the calling thread while the saved bytes go to the disk.
using WhileSyncing = std::function<void()>;

// What a save does as it commits, after its last check of the tree file and
// just before its rename, its first overwrite in place or its keeping of
// the file: false gives the save up there, with nothing of the tree file
// changed. The run renames its kept previous file here.
using BeforeCommit = std::function<bool()>;

// How a save of a tree read from its file ended.
enum class SaveOutcome {
  replaced,      // a new file was renamed into place
  kept,          // the file read holds the document and stays in place
  rewritten,     // the file read was overwritten in place
  failed,        // nothing could be saved; the file is as it was
  file_changed,  // the file changed since it was read: nothing was saved
};

// A test's way into a save (store/save_probe.h); a run saves without one.
struct SaveProbe;

// Writes the tree to `path` in the fixed layout: nodes in id order, the
// collapsed list normalised. The caller has already put `collapsed` through
// normalize_collapsed against `nodes` and holds `order`, the positions of
// `nodes` as sorted_order gives them: the writer trusts both as they stand.
// The caller's lists are not changed. Returns false when the file could not
// be written completely; the old file then stays as it was and no temporary
// file is left behind.
//
// `meanwhile` runs on the calling thread while the file is synced on a
// second one (on the in-place path: before the first overwrite), so that the
// caller can prepare its output during the wait; the save returns only after
// both. A save that returns true has called it exactly once, also when
// nothing needed syncing; a failing save may have called it or not, and
// never more than once. It must not touch the tree file. It may throw: the
// save then removes its new file (or, in place, gives back the room it
// reserved, not a byte of the old file overwritten), lets the held signals
// through again and passes the exception on. So does an allocation that
// fails anywhere inside the save.
//
// A save holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT on the calling thread
// (threads started from `meanwhile` inherit that) and lets a waiting one end
// the run only once the new file is renamed into place or removed; no other
// thread of the process may take those signals while a save runs.
bool save_normalized_file(const std::string& path, const std::string& display_name,
                          const NodeList& nodes, const std::vector<std::size_t>& order,
                          const CollapsedList& collapsed, const WhileSyncing& meanwhile = {});

// The same as save_normalized_file for a tree read from `path` into
// `read_from`, which `nodes` may borrow from. Where the file is no longer the
// one read (FileBytes::unchanged_at) when the save would commit, the save
// gives up as it does on a failed write and returns file_changed: no new
// file is left and the file stays as the other program left it. The bytes
// the document repeats are compared with `read_from`, the run's own copy of
// the file. A save that writes back the file's own bytes needs no right to
// write it (see keep_read_file); any other fails where the file may not be
// written. Before the in-place path overwrites a byte it builds the whole
// document in memory, so that nothing but a write can fail once the
// overwrite begins: that path takes the file's size once more in memory.
// After its write, and again after its sync, it checks that the open file
// is as large as the document and still in the state the write left it in:
// a file another program cut or wrote into meanwhile is file_changed (the
// file is then as that program left it), never a save.
SaveOutcome save_read_tree(const std::string& path, const std::string& display_name,
                           const NodeList& nodes, const std::vector<std::size_t>& order,
                           const CollapsedList& collapsed, FileBytes& read_from,
                           const WhileSyncing& meanwhile = {});

// What an edit did to the list, for lines_as_read, beside changing it: the
// text of the branch at position `at` changed (`removed_under` 0), or the
// `removed_under` branches that stood under that branch, `id`, are gone (a
// prune). Every other branch is as it was, in its place; `branches` is the
// size of the list after the edit. `at` kNone: not known.
struct LinesEdit {
  std::size_t at = LinesAsRead::kNone;
  std::size_t removed_under = 0;
  std::string_view id;
  std::size_t branches = 0;
};

// The branch lines of the file that `loaded` was read from, as far as the
// writer would write them again byte for byte: the file is in the writer's
// layout and in id order, and the run changed no branch (`branches_changed`
// false), or made only the change `edit` tells of (a prune's removed lines
// are checked to be the lines under its branch, right after it). None (no
// data) otherwise. A run that only collapses, expands, searches, shows the
// tree under another name, edits one text or prunes then copies them
// instead of formatting a million lines.
LinesAsRead lines_as_read(const LoadedTree& loaded, bool branches_changed,
                          const LinesEdit& edit = {});

// As above, with `as_read` the file's own branch lines as lines_as_read
// gives them: they go into the new file as they stand, but for the one
// rewritten. With no lines, the lines are formatted as above, in slices as
// `slicing` says (store/document.h).
// `before_commit` runs once as the save commits (see BeforeCommit), on
// every way it saves; its false is a failed save.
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
// and the run changed no branch (`branches_changed` false). Decides as the
// byte comparison would, on the flags the reader set; false where they do
// not suffice.
bool writes_back_file_bytes(const LoadedTree& loaded, std::string_view display_name,
                            bool branches_changed, const CollapsedList& collapsed);

// The save of a run for which writes_back_file_bytes holds, for the file
// read into `read_from`: checks as save_read_tree does that it is a regular
// file, makes it durable while `meanwhile` runs, and leaves it in place. It
// writes nothing, so it needs no right to write the file, nor a file system
// that may be written: the file is synced through a descriptor open for
// reading. Calls `meanwhile` as save_read_tree does, and `before_commit`
// once the file is found unchanged after the sync. Returns kept; failed
// where that save would have failed on the same bytes; file_changed when
// the file is no longer the one read once it is synced.
SaveOutcome keep_read_file(const std::string& path, const FileBytes& read_from,
                           const WhileSyncing& meanwhile = {},
                           const BeforeCommit& before_commit = {});

// An exclusive hold on one tree, from before its file is read until after it
// is saved. Released when destroyed, and by the kernel if the process dies.
// `held` says that the run may save: the tree file is locked, or it is
// missing and its directory is locked. A run that is not held must end
// without a save.
struct TreeLock {
  int directory_fd = -1;
  int file_fd = -1;
  bool held = false;
  TreeLock() = default;
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;
  ~TreeLock();
};

// How long lock_tree waits in all for other runs on the same tree.
inline constexpr int kLockWaitSeconds = 10;

// Takes the lock for the tree file at `path`, waiting up to ten seconds in
// all for other runs to finish: the directory's flock where the directory
// may be opened, and the tree file's own flock where it is a regular file
// this run may read, each run excluding every other whichever of the two
// they could take. Once it holds the lock it removes the new files that
// saves of this tree file (and of its kept previous file, the name with "~"
// appended) left behind when they were killed before they could finish,
// where the directory may be listed. Fails, with `error` filled with the
// message that the run prints behind "tilvor: ", when another run held on
// past the wait, and when no lock that every run takes can be had: a file
// system without locks, or a missing tree file in a directory that may not
// be opened. Succeeds without `held` where there is nothing a save could
// replace: a missing directory, a tree file that is not a regular file or
// may not be read (the read then reports it). The file's lock guards a save
// only until its new file is renamed into place, so a save makes no change
// in the directory after that rename.
bool lock_tree(const std::string& path, TreeLock& lock, std::string& error);

// Gives the lock up before the lock object goes away.
void unlock_tree(TreeLock& lock);

}  // namespace tilv
