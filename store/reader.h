#pragma once

// Reading the tree file. Only a missing file is an empty tree; one that is
// there but cannot be read fails the read, and text that is not understood
// is skipped (and counted, so that the run can keep what it drops).

#include <cstddef>
#include <string>

#include "base/fork_join.h"
#include "ids/node.h"
#include "store/file_bytes.h"
#include "store/general_scanner.h"

namespace tilv {

// How a large file is read: slices of this many bytes, each by a pread of
// its own thread, side by side. The reading is mostly the kernel's copy out
// of its cached pages and the faults of the fresh memory it copies into,
// which several processors share out well; below two slices one read on
// the calling thread costs less than starting a thread.
Slicing file_read_slicing(ProcessorCount* processors);

// A file this large or larger is read into memory mapped for it alone,
// with large pages asked for: the faults of fresh memory taken a small page
// at a time cost more than the read itself. A smaller one takes memory of
// the allocator's.
inline constexpr std::size_t kLargePagesFrom = std::size_t{2} << 20;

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

  // What a save may use to skip work (writes_back_file_bytes). Set only
  // when the file is byte for byte in the writer's layout (`saved_layout`,
  // store/layout.h): `in_id_order`, no branch before one it sorts after
  // (id_less); the collapsed list and the "nome" as the file holds them.
  bool saved_layout = false;
  bool in_id_order = false;
  // With `in_id_order`: the list is of the plain shape (display/
  // plain_tree.h), so the renumbering rules of an add, a delete or a move,
  // which keep ids in the written form in their order, keep it in order,
  // and each branch's first child stands right after it.
  bool plain_shape = false;
  // Where the branch lines stand in `bytes` (only set with `saved_layout`).
  std::size_t branch_lines_begin = 0;
  std::size_t branch_lines_end = 0;
  std::string name_in_file;
  CollapsedList collapsed_as_read;

  // What the reader saw beyond the lists, so that the run can tell a tree
  // it could not fully read from a file that is no tree at all; a file in
  // the saved layout holds both keys and skips nothing. All false (or zero)
  // for a missing, unreadable or empty file.
  ScanNotes notes;

  // For a view (load_tree_file): a list of the plain shape in the writer's
  // layout and in id order, kept as its lines alone, `nodes` then empty.
  BranchLines lines;

  // The file's bytes and the arena beside them, which the texts of `nodes`
  // refer to: keep the LoadedTree alive for as long as the nodes (or copies
  // of them) are used, and write the run's new texts into bytes.texts().
  FileBytes bytes;
};

// Reads the tree file at `path`. A file that is missing (no such name, a
// directory on the way that is missing, is a file or may not be searched)
// or is not a regular file gives two empty lists, and the save then says
// whether one can be written there. A file in the writer's layout is read
// by the saved-layout reader, anything else by the general scanner; both
// give the same lists. The read and the saved layout are cut into slices
// by `processors`. With `lines_only`, for a run that changes no branch, a
// list that the saved-layout reader finds of the plain shape is kept as
// its lines alone.
struct ReadProbe;  // a test's step inside the read (store/read_seam.h)
LoadedTree load_tree_file(const std::string& path, ProcessorCount* processors, bool lines_only,
                          const ReadProbe* probe = nullptr);

}  // namespace tilv
