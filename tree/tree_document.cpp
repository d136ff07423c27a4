#include "tree/tree_document.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "base/system.h"
#include "ids/part_reader.h"
#include "tree/id_index.h"
#include "tree/neighbour_order.h"
#include "tree/passes.h"

namespace tilv {

bool has_id(const NodeList& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) { return node.id == id; });
}

bool has_children(const NodeList& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const Node& node) { return parent_view(node.id) == id; });
}

void add_unique_id(CollapsedList& collapsed, std::string_view id) {
  if (std::find(collapsed.begin(), collapsed.end(), id) == collapsed.end()) {
    collapsed.emplace_back(id);
  }
}

void remove_id(CollapsedList& collapsed, std::string_view id) {
  std::erase_if(collapsed, [&](const std::string& entry) { return entry == id; });
}

namespace {

constexpr std::uint8_t kExists = 1;
constexpr std::uint8_t kHasChildren = 2;

// An id with the hashes the entries' index is asked for: its own and its
// parent's.
struct HashedId {
  std::string_view id;
  std::string_view parent;
  std::uint64_t hash = 0;
  std::uint64_t parent_hash = 0;
};

// A short id, as nearly every one is, is read once as two words (within its
// own twelve bytes when it stands inline), and both hashes and the parent
// come from them; a long one is read as bytes.
HashedId hashed(const Text& text) {
  HashedId result;
  result.id = text;
  std::size_t size = result.id.size();
  if (kShortIdWords && size <= 16) {
    ShortIdWords words =
        text.is_inline() ? short_id_words_within_twelve(text.data()) : short_id_words(result.id);
    std::size_t dot = last_dot(words, size);
    result.parent = dot == size ? std::string_view() : result.id.substr(0, dot);
    result.hash = prefix_hash(words, size);
    result.parent_hash = prefix_hash(words, result.parent.size());
    return result;
  }
  result.parent = parent_view(result.id);
  result.hash = id_hash(result.id);
  result.parent_hash = id_hash(result.parent);
  return result;
}

// True when no entry of `collapsed` sorts before the one before it.
bool in_id_order(const CollapsedList& collapsed) {
  bool previous_plain = !collapsed.empty() && plain_from(collapsed[0], 0);
  for (std::size_t i = 1; i < collapsed.size(); ++i) {
    bool plain = false;
    if (sorts_before(collapsed[i], collapsed[i - 1], previous_plain, plain)) {
      return false;
    }
    previous_plain = plain;
  }
  return true;
}

// How many branches ahead a pass over every id asks for an id's bytes.
constexpr std::size_t kIdsAhead = 16;

// An id too long to stand inline lies in the file (or the arena), a new
// small page every few dozen branches: asked for some branches early, the
// page's translation is found while the ids before it are read. For the
// passes that read every id of nodes[i, end) in turn.
[[gnu::always_inline]] inline void prefetch_id_ahead(const NodeList& nodes, std::size_t i,
                                                     std::size_t end) {
  if (i + kIdsAhead < end && !nodes[i + kIdsAhead].id.is_inline()) {
    __builtin_prefetch(nodes[i + kIdsAhead].id.data());
  }
}

// Marks in `flags` (one per entry, by the ordinal stored in `found`) the
// entries that nodes[begin, end) name or name as a parent.
void mark_entries(const NodeList& nodes, std::size_t begin, std::size_t end, const IdIndex& found,
                  std::vector<std::uint8_t>& flags) {
  // Siblings usually stand together, so a parent the index may hold is
  // looked up once for all of them.
  std::string_view last_parent;
  std::uint64_t last_hash = 0;
  bool asked = false;
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_id_ahead(nodes, i, end);
    HashedId node = hashed(nodes[i].id);
    if (const std::uint32_t* entry = find_hashed_id(found, node.id, node.hash)) {
      flags[*entry] |= kExists;
    }
    if (!may_hold(found, node.parent_hash) ||
        (asked && node.parent_hash == last_hash && same_id(node.parent, last_parent))) {
      continue;
    }
    if (const std::uint32_t* entry = find_hashed_id(found, node.parent, node.parent_hash)) {
      flags[*entry] |= kHasChildren;
    }
    last_parent = node.parent;
    last_hash = node.parent_hash;
    asked = true;
  }
}

}  // namespace

