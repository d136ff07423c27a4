#include "display/render.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/byte_scan.h"
#include "base/ordered_slices.h"
#include "display/child_index.h"
#include "display/colours.h"
#include "display/plain_tree.h"
#include "display/shown_text.h"
#include "ids/branch_id.h"
#include "tree/id_index.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kOpenLevel = "│   ";
constexpr std::string_view kClosedLevel = "    ";

// What every line depends on besides its place in the tree.
struct LineStyle {
  const NodeList* nodes = nullptr;
  const BranchLines* lines = nullptr;  // where the branches are read from, if not `nodes`
  // Only valid ids can hide children; an entry whose branch has no children
  // hides nothing, which the lookup of the children already tells. Asked
  // once for every branch with children, nearly always in vain: the
  // index's filter answers most of those without reading a key.
  IdIndex collapsed;
  bool any_collapsed = false;
  std::string_view search_text;
  std::string_view search_root;
  std::string_view touched_id;
  bool plain_marks = false;
  HitMarks hit{kPink, kReset};
};

LineStyle make_style(const NodeList& nodes, const CollapsedList& collapsed,
                     std::string_view search_text, std::string_view search_root,
                     std::string_view touched_id, Marking marking) {
  LineStyle style{&nodes,      nullptr,   make_id_index(collapsed.size()), false, search_text,
                  search_root, touched_id};
  if (marking == Marking::plain) {
    style.plain_marks = true;
    style.hit = HitMarks{kPlainHitOpen, kPlainHitClose};
  }
  for (const std::string& entry : collapsed) {
    if (valid_id(entry)) {
      add_id(style.collapsed, entry);
      style.any_collapsed = true;
    }
  }
  return style;
}

bool listed_collapsed(const LineStyle& style, std::string_view id) {
  return style.any_collapsed && find_id(style.collapsed, id) != nullptr;
}

// True when append_shown would append `text` as it stands: no byte below
// 0x20, none 0x7f. A short text (most ids and texts) is read with two
// loads that may overlap, straight into a register: a block assembled in
// memory piece by piece would stall its own load.
[[gnu::always_inline]] inline bool shown_as_is(std::string_view text) {
#if defined(__SSE2__)
  std::size_t size = text.size();
  if (size >= 4 && size < 16) {
    __m128i block;
    if (size >= 8) {
      block =
          _mm_set_epi64x(static_cast<long long>(load_word<std::uint64_t>(text.data())),
                         static_cast<long long>(load_word<std::uint64_t>(text.data() + size - 8)));
    } else {
      auto first = static_cast<int>(load_word<std::uint32_t>(text.data()));
      auto last = static_cast<int>(load_word<std::uint32_t>(text.data() + size - 4));
      block = _mm_set_epi32(first, last, first, last);
    }
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1f)), block);
    __m128i rubout = _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7f));
    return _mm_movemask_epi8(_mm_or_si128(control, rubout)) == 0;
  }
#endif
  return span_without(text, '\x7f', '\x7f') == text.size();
}

// A line whose texts need no escape and whose branch is neither hidden nor
// touched, nearly every line of a tree: its size is known before its first
// byte, so room is made once and the pieces copied in, instead of an
// append for each. With `search`, the text goes after the room, its hits
// highlighted.
[[gnu::always_inline]] inline void write_plain_branch(std::string& line, std::string_view prefix,
                                                      std::string_view branch, std::string_view id,
                                                      std::string_view nome,
                                                      std::string_view search,
                                                      const HitMarks& hit) {
  std::size_t at = line.size();
  std::size_t text_room = search.empty() ? nome.size() + 1 : 0;
  line.resize(at + prefix.size() + branch.size() + id.size() + 1 + text_room);
  char* to = copy_piece(copy_piece(copy_piece(line.data() + at, prefix), branch), id);
  *to++ = ' ';
  if (search.empty()) {
    *copy_piece(to, nome) = '\n';
    return;
  }
  append_highlighted_as_is(line, nome, search, hit);
  line.push_back('\n');
}

