#include "display/plain_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_scan.h"
#include "base/fork_join.h"
#include "ids/branch_id.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// What one pass over an id tells: whether it is valid and written plainly
// (no leading zeros, no final "."; such an id is the only spelling of its
// number, so id order and text agree on equality), its depth, and where its
// last field starts.
struct PlainId {
  bool plain = false;
  std::size_t depth = 0;
  std::size_t last_field = 0;
};

// The fields of one id: digits, with dots between them.
PlainId read_plain_id_by_bytes(std::string_view id) {
  PlainId result;
  const char* begin = id.data();
  const char* end = begin + id.size();
  for (const char* at = begin;;) {
    const char* field = at;
    while (at < end && static_cast<unsigned char>(*at) - unsigned{'0'} < 10) {
      ++at;
    }
    auto length = static_cast<std::size_t>(at - field);
    if (length == 0 || (length > 1 && *field == '0') || length > 10 ||
        (length == 10 && std::string_view(field, length) > "2147483647")) {
      return result;
    }
    if (at == end) {
      result.plain = true;
      result.last_field = static_cast<std::size_t>(field - begin);
      return result;
    }
    if (*at != '.') {
      return result;
    }
    ++result.depth;
    ++at;
  }
}

#if defined(__SSE2__)
// One bit per byte of an id of four to sixteen bytes for its digits, its
// dots and its zeros. The id is read with two loads that overlap in the
// middle, straight into registers: a block assembled in memory piece by
// piece would stall its own load.
struct IdBits {
  unsigned digits = 0;
  unsigned dots = 0;
  unsigned zeros = 0;
};

IdBits id_bits(std::string_view id) {
  std::size_t size = id.size();
  __m128i block;
  std::size_t half = size >= 8 ? 8 : 4;
  if (half == 8) {
    block = _mm_set_epi64x(static_cast<long long>(load_word<std::uint64_t>(id.data() + size - 8)),
                           static_cast<long long>(load_word<std::uint64_t>(id.data())));
  } else {
    block = _mm_set_epi32(0, 0, static_cast<int>(load_word<std::uint32_t>(id.data() + size - 4)),
                          static_cast<int>(load_word<std::uint32_t>(id.data())));
  }
  // Bytes from '0' to '9' are those that stay put when clamped to the range.
  __m128i clamped = _mm_min_epu8(_mm_max_epu8(block, _mm_set1_epi8('0')), _mm_set1_epi8('9'));
  auto bits_of = [size, half](__m128i found) {
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(found));
    unsigned low = (1u << half) - 1;
    return (bits & low) | (((bits >> half) & low) << (size - half));
  };
  IdBits bits;
  bits.digits = bits_of(_mm_cmpeq_epi8(clamped, block));
  bits.dots = bits_of(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')));
  bits.zeros = bits_of(_mm_cmpeq_epi8(block, _mm_set1_epi8('0')));
  return bits;
}

// std::popcount becomes a library call where the target may lack the
// instruction; sixteen bits are counted in a few steps.
std::size_t count_bits(unsigned bits) {
  bits -= (bits >> 1) & 0x5555u;
  bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
  bits = (bits + (bits >> 4)) & 0x0f0fu;
  return (bits + (bits >> 8)) & 0x1fu;
}

// Nearly every id has four to sixteen bytes: they are judged at once from
// their bits, without a step per byte. Ten digits in a row need the
// comparison with the largest part, which the reading by bytes makes.
PlainId read_plain_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 16) {
    return read_plain_id_by_bytes(id);
  }
  IdBits bits = id_bits(id);
  unsigned all = (1u << id.size()) - 1;
  unsigned digits = bits.digits & all;
  unsigned two = digits & (digits >> 1);
  unsigned eight = two & (two >> 2);
  eight &= eight >> 4;
  if ((eight & (two >> 8)) != 0) {
    return read_plain_id_by_bytes(id);
  }
  unsigned dots = bits.dots & all;
  unsigned field_starts = ((dots << 1) | 1u) & all;
  PlainId result;
  if ((digits | dots) != all || (dots & 1u) != 0 || (dots >> (id.size() - 1)) != 0 ||
      (dots & (dots >> 1)) != 0 || (field_starts & bits.zeros & (digits >> 1)) != 0) {
    return result;
  }
  result.plain = true;
  result.depth = count_bits(dots);
  result.last_field = dots == 0 ? 0 : static_cast<std::size_t>(std::bit_width(dots));
  return result;
}
#else
PlainId read_plain_id(std::string_view id) { return read_plain_id_by_bytes(id); }
#endif