void normalize_collapsed(const NodeList& nodes, CollapsedList& collapsed, const Slicing& slicing) {
  // Index the entries, not the nodes: the collapsed list is small beside a
  // large tree, and one pass over the nodes then answers both questions for
  // every entry. Equal entries share the ordinal of the first.
  IdIndex found = make_id_index(collapsed.size());
  std::vector<std::uint32_t> ordinal(collapsed.size(), 0);
  std::uint32_t distinct = 0;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    if (valid_id(collapsed[i])) {
      ordinal[i] = insert_id(found, collapsed[i], distinct);
      distinct += ordinal[i] == distinct ? 1 : 0;
    }
  }
  std::vector<std::uint8_t> flags(distinct, 0);
  if (distinct > 0) {
    std::size_t slices = slice_count(slicing, nodes.size());
    std::vector<std::vector<std::uint8_t>> slice_flags(slices, flags);
    for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
      mark_entries(nodes, begin, end, found, slice_flags[s]);
    });
    for (const std::vector<std::uint8_t>& marked : slice_flags) {
      for (std::size_t e = 0; e < distinct; ++e) {
        flags[e] |= marked[e];
      }
    }
  }
  // Decide every entry before moving any: the index holds views into them.
  std::vector<char> keep(collapsed.size(), 0);
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    keep[i] = valid_id(collapsed[i]) && flags[ordinal[i]] == (kExists | kHasChildren) ? 1 : 0;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    if (keep[i]) {
      if (kept != i) {
        collapsed[kept] = std::move(collapsed[i]);
      }
      ++kept;
    }
  }
  collapsed.resize(kept);
  // A list read from a saved file is in order already: one pass tells.
  if (!in_id_order(collapsed)) {
    std::stable_sort(collapsed.begin(), collapsed.end(),
                     [](const std::string& a, const std::string& b) { return id_less(a, b); });
  }
  collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
}

namespace {

// The positions i where nodes[i] comes before nodes[i - 1], in order, the
// first `most` of them (so more than most - 1 means at least that many).
// Each slice also reads the id just before it.
std::vector<std::size_t> descents(const NodeList& nodes, std::size_t most, std::size_t slices) {
  std::vector<std::vector<std::size_t>> found(slices);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
    std::size_t from = begin == 0 ? 1 : begin;
    bool previous_plain = from <= end && from < nodes.size() && plain_from(nodes[from - 1].id, 0);
    for (std::size_t i = from; i < end && found[s].size() < most; ++i) {
      bool plain = false;
      if (sorts_before(nodes[i].id, nodes[i - 1].id, previous_plain, plain)) {
        found[s].push_back(i);
      }
      previous_plain = plain;
    }
  });
  std::vector<std::size_t> all;
  for (const std::vector<std::size_t>& part : found) {
    for (std::size_t i = 0; i < part.size() && all.size() < most; ++i) {
      all.push_back(part[i]);
    }
  }
  return all;
}

}  // namespace

namespace {

// An id read once for sorting, as bytes whose plain byte order is id_less:
// each part in an order-preserving variable length, small parts in one
// byte, its first byte telling the length. The part is encoded plus one so
// that the first byte of a part is never zero (later bytes of a long part
// may be). The first eight bytes are packed big-endian into `head`, so that
// most comparisons of a real tree are one integer compare; an id that is a
// prefix of another has zero padding where the longer one's next part
// starts with a byte above zero, and so comes first, as a branch before its
// children. An invalid id has no bytes and sorts before every valid one.
// The keys are sorted side by side, since reaching into the nodes from the
// comparator would miss the cache on nearly every step. Packed, with the
// index in 32 bits, a key has 20 bytes: the keys of a shuffled
// million-branch tree are the largest thing its run holds beside the file
// and the nodes, and the processor reads a head that straddles eight bytes
// at no cost. (Four billion branches would not fit in memory as nodes
// anyway; the tails are counted in 32 bits too.)
struct [[gnu::packed]] SortKey {
  std::uint64_t head = 0;
  std::uint32_t tail_begin = 0;
  std::uint32_t tail_size = 0;
  std::uint32_t index = 0;
};
static_assert(sizeof(SortKey) == 20, "a key without padding");

// Writes the encoding of `value` at `out`; returns its length, one to five
// bytes.
std::size_t put_part(std::uint32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x80 + (1u << 14)) {
    std::uint32_t v = value - 0x80;
    out[0] = static_cast<char>(0x80 | (v >> 8));
    out[1] = static_cast<char>(v & 0xff);
    return 2;
  }
  if (value < 0x80 + (1u << 14) + (1u << 21)) {
    std::uint32_t v = value - 0x80 - (1u << 14);
    out[0] = static_cast<char>(0xc0 | (v >> 16));
    out[1] = static_cast<char>((v >> 8) & 0xff);
    out[2] = static_cast<char>(v & 0xff);
    return 3;
  }
  out[0] = static_cast<char>(0xe0);
  for (int shift = 24, i = 1; shift >= 0; shift -= 8, ++i) {
    out[i] = static_cast<char>((value >> shift) & 0xff);
  }
  return 5;
}