// Texts are highlighted only within the subtree of the search root.
bool in_search(const LineStyle& style, std::string_view id) {
  return style.search_root.empty() || is_descendant_or_self(style.search_root, id);
}

// A branch line that needs an escape or a mark, without colours: the text
// of the touched branch is not searched, as its amber covers any pink.
void write_marked_branch(std::string& line, const LineStyle& style, std::string_view prefix,
                         bool last, const Node& node, bool touched, bool hidden) {
  std::string_view id(node.id);
  line.append(prefix);
  line.append(last ? kLastBranch : kBranch);
  append_shown(line, id);
  line.push_back(' ');
  append_highlighted(line, node.nome, style.search_text, !touched && in_search(style, id),
                     style.hit);
  if (hidden) {
    line.append(kPlainCollapsedMark);
  }
  if (touched) {
    line.append(kPlainTouchedMark);
  }
  line.push_back('\n');
}

// The one spelling of a branch line, for every path of the printer.
void write_branch(std::string& line, const LineStyle& style, std::string_view prefix, bool last,
                  const Node& node, bool hidden) {
  std::string_view id(node.id);
  std::string_view nome(node.nome);
  // No touched id means no touched branch, also for a branch whose id is empty.
  bool touched = !style.touched_id.empty() && id == style.touched_id;
  if (!touched && !hidden && shown_as_is(id) && shown_as_is(nome)) {
    bool searched = !style.search_text.empty() && in_search(style, id);
    write_plain_branch(line, prefix, last ? kLastBranch : kBranch, id, nome,
                       searched ? style.search_text : std::string_view(), style.hit);
    return;
  }
  if (style.plain_marks) {
    write_marked_branch(line, style, prefix, last, node, touched, hidden);
    return;
  }
  line.append(prefix);
  line.append(last ? kLastBranch : kBranch);
  if (touched) {
    append_colored(line, id, kAmber);
  } else if (hidden) {
    append_colored(line, id, kCyan);
  } else {
    append_shown(line, id);
  }
  line.push_back(' ');
  if (touched) {
    append_colored(line, nome, kAmber);
  } else {
    append_highlighted(line, nome, style.search_text, in_search(style, id));
  }
  line.push_back('\n');
}