// Plain fields compare as numbers by length, then by bytes.
bool field_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  // A field has a few digits: a step per digit costs less than a call.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i];
    }
  }
  return false;
}

// Whether `a` and `b` agree in their first `size` bytes. Ids are short: two
// loads that may overlap compare them without a call.
bool same_start(const char* a, const char* b, std::size_t size) {
  if (size >= 8 && size <= 16) {
    return load_word<std::uint64_t>(a) == load_word<std::uint64_t>(b) &&
           load_word<std::uint64_t>(a + size - 8) == load_word<std::uint64_t>(b + size - 8);
  }
  if (size >= 4 && size < 8) {
    return load_word<std::uint32_t>(a) == load_word<std::uint32_t>(b) &&
           load_word<std::uint32_t>(a + size - 4) == load_word<std::uint32_t>(b + size - 4);
  }
  return std::memcmp(a, b, size) == 0;
}

// Whether `id` may follow `prev` in the print order of a plain tree: as
// the first child of `prev`, or as the next sibling of `prev` or of one of
// its ancestors. Those ancestors' ids are the leading fields of `prev`, so
// the pair alone decides, and the list can be checked in slices.
bool may_follow(std::string_view prev, const PlainId& prev_read, std::string_view id,
                const PlainId& read) {
  if (read.depth > prev_read.depth + 1) {
    return false;
  }
  std::size_t parent_and_dot = read.last_field;
  if (read.depth == prev_read.depth + 1) {
    return parent_and_dot == prev.size() + 1 && same_start(id.data(), prev.data(), prev.size());
  }
  if (prev.size() < parent_and_dot || !same_start(prev.data(), id.data(), parent_and_dot)) {
    return false;
  }
  // The field of `prev` at the depth of `id`: plain, so digits up to a dot.
  std::size_t end = parent_and_dot;
  while (end < prev.size() && prev[end] != '.') {
    ++end;
  }
  return field_less(prev.substr(parent_and_dot, end - parent_and_dot), id.substr(parent_and_dot));
}

constexpr std::size_t kNoDepth = static_cast<std::size_t>(-1);

// What the check of one slice leaves for the pass that joins the slices.
// Inside the slice every branch that a later one of the slice follows as a
// sibling is marked at once; the rest depends on the branches still open
// where the slice starts, which only the slices before it know.
struct SliceSummary {
  bool fits = false;
  std::size_t low = kNoDepth;  // the shallowest depth in the slice
  // Where the slice ends: its open entries, at depths low, low + 1, ...
  std::vector<std::size_t> open;
  // Depths, in order, of the entries shallower than all before them in the
  // slice: the open entry of that depth where the slice starts, if any, has
  // a next sibling.
  std::vector<std::size_t> before;
  // For each block start in the slice: the slice's lowest depth until then
  // and its open entries that are ancestors of it, shallowest first.
  std::vector<std::size_t> block_low;
  std::vector<std::size_t> block_offsets = {0};
  std::vector<std::size_t> block_open;
};

// Takes entry `i` of depth `depth` into the slice's open entries.
void open_entry(PlainTree& tree, SliceSummary& slice, std::size_t i, std::size_t depth) {
  if (depth < slice.low) {
    slice.before.push_back(depth);
    slice.low = depth;
    slice.open.clear();
  } else if (std::size_t rel = depth - slice.low; rel < slice.open.size()) {
    tree.has_next_sibling[slice.open[rel]] = 1;
    slice.open.resize(rel);
  }
  slice.open.push_back(i);
}

void note_block_start(SliceSummary& slice, std::size_t depth) {
  slice.block_low.push_back(slice.low);
  if (slice.low != kNoDepth && depth > slice.low) {
    slice.block_open.insert(slice.block_open.end(), slice.open.begin(),
                            slice.open.begin() + static_cast<std::ptrdiff_t>(depth - slice.low));
  }
  slice.block_offsets.push_back(slice.block_open.size());
}