// An id's parts, but the last, take at least two of its bytes each (digits
// and a dot) and at most five encoded: a key of an id of this many bytes or
// fewer fits in a buffer on the stack, a longer one is made in `scratch`.
constexpr std::size_t kIdOnStack = 24;

SortKey key_of(std::string_view id, std::size_t index, std::string& scratch, std::string& tails) {
  SortKey key;
  key.index = static_cast<std::uint32_t>(index);
  char on_stack[5 * (kIdOnStack / 2 + 1)];
  char* encoded = on_stack;
  if (id.size() > kIdOnStack) {
    scratch.resize(5 * (id.size() / 2 + 1));
    encoded = scratch.data();
  }
  std::size_t size = 0;
  PartReader reader{id};
  std::int32_t value = 0;
  while (reader.next(value)) {
    size += put_part(static_cast<std::uint32_t>(value) + 1, encoded + size);
  }
  if (!reader.ok()) {
    return key;
  }
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t byte = i < size ? static_cast<unsigned char>(encoded[i]) : 0;
    head = (head << 8) | byte;
  }
  key.head = head;
  if (size > 8) {
    key.tail_begin = static_cast<std::uint32_t>(tails.size());
    key.tail_size = static_cast<std::uint32_t>(size - 8);
    tails.append(encoded + 8, size - 8);
  }
  return key;
}

}  // namespace

namespace {

// `count` positions of fresh memory, eight bytes a branch, which costs more
// to fault in a small page at a time than to fill.
std::vector<std::size_t> fresh_positions(std::size_t count) {
  std::vector<std::size_t> positions;
  positions.reserve(count);
  prefer_huge_pages(positions.data(), count * sizeof(std::size_t));
  positions.resize(count);
  return positions;
}

// True when a run of `right` positions after one of `left` is placed by
// binary search rather than merged.
bool placed_by_search(std::size_t left, std::size_t right) { return right * 32 < left; }

// Past this many ascending runs a key sort is cheaper than merging them.
constexpr std::size_t kMostRunsToMerge = 16;

// The starts of the ascending runs of `nodes`, with nodes.size() at the end,
// or nothing once there are more than kMostRunsToMerge runs.
std::vector<std::size_t> ascending_runs(const NodeList& nodes, std::size_t slices) {
  std::vector<std::size_t> found = descents(nodes, kMostRunsToMerge, slices);
  if (found.size() == kMostRunsToMerge) {
    return {};
  }
  std::vector<std::size_t> starts = {0};
  starts.insert(starts.end(), found.begin(), found.end());
  starts.push_back(nodes.size());
  return starts;
}

// std::merge of [a, middle) and [middle, b) into `out`, cut into `slices`
// slices of the first stretch. A slice that starts at a[i] takes the ids of
// the second stretch that sort before a[i] from where the previous slice
// stopped: those are exactly the ones a stable merge puts before a[i], so
// every slice writes its own part of `out` and the bytes are the serial ones.
template <class Less>
void merge_in_slices(const std::size_t* a, const std::size_t* middle, const std::size_t* b,
                     std::size_t* out, Less less, std::size_t slices) {
  std::size_t left = static_cast<std::size_t>(middle - a);
  slices = std::min(slices, left);
  if (slices <= 1 || middle == b) {
    std::merge(a, middle, middle, b, out, less);
    return;
  }
  auto cut = [&](std::size_t i) -> const std::size_t* {
    if (i == 0) {
      return middle;
    }
    return i == left ? b : std::lower_bound(middle, b, a[i], less);
  };
  for_each_range(left, slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    const std::size_t* from = cut(begin);
    std::merge(a + begin, a + end, from, cut(end), out + begin + (from - middle), less);
  });
}