void write_out(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Depth-first with a stack of its own: the depth of a tree is the input's to
// choose. The children of each id are printed under every branch with that
// id; the empty id, a child of itself, is printed but never descended into.
void print_children(const LineStyle& style, const ChildIndex& index, std::string_view parent,
                    std::string prefix, std::string& buffer, std::ostream& out) {
  const NodeList& nodes = *style.nodes;
  struct Level {
    ChildSpan rest;
    std::size_t prefix_size;
  };
  std::vector<Level> stack;
  stack.push_back({children_in(index, parent), prefix.size()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.rest.begin == level.rest.end) {
      stack.pop_back();
      continue;
    }
    const Node& node = nodes[*level.rest.begin++];
    std::string_view id(node.id);
    bool last = level.rest.begin == level.rest.end;
    prefix.resize(level.prefix_size);
    ChildSpan children = id.empty() ? ChildSpan{} : children_in(index, id);
    bool has_children = children.begin != children.end;
    bool hidden = has_children && listed_collapsed(style, id);
    write_branch(buffer, style, prefix, last, node, hidden);
    if (buffer.size() >= kPrintoutPiece) {
      write_out(out, buffer);
      buffer.clear();
    }
    if (has_children && !hidden) {
      prefix.append(last ? kClosedLevel : kOpenLevel);
      stack.push_back({children, prefix.size()});
    }
  }
}

// How many lines of a printout of lines are read into nodes at a time.
constexpr std::size_t kLinesAtOnce = 4096;

// The nodes a printing reads from entry `first` on: the node list, or for a
// printout of lines, those lines read into nodes of the window's own.
struct NodeWindow {
  const NodeList* nodes = nullptr;  // null: `read`
  std::size_t first = 0;
  NodeList read;
  TextArena texts;  // what `read` decoded

  const NodeList& list() const { return nodes != nullptr ? *nodes : read; }
};

// The window over entries [begin, end) of a plain tree's print order.
NodeWindow window_of(const LineStyle& style, std::size_t begin, std::size_t end) {
  NodeWindow window;
  if (style.lines == nullptr) {
    window.nodes = style.nodes;
    return window;
  }
  const BranchLines& lines = *style.lines;
  window.first = begin;
  window.read.resize(end - begin);
  // Room for every escaped text of the window, where it has one.
  char* room = nullptr;
  for (std::size_t i = begin; i < end && room == nullptr; ++i) {
    room = lines.starts[i].escaped != 0
               ? window.texts.room(static_cast<std::size_t>(lines.line_end(end - 1) -
                                                            (lines.bytes + lines.starts[begin].at)))
               : nullptr;
  }
  for (std::size_t i = begin; i < end; ++i) {
    lines.read(lines, i, window.read[i - begin], window.texts, room);
  }
  return window;
}

// Where the printing of a plain tree stands: the next entry of its order and
// its depth, the prefix of the latest line and where each depth's prefix
// ends in it, and, inside the subtree of a hidden branch, that branch's
// depth and id.
struct PlainCursor {
  std::size_t next = 0;
  std::size_t depth = 0;
  std::string prefix;
  std::vector<std::size_t> prefix_at_depth = {0};
  // Where the subtree of the open branch at each depth ends: a branch is its
  // parent's last child where its own subtree ends there too.
  std::vector<std::size_t> end_at_depth;
};

// The depth of entry `after`, the first past the subtree of `id` (of depth
// `depth`), from its line or from the bytes of `id` past its parent.
std::size_t depth_past(const LineStyle& style, const PlainTree& tree, std::string_view id,
                       std::size_t depth, std::size_t after) {
  return tree.lines != nullptr ? tree.lines->starts[after].depth
                               : depth_after(id, depth, plain_id(tree, *style.nodes, after));
}

// The cursor that printing from the top would have on reaching entry
// `begin`. Its ancestors are the prefixes of its id, down to the shallowest
// hidden one, and the end of each one's subtree is searched for from
// `begin` up to where its parent's ends: a branch's parent can lie the whole
// tree back.
PlainCursor plain_cursor_at(const LineStyle& style, const PlainTree& tree, std::size_t begin) {
  PlainCursor cursor;
  cursor.next = begin;
  if (begin >= tree.count) {
    return cursor;
  }
  const NodeList& nodes = *style.nodes;
  std::string_view id = plain_id(tree, nodes, begin);
  std::size_t depth = vetted_depth(tree, nodes, begin);
  cursor.depth = depth;
  std::vector<std::size_t> ends_of_ancestors;  // where each ancestor's id ends in `id`
  std::string_view hidden;                     // the shallowest hidden one hides all below it
  for (std::size_t dot = id.find('.'); ends_of_ancestors.size() < depth && hidden.empty();
       dot = id.find('.', dot + 1)) {
    if (listed_collapsed(style, id.substr(0, dot))) {
      hidden = id.substr(0, dot);
    } else {
      ends_of_ancestors.push_back(dot);
    }
  }
  std::size_t open = ends_of_ancestors.size();
  cursor.end_at_depth.assign(open, 0);
  cursor.prefix_at_depth.resize(depth + 1);
  for (std::size_t level = 0; level < open; ++level) {
    std::size_t bound = level == 0 ? tree.count : cursor.end_at_depth[level - 1];
    std::string_view ancestor = id.substr(0, ends_of_ancestors[level]);
    cursor.end_at_depth[level] = subtree_end(tree, nodes, ancestor, begin + 1, bound);
    cursor.prefix.append(cursor.end_at_depth[level] < bound ? kOpenLevel : kClosedLevel);
    cursor.prefix_at_depth[level + 1] = cursor.prefix.size();
  }
  if (!hidden.empty()) {  // the printing goes on past the hidden subtree
    std::size_t bound = open == 0 ? tree.count : cursor.end_at_depth[open - 1];
    cursor.next = subtree_end(tree, nodes, hidden, begin + 1, bound);
    cursor.depth =
        cursor.next < tree.count ? depth_past(style, tree, hidden, open, cursor.next) : open;
  }
  return cursor;
}

// The lines of a plain tree from the cursor up to entry `end`, appended to
// `out`; stops early, between lines, once `out` holds `stop_at` bytes. Its
// id order is its print order, so each line needs only its depth and
// whether a sibling follows.
void print_window(const LineStyle& style, const PlainTree& tree, PlainCursor& cursor,
                  std::size_t end, std::string& out, std::size_t stop_at,
                  const NodeWindow& window) {
  const NodeList& nodes = window.list();
  std::size_t count = tree.count;
  for (; cursor.next < end && out.size() < stop_at; ++cursor.next) {
    std::size_t i = cursor.next;
    const Node& node = nodes[i - window.first];
    std::size_t depth = cursor.depth;
    std::string_view next = i + 1 < count ? nodes[i + 1 - window.first].id.view() : "";
    bool has_children = next.size() > node.id.size() && next[node.id.size()] == '.';
    // A sibling follows the branch unless its subtree ends where its parent's does.
    std::size_t bound = depth == 0 ? count : cursor.end_at_depth[depth - 1];
    std::size_t after =
        has_children ? subtree_end(tree, *style.nodes, node.id, i + 2, bound) : i + 1;
    bool last = after == bound;
    if (has_children) {
      cursor.end_at_depth.resize(depth + 1);
      cursor.end_at_depth[depth] = after;
    }
    // What follows a branch that has a sibling but no child is that sibling.
    cursor.depth = has_children              ? depth + 1
                   : !last || i + 1 >= count ? depth
                   : tree.lines != nullptr   ? tree.lines->starts[i + 1].depth
                                             : depth_after(node.id, depth, next);
    if (window.nodes != nullptr) {  // a window's own nodes were just read in turn
      prefetch_text_ahead(nodes, i - window.first);
    }
    bool hidden = has_children && listed_collapsed(style, node.id);
    cursor.prefix.resize(cursor.prefix_at_depth[depth]);
    write_branch(out, style, cursor.prefix, last, node, hidden);
    if (hidden) {  // the printing goes on past its subtree, whose end is known
      cursor.next = after - 1;
      cursor.depth =
          !last || after >= count ? depth : depth_past(style, tree, node.id, depth, after);
    } else if (has_children) {
      cursor.prefix.append(last ? kClosedLevel : kOpenLevel);
      cursor.prefix_at_depth.resize(depth + 2);
      cursor.prefix_at_depth[depth + 1] = cursor.prefix.size();
    }
  }
}

// print_window over windows of the entries from the cursor up to `end`,
// each with the entry after it, whose id tells the depth that follows.
void print_plain(const LineStyle& style, const PlainTree& tree, PlainCursor& cursor,
                 std::size_t end, std::string& out, std::size_t stop_at) {
  std::size_t count = tree.count;
  while (cursor.next < end && out.size() < stop_at) {
    std::size_t to = style.lines == nullptr ? end : std::min(end, cursor.next + kLinesAtOnce);
    print_window(style, tree, cursor, to, out, stop_at,
                 window_of(style, cursor.next, std::min(to + 1, count)));
  }
}

}  // namespace

