#include "store/document.h"

#include <algorithm>

#include "base/byte_scan.h"
#include "base/ordered_slices.h"
#include "store/escape.h"
#include "store/layout.h"
#include "store/reader.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// Room for the lines of `count` branches of usual length; a longer line
// only makes the buffer grow once more.
std::size_t line_room(std::size_t count) { return count * 72; }

bool written_as_is(std::string_view text) { return span_without(text, '"', '\\') == text.size(); }

// The one spelling of a branch line, for both paths. Nearly every line
// needs no escape: its size is then known before its first byte, so room is
// made once and the pieces copied in, instead of an append for each.
void put_node(std::string& out, const Node& node, bool last) {
  std::string_view id(node.id);
  std::string_view nome(node.nome);
  std::string_view end = last ? layout::kLast : layout::kMore;
  if (written_as_is(id) && written_as_is(nome)) {
    std::size_t at = out.size();
    out.resize(at + layout::kBranchOpen.size() + id.size() + layout::kBranchMiddle.size() +
               nome.size() + layout::kBranchClose.size() + end.size());
    char* to = copy_piece(out.data() + at, layout::kBranchOpen);
    to = copy_piece(copy_piece(to, id), layout::kBranchMiddle);
    to = copy_piece(copy_piece(to, nome), layout::kBranchClose);
    copy_piece(to, end);
    return;
  }
  out += layout::kBranchOpen;
  append_escaped(out, id);
  out += layout::kBranchMiddle;
  append_escaped(out, nome);
  out += layout::kBranchClose;
  out += end;
}

// The lines of the branches [begin, end).
void put_node_range(std::string& out, const Document& document, std::size_t begin,
                    std::size_t end) {
  const NodeList& nodes = document.nodes;
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_text_ahead(nodes, i);
    put_node(out, nodes[i], i + 1 == nodes.size());
  }
}

// The same, cut into parts where the lines grow long (a deep chain's ids).
void put_node_parts(SliceParts& parts, const Document& document, std::size_t begin,
                    std::size_t end) {
  const NodeList& nodes = document.nodes;
  for (std::size_t i = begin; i < end; ++i) {
    if (parts.full() && !parts.next_part()) {
      return;
    }
    prefetch_text_ahead(nodes, i);
    put_node(parts.text(), nodes[i], i + 1 == nodes.size());
  }
}

void put_head(std::string& out, const Document& document) {
  out += layout::kHead;
  append_escaped(out, layout::kMarca);
  out += layout::kAfterMarca;
  append_escaped(out, document.display_name);
  out += layout::kAfterName;
}

void put_collapsed(std::string& out, const CollapsedList& collapsed, std::size_t i) {
  out += layout::kEntryOpen;
  append_escaped(out, collapsed[i]);
  out += layout::kEntryClose;
  out += i + 1 == collapsed.size() ? layout::kLast : layout::kMore;
}

struct Builder {
  const PieceSink& take;
  std::string buffer;
  bool ok = true;
};

void hand_over(Builder& builder) {
  if (builder.ok && !builder.buffer.empty()) {
    builder.ok = builder.take(builder.buffer);
  }
  builder.buffer.clear();
}

void hand_over_when_full(Builder& builder) {
  if (builder.buffer.size() >= kDocumentPiece) {
    hand_over(builder);
  }
}

void put_nodes_serially(Builder& builder, const Document& document) {
  // A piece is handed over the moment it is full, before the buffer would
  // have to grow and be copied.
  const NodeList& nodes = document.nodes;
  for (std::size_t i = 0; i < nodes.size() && builder.ok; ++i) {
    prefetch_text_ahead(nodes, i);
    put_node(builder.buffer, nodes[i], i + 1 == nodes.size());
    hand_over_when_full(builder);
  }
}

void put_nodes_in_slices(Builder& builder, const Document& document, const Slicing& slicing) {
  hand_over(builder);  // the head goes first, on its own
  if (!builder.ok) {
    return;
  }
  std::size_t items = document.nodes.size();
  std::size_t per_slice = std::max<std::size_t>(slicing.per_slice, 1);
  std::size_t slices = (items + per_slice - 1) / per_slice;
  auto fill = [&](std::size_t slice, SliceParts& parts) {
    std::size_t begin = slice * per_slice;
    std::size_t end = std::min(begin + per_slice, items);
    parts.text().reserve(std::min(line_room(end - begin), parts.part_bytes()));
    put_node_parts(parts, document, begin, end);
  };
  auto take = [&builder](std::string& piece) {
    builder.ok = builder.take(piece);
    return builder.ok;
  };
  fill_slices_in_order({0, 0}, slices, slice_count(slicing, items), fill, take);
}