// Merges the two ascending stretches [a, middle) and [middle, b) of
// `positions` into `out`, the earlier stretch first among equivalent ids.
// A short stretch is placed by binary search, so that the usual shape after
// an add or a move (a long run and a few appended branches) costs little
// more than the search; stretches of like size merge in slices.
void merge_positions(const NodeList& nodes, const std::size_t* a, const std::size_t* middle,
                     const std::size_t* b, std::size_t* out, std::size_t slices) {
  auto less = [&nodes](std::size_t x, std::size_t y) { return id_less(nodes[x].id, nodes[y].id); };
  std::size_t left = static_cast<std::size_t>(middle - a);
  std::size_t right = static_cast<std::size_t>(b - middle);
  if (placed_by_search(left, right)) {
    for (const std::size_t* next = middle; next != b; ++next) {
      const std::size_t* place = std::upper_bound(a, middle, *next, less);
      out = std::copy(a, place, out);
      *out++ = *next;
      a = place;
    }
    std::copy(a, middle, out);
    return;
  }
  merge_in_slices(a, middle, b, out, less, slices);
}

// The id order of a list that is in order but for a short run at its end
// (the usual shape after an add or a move): the long run's positions are
// written once, in turn, and each of the short run's goes where a binary
// search puts it, after the equivalent ids of the long run, as the merge
// would put it.
std::vector<std::size_t> place_short_run(const NodeList& nodes, std::size_t middle) {
  std::vector<std::size_t> order = fresh_positions(nodes.size());
  std::size_t* out = order.data();
  std::size_t next = 0;
  for (std::size_t j = middle; j < nodes.size(); ++j) {
    std::size_t low = next;
    std::size_t high = middle;
    while (low < high) {
      std::size_t mid = low + (high - low) / 2;
      if (id_less(nodes[j].id, nodes[mid].id)) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    for (; next < low; ++next) {
      *out++ = next;
    }
    *out++ = j;
  }
  for (; next < middle; ++next) {
    *out++ = next;
  }
  return order;
}

std::vector<std::size_t> merge_runs(const NodeList& nodes, std::vector<std::size_t> starts,
                                    std::size_t slices) {
  if (starts.size() == 3 && placed_by_search(starts[1], nodes.size() - starts[1])) {
    return place_short_run(nodes, starts[1]);
  }
  std::vector<std::size_t> order = listed_order(nodes.size());
  if (starts.size() <= 2) {
    return order;
  }
  std::vector<std::size_t> merged = fresh_positions(nodes.size());
  while (starts.size() > 2) {
    std::vector<std::size_t> next_starts = {0};
    std::size_t r = 0;
    for (; r + 2 < starts.size(); r += 2) {
      merge_positions(nodes, order.data() + starts[r], order.data() + starts[r + 1],
                      order.data() + starts[r + 2], merged.data() + starts[r], slices);
      next_starts.push_back(starts[r + 2]);
    }
    if (r + 1 < starts.size()) {  // an odd run out, carried over as it is
      std::copy(order.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                order.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]),
                merged.begin() + static_cast<std::ptrdiff_t>(starts[r]));
      next_starts.push_back(starts[r + 1]);
    }
    order.swap(merged);
    starts = std::move(next_starts);
  }
  return order;
}

// The keys of nodes[begin, end) into keys[begin, end), their tails into
// `tails` of their own.
void make_keys(const NodeList& nodes, std::size_t begin, std::size_t end,
               std::vector<SortKey>& keys, std::string& tails) {
  std::string scratch;
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_id_ahead(nodes, i, end);
    keys[i] = key_of(nodes[i].id, i, scratch, tails);
  }
}

struct KeyLess {
  std::string_view tail_bytes;
  bool operator()(const SortKey& x, const SortKey& y) const {
    if (x.head != y.head) {
      return x.head < y.head;
    }
    if (x.tail_size != 0 || y.tail_size != 0) {
      int order = tail_bytes.substr(x.tail_begin, x.tail_size)
                      .compare(tail_bytes.substr(y.tail_begin, y.tail_size));
      if (order != 0) {
        return order < 0;
      }
    }
    return x.index < y.index;  // equivalent ids keep their order
  }
};

struct KeyRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Merges the sorted `ranges` of `keys` into `out` as node positions, by a
// heap of the ranges keyed by their next key, smallest on top.
void merge_ranges(const std::vector<SortKey>& keys, std::vector<KeyRange> ranges,
                  const KeyLess& less, std::size_t* out) {
  std::vector<std::size_t> heap;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (ranges[r].begin < ranges[r].end) {
      heap.push_back(r);
    }
  }
  auto later = [&](std::size_t x, std::size_t y) {
    return less(keys[ranges[y].begin], keys[ranges[x].begin]);
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    KeyRange& range = ranges[heap.back()];
    *out++ = keys[range.begin].index;
    if (++range.begin < range.end) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
}