struct PrintoutState {
  LineStyle style;
  std::string_view display_name;
  bool plain = false;
  PlainTree tree;
  std::size_t per_slice = 1;
  Slicing slicing;          // as the printout was started with
  std::size_t workers = 0;  // 0: the calling thread prints alone
  // Those of the sliced path that finish_printout starts: `workers`, or none
  // (finish_on_calling_thread).
  std::size_t finish_workers = 0;
  PlainCursor cursor;       // where the calling thread alone stands
  SlicePosition next_part;  // where the sliced path stands
  bool header_done = false;
  // The general way's children, found as the printout starts, so that the
  // printing itself takes no memory in proportion to the tree.
  ChildIndex index;
  std::vector<std::string> ahead;
  std::size_t ahead_bytes = 0;
  std::size_t slices_ahead = 0;       // slices of lines among `ahead`
  std::size_t slice_bytes_ahead = 0;  // and their bytes
};

Printout::Printout() = default;
Printout::~Printout() = default;
Printout::Printout(Printout&&) noexcept = default;
Printout& Printout::operator=(Printout&&) noexcept = default;

namespace {

std::size_t plain_slices(const PrintoutState& state) {
  return (state.tree.count + state.per_slice - 1) / state.per_slice;
}

// A slice's lines in parts: a deep chain's lines grow with its depth.
void fill_plain_slice(const PrintoutState& state, std::size_t slice, SliceParts& parts) {
  std::size_t begin = slice * state.per_slice;
  std::size_t end = std::min(begin + state.per_slice, state.tree.count);
  parts.text().reserve(std::min((end - begin) * 80, parts.part_bytes()));
  PlainCursor cursor = plain_cursor_at(state.style, state.tree, begin);
  print_plain(state.style, state.tree, cursor, end, parts.text(), parts.part_bytes());
  while (cursor.next < end && parts.next_part()) {
    print_plain(state.style, state.tree, cursor, end, parts.text(), parts.part_bytes());
  }
}

void keep_ahead(PrintoutState& state, std::string& piece) {
  state.ahead_bytes += piece.size();
  state.ahead.push_back(std::move(piece));
}

void render_header(PrintoutState& state) {
  if (state.header_done) {
    return;
  }
  std::string header;
  append_highlighted(header, state.display_name, state.style.search_text,
                     state.style.search_root.empty(), state.style.hit);
  header.push_back('\n');
  keep_ahead(state, header);
  state.header_done = true;
}

std::size_t printout_workers(const PrintoutState& state, const Slicing& slicing) {
  std::size_t workers = state.plain ? slice_count(slicing, state.tree.count) : 1;
  return workers < 2 ? 0 : workers;  // the general way, and a small tree, on the calling thread
}

Printout start_with(const PrintRequest& request, bool plain, const PlainTree& tree,
                    const Slicing& slicing) {
  Printout printout;
  printout.state = std::make_unique<PrintoutState>();
  PrintoutState& state = *printout.state;
  state.style = make_style(request.nodes, request.collapsed, request.search_text,
                           request.search_root, request.touched_id, request.marking);
  state.style.lines = request.lines;
  state.display_name = request.display_name;
  state.plain = plain;
  state.tree = tree;
  state.per_slice = std::max<std::size_t>(slicing.per_slice, 1);
  state.slicing = slicing;
  state.workers = printout_workers(state, slicing);
  state.finish_workers = state.workers;
  if (!plain) {
    state.index = build_child_index(request.nodes);
  }
  return printout;
}

}  // namespace