// Checks entries [begin, end) of the print order against the entry before
// each, filling their depths and what `slice` keeps.
bool check_shape_range(const NodeList& nodes, PlainTree& tree, std::size_t begin, std::size_t end,
                       SliceSummary& slice) {
  std::string_view prev;
  PlainId prev_read;
  if (begin > 0) {
    prev = nodes[tree.positions()[begin - 1]].id;
    prev_read = read_plain_id(prev);
  }
  // The next block start, counted to instead of a division per branch.
  std::size_t next_block = kNoDepth;
  if (tree.block != 0) {
    next_block = (begin + tree.block - 1) / tree.block * tree.block;
  }
  const std::vector<std::size_t>& positions = tree.positions();
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_in_order(nodes, positions, i);
    prefetch_id_in_order(nodes, positions, i);
    std::string_view id = nodes[positions[i]].id;
    PlainId read = read_plain_id(id);
    if (!read.plain || (i == 0 ? read.depth != 0 : !may_follow(prev, prev_read, id, read))) {
      return false;
    }
    tree.depth[i] = static_cast<std::uint32_t>(read.depth);
    if (i == next_block) {
      note_block_start(slice, read.depth);
      next_block += tree.block;
    }
    open_entry(tree, slice, i, read.depth);
    prev = id;
    prev_read = read;
  }
  return true;
}

// Joins the slices in order, carrying the entries open between them: marks
// what each slice left to the slices before it and writes the ancestors of
// every block start. A slice starts no deeper than one past the end of the
// one before, so the entries it keeps open from before are always there.
void join_slices(PlainTree& tree, const std::vector<SliceSummary>& slices) {
  std::vector<std::size_t> open;
  tree.ancestor_offsets.assign(1, 0);
  tree.ancestors.clear();
  for (const SliceSummary& slice : slices) {
    for (std::size_t b = 0; b < slice.block_low.size(); ++b) {
      std::size_t block_start = tree.ancestor_offsets.size() - 1;
      std::size_t depth = tree.depth[block_start * tree.block];
      auto from_before = static_cast<std::ptrdiff_t>(std::min(slice.block_low[b], depth));
      tree.ancestors.insert(tree.ancestors.end(), open.begin(), open.begin() + from_before);
      tree.ancestors.insert(
          tree.ancestors.end(),
          slice.block_open.begin() + static_cast<std::ptrdiff_t>(slice.block_offsets[b]),
          slice.block_open.begin() + static_cast<std::ptrdiff_t>(slice.block_offsets[b + 1]));
      tree.ancestor_offsets.push_back(tree.ancestors.size());
    }
    for (std::size_t depth : slice.before) {
      if (depth < open.size()) {
        tree.has_next_sibling[open[depth]] = 1;
      }
    }
    if (slice.low != kNoDepth) {
      open.resize(slice.low);
      open.insert(open.end(), slice.open.begin(), slice.open.end());
    }
  }
}

// Checks the whole order, in slices on several threads for a large tree.
bool check_shape(const NodeList& nodes, PlainTree& tree, const Slicing& slicing) {
  std::size_t count = tree.positions().size();
  tree.depth.resize(count);
  tree.has_next_sibling.assign(count, 0);
  std::vector<SliceSummary> slices(slice_count(slicing, count));
  for_each_slice(slices.size(), [&](std::size_t slice) {
    SliceRange range = slice_range(count, slices.size(), slice);
    slices[slice].fits = check_shape_range(nodes, tree, range.begin, range.end, slices[slice]);
  });
  if (!std::all_of(slices.begin(), slices.end(),
                   [](const SliceSummary& slice) { return slice.fits; })) {
    return false;
  }
  join_slices(tree, slices);
  return true;
}

}  // namespace

bool plain_tree_in_order(const NodeList& nodes, const std::vector<std::size_t>& order,
                         PlainTree& tree, const Slicing& slicing, std::size_t block) {
  // The caller's order is the print order: a copy would cost a word a
  // branch at the run's fullest moment.
  tree.order.clear();
  tree.in_order = &order;
  tree.block = block;
  return check_shape(nodes, tree, slicing);
}

}  // namespace tilv
