#include "store/saved_layout_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_scan.h"
#include "base/fork_join.h"
#include "base/system.h"
#include "ids/branch_id.h"
#include "store/escape.h"
#include "store/file_bytes.h"
#include "store/layout.h"
#include "tree/neighbour_order.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tilv {

namespace {

using layout::kAfterMarca;
using layout::kAfterName;
using layout::kBetween;
using layout::kBranchClose;
using layout::kBranchMiddle;
using layout::kBranchOpen;
using layout::kEntryClose;
using layout::kEntryOpen;
using layout::kHead;
using layout::kLast;
using layout::kMore;
using layout::kTail;

// Below this many bytes of branch lines a thread costs more than it saves;
// measured with the reader benchmarks (a slice reads about 1 MB in 2 ms).
constexpr std::size_t kBytesPerSlice = std::size_t{1} << 20;

struct Cursor {
  const char* at;
  const char* end;
};

bool take(Cursor& c, std::string_view literal) {
  if (static_cast<std::size_t>(c.end - c.at) < literal.size() ||
      std::memcmp(c.at, literal.data(), literal.size()) != 0) {
    return false;
  }
  c.at += literal.size();
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the escape whose backslash stands at `at` when the writer
// escapes so, else 0. Bytes below 0x20 with a short form never take the
// six-byte form, and the hex digits are lowercase.
std::size_t escape_length(const char* at, const char* end) {
  if (end - at < 2) {
    return 0;
  }
  switch (at[1]) {
    case '"':
    case '\\':
    case 'b':
    case 't':
    case 'n':
    case 'f':
    case 'r':
      return 2;
    case 'u':
      break;
    default:
      return 0;
  }
  if (end - at < 6 || at[2] != '0' || at[3] != '0' || (at[4] != '0' && at[4] != '1') ||
      !is_hex_digit(at[5])) {
    return 0;
  }
  int value = (at[4] - '0') * 16 + (at[5] <= '9' ? at[5] - '0' : at[5] - 'a' + 10);
  bool has_short_form =
      value == 0x08 || value == 0x09 || value == 0x0a || value == 0x0c || value == 0x0d;
  return has_short_form ? 0 : 6;
}

// A value as the writer escapes it, from `c.at` to its closing quote, which
// is left unread. `plain` tells whether it holds no escape at all.
bool take_value(Cursor& c, std::string_view& raw, bool& plain) {
  const char* begin = c.at;
  plain = true;
  for (const char* at = begin;;) {
    at += span_without(std::string_view(at, static_cast<std::size_t>(c.end - at)), '"', '\\');
    if (at == c.end || static_cast<unsigned char>(*at) < 0x20) {
      return false;
    }
    if (*at == '"') {
      raw = std::string_view(begin, static_cast<std::size_t>(at - begin));
      c.at = at;
      return true;
    }
    std::size_t length = escape_length(at, c.end);
    if (length == 0) {
      return false;
    }
    plain = false;
    at += length;
  }
}

// Where one slice puts its decoded texts: room as large as the slice,
// taken at the first escape. Decoding never lengthens a text, so it always
// fits, and no text costs an allocation of its own.
struct DecodedRoom {
  TextArena& owner;
  std::size_t size;
  char* at = nullptr;
};

[[gnu::always_inline]] inline Text text_of(std::string_view raw, bool plain, DecodedRoom& room) {
  if (plain) {
    // The layout puts more than Text::kInline bytes after every value, so a
    // short one is copied inline with one fixed-size copy that stays in the
    // file.
    return raw.size() <= Text::kInline ? Text::inline_from(raw.data(), raw.size())
                                       : room.owner.refer(raw);
  }
  if (room.at == nullptr) {
    room.at = room.owner.room(room.size);
  }
  std::string_view decoded = unescape_into(raw, room.at);
  room.at += decoded.size();
  return room.owner.refer(decoded);
}

std::string decoded(std::string_view raw, bool plain) {
  if (plain) {
    return std::string(raw);
  }
  std::string out;
  append_unescaped(out, raw);
  return out;
}

// The values of one branch line as they stand, and whether each is plain.
struct RawBranch {
  std::string_view id;
  std::string_view text;
  bool id_plain = false;
  bool text_plain = false;
};

// One branch line from `c.at`; `last` when no comma may follow it.
bool take_branch(Cursor& c, bool last, RawBranch& raw) {
  return take(c, kBranchOpen) && take_value(c, raw.id, raw.id_plain) && take(c, kBranchMiddle) &&
         take_value(c, raw.text, raw.text_plain) && take(c, kBranchClose) &&
         take(c, last ? kLast : kMore);
}

// A line that read_saved_layout accepted of the plain shape, read again for
// a printout that keeps no nodes: its id is plain and its text ends where
// the line's closing bytes start, so only an escape is looked for. Each
// escaped text is decoded at `room`.
void read_accepted_line(const BranchLines& lines, std::size_t i, Node& node, TextArena& texts,
                        char*& room) {
  const char* line_end = lines.line_end(i);
  std::string_view id = lines.id(i);
  const char* text = id.data() + id.size() + kBranchMiddle.size();
  std::size_t closing = kBranchClose.size() + (line_end[-2] == ',' ? kMore.size() : kLast.size());
  std::string_view raw(text, static_cast<std::size_t>(line_end - text) - closing);
  DecodedRoom decoded{texts, 0, room};
  node.id = text_of(id, true, decoded);
  node.nome = text_of(raw, lines.starts[i].escaped == 0, decoded);
  room = decoded.at;
}

// The start of the line after the one holding `at`, or `end`.
const char* next_line(const char* at, const char* end) {
  const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return feed == nullptr ? end : static_cast<const char*>(feed) + 1;
}

// The branch lines of one slice, [begin, end) of `lines`, into
// nodes[first, first + count), or where the nodes are not kept into
// lines->starts alone, which then ends at the first id not of the plain
// shape: the list is then read again into nodes. A cache line of its own:
// each slice's reader writes its last id here at every line, and slices
// sharing a line made a million-branch read on 15 cores take 1.3 times the
// processor time for the same instructions.
struct alignas(64) Slice {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
  bool ok = false;
  bool in_order = false;
  bool plain_shape = true;    // so far each id plain and as may_follow allows after the one before
  std::string_view first_id;  // for the checks across slices
  std::string_view last_id;
};

void read_slice(Slice& slice, const char* lines_end, Node* nodes, TextArena& decoded,
                BranchLines* lines) {
  Cursor c{slice.begin, slice.end};
  DecodedRoom room{decoded, static_cast<std::size_t>(slice.end - slice.begin)};
  slice.in_order = true;
  PlainId previous_read;
  std::string_view prev;
  for (std::size_t i = 0; i < slice.count; ++i, prev = slice.last_id) {
    const char* line = c.at;
    RawBranch raw;
    if (!take_branch(c, slice.end == lines_end && i + 1 == slice.count, raw)) {
      return;
    }
    if (nodes != nullptr) {
      nodes[i].id = text_of(raw.id, raw.id_plain, room);
      nodes[i].nome = text_of(raw.text, raw.text_plain, room);
      raw.id = nodes[i].id;
    }
    slice.last_id = raw.id;
    slice.first_id = i == 0 ? raw.id : slice.first_id;
    // Of the plain shape so far, the list is in order too; once it is not
    // (a file the tool did not keep), the order alone is checked from there.
    if (slice.plain_shape) {
      PlainId read =
          i == 0 ? read_plain_id(raw.id) : read_plain_id_after(prev, previous_read, raw.id);
      if (raw.id_plain && read.plain && (i == 0 || may_follow(prev, previous_read, raw.id, read))) {
        previous_read = read;
        if (lines != nullptr) {
          lines->starts[slice.first + i] = {static_cast<std::uint32_t>(line - lines->bytes),
                                            static_cast<std::uint32_t>(raw.id.size()),
                                            static_cast<std::uint32_t>(read.depth),
                                            !raw.text_plain};
        }
        continue;
      }
      slice.plain_shape = false;
      if (lines != nullptr) {
        slice.ok = true;
        return;
      }
    }
    slice.in_order = slice.in_order && (i == 0 || !id_less(raw.id, prev));
  }
  slice.ok = c.at == slice.end;
}

// Cuts [begin, end) into `count` slices at line starts; some may be empty.
std::vector<Slice> cut_slices(const char* begin, const char* end, std::size_t count) {
  std::vector<Slice> slices(count);
  std::size_t size = static_cast<std::size_t>(end - begin);
  const char* at = begin;
  for (std::size_t s = 0; s < count; ++s) {
    slices[s].begin = at;
    const char* target = begin + slice_range(size, count, s).end;
    if (s + 1 == count) {
      at = end;
    } else if (target > at) {
      at = next_line(target - 1, end);
    }
    slices[s].end = at;
  }
  return slices;
}

// Whether the slices are in order and of the plain shape (whose first
// branch is a root) across their joins too, each first branch after the
// last one before it.
void check_joins(const std::vector<Slice>& slices, SavedLayoutRead& read) {
  bool in_order = true;
  bool plain = true;
  const std::string_view* before = nullptr;
  for (const Slice& slice : slices) {
    in_order = in_order && slice.in_order;
    plain = plain && slice.plain_shape;
    if (slice.count == 0) {
      continue;
    }
    std::string_view id = slice.first_id;
    in_order = in_order && (before == nullptr || !id_less(id, *before));
    plain = plain && (before == nullptr
                          ? read_plain_id(id).depth == 0
                          : may_follow(*before, read_plain_id(*before), id, read_plain_id(id)));
    before = &slice.last_id;
  }
  read.in_id_order = in_order;
  read.plain_shape = in_order && plain;
}

// Reads the branch lines side by side into read.nodes, or into `lines`
// alone. Returns false when a line is not of the layout.
bool read_branch_lines(const char* begin, const char* end, std::size_t slice_total,
                       SavedLayoutRead& read, BranchLines* lines) {
  std::vector<Slice> slices = cut_slices(begin, end, std::max<std::size_t>(slice_total, 1));
  for_each_slice(slices.size(), [&slices](std::size_t s) {
    slices[s].count = count_bytes(slices[s].begin, slices[s].end, '\n');
  });
  std::size_t total = 0;
  for (Slice& slice : slices) {
    slice.first = total;
    total += slice.count;
  }
  if (lines != nullptr) {
    lines->starts.reset(new LineStart[total]);
    lines->count = total;
    prefer_huge_pages(lines->starts.get(), total * sizeof(LineStart));
  } else {
    // Room for the one branch an add appends, which would otherwise move
    // the whole list to a fresh one.
    read.nodes.reserve(total + 1);
    prefer_huge_pages(read.nodes.data(), total * sizeof(Node));
    read.nodes.resize(total);
  }
  // Each slice keeps its decoded texts apart until all are done, since the
  // list of rooms is no place for two threads at once.
  std::vector<TextArena> rooms(slices.size());
  for_each_slice(slices.size(), [&](std::size_t s) {
    read_slice(slices[s], end, lines == nullptr ? read.nodes.data() + slices[s].first : nullptr,
               rooms[s], lines);
  });
  for (TextArena& room : rooms) {
    read.decoded.take(room);
  }
  if (!std::all_of(slices.begin(), slices.end(), [](const Slice& s) { return s.ok; })) {
    return false;
  }
  check_joins(slices, read);
  return true;
}

// The collapsed lines and the closing lines, from `c.at` to the end.
bool take_collapsed(Cursor& c, CollapsedList& collapsed) {
  if (take(c, kTail)) {
    return c.at == c.end;
  }
  for (;;) {
    std::string_view raw;
    bool plain = false;
    if (!take(c, kEntryOpen) || !take_value(c, raw, plain) ||
        std::memchr(raw.data(), ']', raw.size()) != nullptr || !take(c, kEntryClose)) {
      return false;
    }
    collapsed.push_back(decoded(raw, plain));
    if (take(c, kLast)) {
      return take(c, kTail) && c.at == c.end;
    }
    if (!take(c, kMore)) {
      return false;
    }
  }
}

// Where the branch lines end: the start of the line "  ],". It is looked
// for from the end, back over the collapsed lines, which are few beside the
// branches; no value holds a line feed, so lines are found exactly. Null
// when the lines after the branches are not those of the layout.
const char* branch_lines_end(const char* begin, const char* end) {
  if (static_cast<std::size_t>(end - begin) < kBetween.size() + kTail.size() ||
      std::memcmp(end - kTail.size(), kTail.data(), kTail.size()) != 0) {
    return nullptr;
  }
  for (const char* line_end = end - kTail.size();;) {
    const char* between = line_end - kBetween.size();
    if (line_end - begin >= static_cast<std::ptrdiff_t>(kBetween.size()) &&
        std::memcmp(between, kBetween.data(), kBetween.size()) == 0 &&
        (between == begin || between[-1] == '\n')) {
      return between;
    }
    if (line_end == begin || line_end[-1] != '\n') {
      return nullptr;
    }
    const char* line = line_end - 1;
    while (line > begin && line[-1] != '\n') {
      --line;
    }
    if (line_end - line < static_cast<std::ptrdiff_t>(kEntryOpen.size()) ||
        std::memcmp(line, kEntryOpen.data(), kEntryOpen.size()) != 0) {
      return nullptr;
    }
    line_end = line;
  }
}

bool fail(SavedLayoutRead& read) {
  read = SavedLayoutRead{};
  return false;
}

}  // namespace

Slicing saved_layout_slicing(ProcessorCount* processors) {
  return slicing_by_processors(kBytesPerSlice, processors);
}

bool read_saved_layout(std::string_view bytes, const Slicing& slicing, SavedLayoutRead& read,
                       BranchLines* lines) {
  read = SavedLayoutRead{};
  Cursor c{bytes.data(), bytes.data() + bytes.size()};
  std::string_view marca;
  std::string_view name;
  bool marca_plain = false;
  bool name_plain = false;
  if (!take(c, kHead) || !take_value(c, marca, marca_plain) || !take(c, kAfterMarca) ||
      !take_value(c, name, name_plain) || !take(c, kAfterName)) {
    return fail(read);
  }
  const char* lines_end = branch_lines_end(c.at, c.end);
  if (lines_end == nullptr || (lines_end != c.at && lines_end[-1] != '\n')) {
    return fail(read);
  }
  // Lines start at 32-bit offsets: a larger file keeps its nodes, and so
  // does a list not of the plain shape, read again.
  BranchLines kept{bytes.data(), lines_end, {}, 0, kBranchOpen.size(), read_accepted_line};
  bool as_lines = lines != nullptr && bytes.size() <= UINT32_MAX;
  std::size_t slices = slice_count(slicing, bytes.size());
  if (!read_branch_lines(c.at, lines_end, slices, read, as_lines ? &kept : nullptr) ||
      (as_lines && !read.plain_shape &&
       !read_branch_lines(c.at, lines_end, slices, read, nullptr))) {
    return fail(read);
  }
  read.lines_begin = static_cast<std::size_t>(c.at - bytes.data());
  read.lines_end = static_cast<std::size_t>(lines_end - bytes.data());
  c.at = lines_end;
  if (!take(c, kBetween) || !take_collapsed(c, read.collapsed)) {
    return fail(read);
  }
  read.marca = decoded(marca, marca_plain);
  read.name = decoded(name, name_plain);
  if (as_lines && read.nodes.empty()) {
    *lines = std::move(kept);
  }
  return true;
}

}  // namespace tilv