Slicing printout_slicing(ProcessorCount* processors) {
  // The lines are copied from all over the tree's memory: past eight
  // workers its bandwidth is spent, and more of them only wait on it and
  // on each other.
  return slicing_by_processors(4096, processors, kSliceProcessors, kMostPrintoutWorkers);
}

Printout start_printout(const PrintRequest& request, const Slicing& slicing,
                        const Slicing& shape_slicing) {
  PlainTree tree;
  tree.vetted = request.plain_shape || request.lines != nullptr;
  tree.lines = request.lines;
  bool plain = plain_tree_in_order(request.nodes, printed_count(request), tree, shape_slicing);
  return start_with(request, plain, tree, slicing);
}

namespace {

// Past the budget by one part at most (base/ordered_slices.h), which may
// end in the middle of a slice. What the workers fill beyond the budget is
// thrown away and filled again after the save, so they are handed only the
// slices the budget looks to need, judged by the size of those rendered so
// far: the first is rendered here, alone. Where slices shrink further on
// (hidden subtrees), the estimate grows with each round that falls short.
void render_slices_ahead(PrintoutState& state, std::size_t budget) {
  std::size_t slices = plain_slices(state);
  auto fill = [&state](std::size_t slice, SliceParts& parts) {
    fill_plain_slice(state, slice, parts);
  };
  auto take = [&state, budget](std::string& piece) {
    state.slice_bytes_ahead += piece.size();
    keep_ahead(state, piece);
    return state.ahead_bytes < budget;
  };
  auto render = [&](std::size_t last, std::size_t workers) {
    std::size_t from = state.next_part.slice;
    state.next_part = fill_slices_in_order(state.next_part, last, workers, fill, take);
    state.slices_ahead += state.next_part.slice - from;
  };
  if (state.slices_ahead == 0 && state.ahead_bytes < budget && state.next_part.slice < slices) {
    render(state.next_part.slice + 1, 0);
  }
  while (state.ahead_bytes < budget && state.next_part.slice < slices) {
    std::size_t slices_seen = std::max<std::size_t>(state.slices_ahead, 1);
    std::size_t per_slice = std::max<std::size_t>(state.slice_bytes_ahead / slices_seen, 1);
    std::size_t estimate = (budget - state.ahead_bytes) / per_slice + 1;
    // Judged by one slice, half the estimate, so as not to overshoot by
    // much where the first slice is small; judged by more, all of it.
    std::size_t wanted = state.slices_ahead == 1 ? estimate / 2 + 1 : estimate;
    render(std::min(slices, state.next_part.slice + wanted), state.workers);
  }
}

}  // namespace