// Keys that cut the merged order into `parts` parts of about equal size:
// every stretch offers evenly spaced keys, and every so many of those, in
// order, become a cut.
std::vector<SortKey> cut_keys(const std::vector<SortKey>& keys,
                              const std::vector<std::size_t>& bounds, std::size_t parts,
                              const KeyLess& less) {
  std::vector<SortKey> offered;
  for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
    std::size_t length = bounds[s + 1] - bounds[s];
    for (std::size_t j = 1; j < parts && length > 0; ++j) {
      offered.push_back(keys[bounds[s] + length * j / parts]);
    }
  }
  std::sort(offered.begin(), offered.end(), less);
  std::vector<SortKey> cuts;
  for (std::size_t j = 1; j < parts && !offered.empty(); ++j) {
    cuts.push_back(offered[offered.size() * j / parts]);
  }
  return cuts;
}

// Sorts keys[bounds[i], bounds[i + 1]) each on its own, side by side, then
// merges them into `order` as node positions, the merged order cut into
// parts by key that are merged side by side too. The merge needs no second
// copy of the keys, which would cost a large tree more memory than its
// nodes. The order is total (ties fall to the index), so the result is the
// one a single sort gives.
void sort_in_stretches(std::vector<SortKey>& keys, const std::vector<std::size_t>& bounds,
                       const KeyLess& less, std::vector<std::size_t>& order) {
  std::size_t stretches = bounds.size() - 1;
  auto at = [&keys](std::size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(i); };
  for_each_slice(stretches,
                 [&](std::size_t s) { std::sort(at(bounds[s]), at(bounds[s + 1]), less); });
  std::vector<SortKey> cuts = cut_keys(keys, bounds, stretches, less);
  std::size_t parts = cuts.size() + 1;
  // ranges[p][s]: the keys of stretch s that belong to part p.
  std::vector<std::vector<KeyRange>> ranges(parts, std::vector<KeyRange>(stretches));
  std::vector<std::size_t> first_out(parts, 0);
  for (std::size_t s = 0; s < stretches; ++s) {
    std::size_t from = bounds[s];
    for (std::size_t p = 0; p < parts; ++p) {
      std::size_t to =
          p + 1 < parts
              ? static_cast<std::size_t>(
                    std::lower_bound(at(from), at(bounds[s + 1]), cuts[p], less) - keys.begin())
              : bounds[s + 1];
      ranges[p][s] = {from, to};
      if (p + 1 < parts) {
        first_out[p + 1] += to - bounds[s];
      }
      from = to;
    }
  }
  for_each_slice(parts, [&](std::size_t p) {
    merge_ranges(keys, ranges[p], less, order.data() + first_out[p]);
  });
}

std::vector<std::size_t> key_sorted(const NodeList& nodes, std::size_t slices) {
  std::vector<SortKey> keys;
  keys.reserve(nodes.size());
  prefer_huge_pages(keys.data(), nodes.size() * sizeof(SortKey));
  keys.resize(nodes.size());
  std::vector<std::string> tails(slices);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
    make_keys(nodes, begin, end, keys, tails[s]);
  });
  // One string of tails for all, each slice's keys moved to where its own
  // tails now lie.
  std::string all_tails;
  std::vector<std::size_t> bounds = {0};
  for (std::size_t s = 0; s < slices; ++s) {
    SliceRange range = slice_range(nodes.size(), slices, s);
    auto offset = static_cast<std::uint32_t>(all_tails.size());
    for (std::size_t i = range.begin; i < range.end && offset != 0; ++i) {
      keys[i].tail_begin += offset;
    }
    all_tails += tails[s];
    bounds.push_back(range.end);
  }
  std::vector<std::size_t> order = fresh_positions(nodes.size());
  sort_in_stretches(keys, bounds, KeyLess{all_tails}, order);
  return order;
}

}  // namespace

std::vector<std::size_t> listed_order(std::size_t count) {
  std::vector<std::size_t> positions = fresh_positions(count);
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  return positions;
}

std::vector<std::size_t> sorted_order(const NodeList& nodes, const Slicing& slicing) {
  std::size_t slices = slice_count(slicing, nodes.size());
  // A saved file is one ascending run, and an edit leaves at most two: the
  // rest of the tree and the branches it appended.
  std::vector<std::size_t> starts = ascending_runs(nodes, slices);
  if (!starts.empty()) {
    return merge_runs(nodes, std::move(starts), slices);
  }
  return key_sorted(nodes, slices);
}

}  // namespace tilv