// Hands `lines` over as they stand, a piece at a time: the save finds in
// them the file's own bytes and compares nothing.
void hand_over_as_read(Builder& builder, std::string_view lines) {
  for (std::size_t at = 0; at < lines.size() && builder.ok; at += kDocumentPiece) {
    builder.ok = builder.take(lines.substr(at, kDocumentPiece));
  }
}

// The lines the caller already has, and the one it asks to be formatted
// anew in their place.
void hand_over_lines(Builder& builder, const Document& document) {
  hand_over(builder);
  const LinesAsRead& as_read = document.as_read;
  std::string_view lines = as_read.lines;
  if (as_read.replaced_from == LinesAsRead::kNone) {
    hand_over_as_read(builder, lines);
    return;
  }
  std::size_t start = line_start(lines, as_read.replaced_from);
  std::size_t end =
      start + line_start(lines.substr(start), as_read.replaced_to - as_read.replaced_from);
  hand_over_as_read(builder, lines.substr(0, start));
  put_node_range(builder.buffer, document, as_read.replaced_from, as_read.formatted_to);
  if (builder.ok) {
    hand_over(builder);
  }
  hand_over_as_read(builder, lines.substr(end));
}

void put_collapsed_list(Builder& builder, const CollapsedList& collapsed) {
  for (std::size_t i = 0; i < collapsed.size() && builder.ok; ++i) {
    put_collapsed(builder.buffer, collapsed, i);
    hand_over_when_full(builder);
  }
}

// Room for the whole document of a small tree, or for one piece of a large
// one. A whole piece for a small tree costs the tool little, but it made
// every save of a sanitizer build several times slower.
std::size_t first_reserve(const Document& document) {
  std::size_t estimate = 256 + line_room(document.nodes.size()) + document.collapsed.size() * 16;
  return std::min(estimate, kDocumentPiece + 4096);
}

}  // namespace

namespace {

// True when the line at `at` of `lines` is the branch `id`'s and the
// `count` lines after it are those of branches under it.
bool lines_under(std::string_view lines, std::size_t at, std::string_view id, std::size_t count) {
  std::string own = std::string(layout::kBranchOpen) + std::string(id) + '"';
  std::string under = std::string(layout::kBranchOpen) + std::string(id) + '.';
  std::size_t start = line_start(lines, at);
  if (lines.substr(start, own.size()) != own) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    start += line_start(lines.substr(start), 1);
    if (lines.substr(start, under.size()) != under) {
      return false;
    }
  }
  return true;
}

}  // namespace

LinesAsRead lines_as_read(const LoadedTree& loaded, const NodeList& nodes,
                          const ListChange& change) {
  if (!loaded.saved_layout || !loaded.in_id_order || change.kind == ListChange::Kind::ids) {
    return {};
  }
  std::string_view lines = loaded.bytes.view().substr(
      loaded.branch_lines_begin, loaded.branch_lines_end - loaded.branch_lines_begin);
  std::size_t at = change.at;
  switch (change.kind) {
    case ListChange::Kind::none:
      return {lines};
    case ListChange::Kind::one_text:
      return {lines, at, at + 1, at + 1};
    case ListChange::Kind::under_removed:
      // The branch's own line is formatted with the removed ones' place:
      // whether it now ends the list, and so goes without its comma, follows
      // from its place in the order alone.
      return lines_under(lines, at, nodes[at].id, change.removed)
                 ? LinesAsRead{lines, at, at + 1 + change.removed, at + 1}
                 : LinesAsRead{};
    case ListChange::Kind::ids:
      break;
  }
  return {};
}

Slicing document_slicing(ProcessorCount* processors) {
  return slicing_by_processors(4096, processors, kSliceProcessors);
}

bool build_document(const Document& document, const PieceSink& take, const Slicing& slicing) {
  Builder builder{take, {}};
  builder.buffer.reserve(first_reserve(document));
  put_head(builder.buffer, document);
  if (document.as_read.lines.data() != nullptr) {
    hand_over_lines(builder, document);
  } else if (slice_count(slicing, document.nodes.size()) < 2) {
    put_nodes_serially(builder, document);
  } else {
    put_nodes_in_slices(builder, document, slicing);
  }
  if (builder.ok) {
    builder.buffer += layout::kBetween;
    put_collapsed_list(builder, document.collapsed);
    builder.buffer += layout::kTail;
  }
  hand_over(builder);
  return builder.ok;
}

}  // namespace tilv