void render_ahead(Printout& printout, std::size_t budget) {
  PrintoutState& state = *printout.state;
  render_header(state);
  if (!state.plain) {
    return;
  }
  std::size_t count = state.tree.count;
  if (state.workers == 0) {
    std::string lines;
    if (budget > state.ahead_bytes) {
      print_plain(state.style, state.tree, state.cursor, count, lines, budget - state.ahead_bytes);
    }
    keep_ahead(state, lines);
    return;
  }
  render_slices_ahead(state, budget);
}

namespace {

// The longest id and the longest text of `nodes`.
struct LongestParts {
  std::size_t id = 0;
  std::size_t text = 0;
};

// In slices as the printout's lines are: a pass over every branch, which
// on one thread would cost a view about 2% of its time at a million
// branches.
LongestParts longest_parts(const LineStyle& style, std::size_t count, const Slicing& slicing) {
  std::size_t slices = slice_count(slicing, count);
  std::vector<LongestParts> found(slices);
  for_each_slice(slices, [&](std::size_t slice) {
    SliceRange range = slice_range(count, slices, slice);
    LongestParts longest;
    for (std::size_t at = range.begin; at < range.end; at += kLinesAtOnce) {
      std::size_t to = std::min(range.end, at + kLinesAtOnce);
      NodeWindow window = window_of(style, at, to);
      for (std::size_t i = at; i < to; ++i) {
        const Node& node = window.list()[i - window.first];
        longest.id = std::max(longest.id, node.id.size());
        longest.text = std::max(longest.text, node.nome.size());
      }
    }
    found[slice] = longest;
  });
  LongestParts longest;
  for (const LongestParts& part : found) {
    longest.id = std::max(longest.id, part.id);
    longest.text = std::max(longest.text, part.text);
  }
  return longest;
}

// Room for a string that grows by doubling to `bytes`: at the last growth
// it holds the old buffer and one twice as large.
constexpr std::size_t grown(std::size_t bytes) { return 3 * bytes; }

}  // namespace

