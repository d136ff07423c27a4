#pragma once

// The printed tree, in colours or plain marks (display/colours.h). Control
// bytes in ids, texts and the header are shown escaped (\n, \t, \u001b,
// ...), never sent raw. Nothing here fails or changes the tree.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "display/colours.h"
#include "display/plain_tree.h"
#include "ids/node.h"

namespace tilv {

// What finish_printout renders before it writes: large enough that a
// million-branch tree goes out in a few writes, small enough that a tree
// whose output dwarfs its input never sits in memory whole.
inline constexpr std::size_t kPrintoutPiece = std::size_t{4} << 20;

// How the lines of a tree printed in id order (one of the plain shape, see
// display/plain_tree.h: every saved tree) are shared out by default: slices
// of 4096 branches (about a quarter of a megabyte of lines) by one worker
// per usable processor up to kMostPrintoutWorkers, joined in order
// (base/ordered_slices.h), on the calling thread alone below
// kSliceProcessors of those `processors` counts. A tree that the slicing
// cuts into one slice, and any tree printed the general way, is printed on
// the calling thread. Both paths give the same bytes.
Slicing printout_slicing(ProcessorCount* processors);

// The most workers printout_slicing gives the printout, whatever the
// number of processors.
inline constexpr std::size_t kMostPrintoutWorkers = 8;

// What one printout shows: the header line (`display_name`, highlighted only
// without a search root) and every visible branch under it. `nodes` is in
// id order (put_in_id_order), so that the tree is not put in order twice.
// A branch is hidden-collapsed, its children not
// shown, when its id is a valid id listed in `collapsed` and it has children.
// The branch with the empty id is shown but never descended into. Texts are
// highlighted only within the subtree of `search_root` (everywhere when it is
// empty); the branch with `touched_id` is shown in amber instead. The lists
// and texts must outlive every Printout started from it and stay unchanged.
// `marking` says how hidden, touched and found are shown. `plain_shape`
// says that `nodes` are known to be of the plain shape
// (display/plain_tree.h; the reader checked it, and the edit changed no id
// since), so that only what the printer needs of the shape is worked out.
// With `lines` (a view of a saved tree, which keeps no node list), `nodes`
// is empty and each branch is read from its line as it is printed.
struct PrintRequest {
  std::string_view display_name;
  const NodeList& nodes;
  const CollapsedList& collapsed;
  std::string_view search_text;
  std::string_view search_root;
  std::string_view touched_id;
  Marking marking = Marking::colours;
  bool plain_shape = false;
  const BranchLines* lines = nullptr;
};

// The branches `request` prints from: its lines where it has them, which
// leave the node list empty.
inline std::size_t printed_count(const PrintRequest& request) {
  return request.lines != nullptr ? request.lines->size() : request.nodes.size();
}

// A printout rendered in parts: some of it into memory ahead of time (while
// the tree is being saved), the rest straight to the output at the end.
// The bytes are the same whatever the parts. Time grows with the size of the
// tree plus the size of the output, whatever the tree's depth.
struct PrintoutState;
struct Printout {
  std::unique_ptr<PrintoutState> state;
  Printout();
  ~Printout();
  Printout(Printout&&) noexcept;
  Printout& operator=(Printout&&) noexcept;
};

// Prepares the printout of `request`: the shape of the tree is worked out,
// checked in slices cut as `shape_slicing` says (display/plain_tree.h),
// nothing is rendered yet; the lines will be rendered as `slicing` says.
Printout start_printout(const PrintRequest& request, const Slicing& slicing,
                        const Slicing& shape_slicing);

// Renders the header and lines into memory, in order from where it stands,
// until about `budget` bytes are held: past it by at most a part of a slice
// (kRingPart and a line, base/ordered_slices.h; a line on the calling
// thread alone). A tree printed the general
// way is rendered at the end only, past its header.
void render_ahead(Printout& printout, std::size_t budget);

// Has finish_printout start no thread: what is left of `printout` is
// rendered on the calling thread, the same bytes. A thread started then
// might make its allocator anew, which takes more memory than any bound
// could tell; this takes only what printout_memory_bound says.
void finish_on_calling_thread(Printout& printout);

// The most memory that finish_printout may take beyond what `printout`
// holds already, so that a caller can make sure of that much before it
// commits to the printout: its buffers and its workers' (for the longest
// line the tree's ids and texts allow), their stacks, and the stack of the
// general way; not the allocators that new threads may make. Linear in the
// number of branches; call it once.
std::size_t printout_memory_bound(const Printout& printout);

// Writes what was rendered ahead to `out`, then renders and writes the
// rest, a few megabytes at a time. Call once.
void finish_printout(Printout& printout, std::ostream& out);

}  // namespace tilv