std::size_t printout_memory_bound(const Printout& printout) {
  const PrintoutState& state = *printout.state;
  // A printout rendered whole ahead has nothing left to take room for.
  bool rendered =
      state.plain && (state.workers == 0 ? state.cursor.next >= state.tree.count
                                         : state.next_part.slice >= plain_slices(state));
  if (rendered) {
    return 0;
  }
  std::size_t count = state.plain ? state.tree.count : state.style.nodes->size();
  LongestParts longest = longest_parts(state.style, count, state.slicing);
  // A branch is as deep as its id has parts; each level of its prefix is
  // one glyph and spaces. Its id is escaped at worst a control byte to six,
  // its text too, with the marks of a search hit around every byte.
  std::size_t depth = longest.id / 2 + 2;
  std::size_t prefix = depth * kOpenLevel.size();
  std::size_t line = prefix + 6 * longest.id + 24 * longest.text + 256;
  // The prefix of each printer, and the depths it keeps; printing lines,
  // also the window of them it reads into nodes, and room for their texts
  // as escaped in the file, a byte to six at most.
  std::size_t window =
      state.style.lines == nullptr
          ? 0
          : (kLinesAtOnce + 1) * (sizeof(Node) + longest.id + 6 * longest.text + 64);
  std::size_t cursor = grown(prefix) + grown(depth * sizeof(std::size_t)) + window;
  std::size_t serial = grown(kPrintoutPiece + 4096 + line) + cursor;
  if (!state.plain) {
    // The general way's stack of levels, beside its prefix and buffer.
    return serial + grown(depth * 4 * sizeof(std::size_t));
  }
  if (state.workers == 0) {
    return serial;
  }
  // The ring's buffers, each a part and a line, the calling thread's cursor,
  // and each worker's cursor and stack.
  std::size_t buffers = state.finish_workers + 4;
  return buffers * grown(kRingPart + line) + cursor +
         state.finish_workers * (cursor + kThreadStack + (std::size_t{64} << 10));
}

void finish_on_calling_thread(Printout& printout) { printout.state->finish_workers = 0; }

void finish_printout(Printout& printout, std::ostream& out) {
  PrintoutState& state = *printout.state;
  render_header(state);
  // The largest piece rendered ahead becomes the buffer for the rest on the
  // calling thread, so that its memory is not taken a second time.
  std::string buffer;
  for (std::string& piece : state.ahead) {
    write_out(out, piece);
    if (piece.capacity() > buffer.capacity()) {
      buffer.swap(piece);
    }
    std::string().swap(piece);
  }
  state.ahead.clear();
  buffer.clear();
  if (!state.plain) {
    buffer.reserve(kPrintoutPiece + 4096);
    print_children(state.style, state.index, "", std::string(), buffer, out);
    write_out(out, buffer);
    return;
  }
  if (state.workers == 0) {
    // A small tree was rendered whole ahead: nothing is left to take room for.
    if (state.cursor.next < state.tree.count) {
      buffer.reserve(kPrintoutPiece + 4096);
    }
    while (state.cursor.next < state.tree.count) {
      print_plain(state.style, state.tree, state.cursor, state.tree.count, buffer, kPrintoutPiece);
      write_out(out, buffer);
      buffer.clear();
    }
    return;
  }
  std::string().swap(buffer);
  fill_slices_in_order(
      state.next_part, plain_slices(state), state.finish_workers,
      [&state](std::size_t slice, SliceParts& parts) { fill_plain_slice(state, slice, parts); },
      [&out](std::string& piece) {
        write_out(out, piece);
        return true;
      });
  state.next_part = {plain_slices(state), 0};
}

}  // namespace tilv
