#include "tree/tree_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_scan.h"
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
// own eight bytes when it stands inline), and both hashes and the parent
// come from them; a long one is read as bytes.
HashedId hashed(const Text& text) {
  HashedId result;
  result.id = text;
  std::size_t size = result.id.size();
  if (kShortIdWords && size <= 16) {
    ShortIdWords words =
        text.is_inline() ? short_id_words_within_eight(text.data()) : short_id_words(result.id);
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

// The first position in [from, end) of the ascending ids whose id sorts
// after `id`, or `end`: steps that double from `from` bound it, a binary
// search finds it. A place near `from` costs a comparison or two.
std::size_t place_after(const IdAt& ids, std::string_view id, std::size_t from, std::size_t end) {
  std::size_t low = from;  // nothing before `low` sorts after `id`
  std::size_t high = from;
  for (std::size_t step = 1; high < end && !id_less(id, ids(high)); step *= 2) {
    low = high + 1;
    high = low + step;
  }
  high = std::min(high, end);  // `high` is `end` or sorts after `id`
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (id_less(id, ids(middle))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// Marks in `flags` (by the ordinals of `collapsed`, in id order) the
// entries that name a branch of nodes[0, plain) or its parent: a list of
// the plain shape in id order, where an entry names a branch with children
// when it is the id just before where a search would place it and the id
// there is its child (a first child stands right after its parent). Each
// search starts where the one before in its slice ended, so all of them read
// no more than the list once a slice. Sliced, they leave the calling
// thread: on one it spent 10 ms of a collapse of a million branches in them.
void mark_by_searches(const IdAt& ids, std::size_t plain, const CollapsedList& collapsed,
                      const std::vector<std::uint32_t>& ordinal, std::vector<std::uint8_t>& flags,
                      std::size_t slices) {
  // By entry, not by ordinal: equal entries may fall in two slices.
  std::vector<std::uint8_t> marks(collapsed.size(), 0);
  for_each_range(collapsed.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    std::size_t at = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (valid_id(collapsed[i])) {
        at = place_after(ids, collapsed[i], at, plain);
        marks[i] |= at > 0 && ids(at - 1) == collapsed[i] ? kExists : 0;
        marks[i] |= at < plain && parent_view(ids(at)) == collapsed[i] ? kHasChildren : 0;
      }
    }
  });
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    flags[ordinal[i]] |= marks[i];
  }
}

// normalize_collapsed over the `count` ids `ids` gives, the first `plain`
// of them of the plain shape, the rest those of `nodes` past them.
void normalize_over(const IdAt& ids, const NodeList& nodes, std::size_t count,
                    CollapsedList& collapsed, std::size_t plain, const Slicing& slicing) {
  // A list read from a saved file is in order already: one pass tells.
  auto less = [](const std::string& a, const std::string& b) { return id_less(a, b); };
  if (!std::is_sorted(collapsed.begin(), collapsed.end(), less)) {
    std::stable_sort(collapsed.begin(), collapsed.end(), less);
  }
  // Index the entries, not the nodes: the collapsed list is small beside a
  // large tree, and one pass over the nodes past `plain` then answers both
  // questions for every entry. Equal entries share the ordinal of the first.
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
  plain = std::min(plain, count);
  if (distinct > 0) {
    mark_by_searches(ids, plain, collapsed, ordinal, flags,
                     std::min(slice_count(slicing, plain), collapsed.size()));
    std::size_t slices = slice_count(slicing, count - plain);
    std::vector<std::vector<std::uint8_t>> slice_flags(slices, flags);
    for_each_range(count - plain, slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
      mark_entries(nodes, plain + begin, plain + end, found, slice_flags[s]);
    });
    for (const std::vector<std::uint8_t>& marked : slice_flags) {
      for (std::size_t e = 0; e < distinct; ++e) {
        flags[e] |= marked[e];
      }
    }
  }
  // The index is asked no more: the entries may move. Those from i on are
  // where they were.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    if (valid_id(collapsed[i]) && flags[ordinal[i]] == (kExists | kHasChildren)) {
      std::swap(collapsed[kept++], collapsed[i]);
    }
  }
  collapsed.resize(kept);
  collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
}

}  // namespace

void normalize_collapsed(const NodeList& nodes, CollapsedList& collapsed, std::size_t plain,
                         const Slicing& slicing) {
  normalize_over([&nodes](std::size_t i) { return std::string_view(nodes[i].id); }, nodes,
                 nodes.size(), collapsed, plain, slicing);
}

void normalize_collapsed(std::size_t count, const IdAt& ids, CollapsedList& collapsed,
                         const Slicing& slicing) {
  normalize_over(ids, NodeList(), count, collapsed, count, slicing);
}

namespace {

// The positions i from `first` on where nodes[i] comes before nodes[i - 1],
// in order, the first `most` of them (so `most` of them means at least that
// many). Each slice also reads the id just before it.
std::vector<std::size_t> descents(const NodeList& nodes, std::size_t first, std::size_t most,
                                  const Slicing& slicing) {
  std::size_t count = nodes.size() - std::min(first, nodes.size());
  std::vector<std::vector<std::size_t>> found(slice_count(slicing, count));
  for_each_range(count, found.size(), [&](std::size_t begin, std::size_t end, std::size_t s) {
    std::size_t from = std::max<std::size_t>(begin + first, 1);
    end += first;
    // Plain ids that may follow each other (a subtree an edit appended) are
    // in order without reading their parts as numbers.
    PlainId previous = from < end ? read_plain_id(nodes[from - 1].id) : PlainId{};
    for (std::size_t i = from; i < end && found[s].size() < most; ++i) {
      PlainId read = read_plain_id(nodes[i].id);
      bool follows =
          previous.plain && read.plain && may_follow(nodes[i - 1].id, previous, nodes[i].id, read);
      if (!follows && id_less(nodes[i].id, nodes[i - 1].id)) {
        found[s].push_back(i);
      }
      previous = read;
    }
  });
  std::vector<std::size_t> all;
  for (const std::vector<std::size_t>& part : found) {
    all.insert(all.end(), part.begin(), part.end());
  }
  all.resize(std::min(all.size(), most));
  return all;
}

// `count` records of fresh memory, for an array of a record a branch,
// which costs more to fault in a small page at a time than to fill.
template <class Record>
std::vector<Record> fresh_records(std::size_t count) {
  std::vector<Record> records;
  records.reserve(count);
  prefer_huge_pages(records.data(), count * sizeof(Record));
  records.resize(count);
  return records;
}

// An id read once for sorting, as bytes whose plain byte order is id_less:
// each part in an order-preserving variable length, small parts in one
// byte, its first byte telling the length. The part is encoded plus one so
// that the first byte of a part is never zero (later bytes of a long part
// may be). The first eight bytes are packed big-endian into `head`, so that
// most comparisons of a real tree are one integer compare; an id that is a
// prefix of another has zero padding where the longer one's next part
// starts with a byte above zero, and so comes first, as a branch before its
// children. An invalid id has no bytes and sorts before every valid one.
// Whole keys are made only for the few runs of branches whose packed keys
// meet (sort_meeting_keys), and sorted side by side, since reaching into the
// nodes from the comparator would miss the cache on nearly every step.
// (Four billion branches would not fit in memory as nodes anyway; the tails
// are counted in 32 bits too.)
struct SortKey {
  std::uint64_t head = 0;
  std::uint32_t tail_begin = 0;
  std::uint32_t tail_size = 0;
  std::uint32_t index = 0;
};

// Writes the encoding of `value` at `out`; returns its length, one to five
// bytes: a mark in the high bits of the first byte tells the length, the
// rest is the value less the first value of that length, big-endian.
[[gnu::always_inline]] inline std::size_t put_part(std::uint32_t value, char* out) {
  if (value < 0x80) {  // nearly every part
    *out = static_cast<char>(value);
    return 1;
  }
  constexpr std::uint32_t kFrom[] = {0, 0x80, 0x80 + (1u << 14), 0x80 + (1u << 14) + (1u << 21)};
  constexpr std::uint64_t kMark[] = {0, 0x80, 0xc0, 0xe0};
  constexpr std::size_t kBytes[] = {1, 2, 3, 5};
  std::size_t length = value < kFrom[1] ? 0 : value < kFrom[2] ? 1 : value < kFrom[3] ? 2 : 3;
  std::size_t bytes = kBytes[length];
  std::uint64_t bits = (kMark[length] << (8 * (bytes - 1))) | (value - kFrom[length]);
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<char>(bits >> (8 * (bytes - 1 - i)));
  }
  return bytes;
}

// The head of an id of four to sixteen bytes written plainly whose parts
// have one or two digits, nearly every id of a real tree: each part is a
// byte of key, there are at most eight, and no tail. Read from the bits of
// its digits and dots at once, with no step a byte: a shuffled
// million-branch run takes 0.96 of the instructions it took with every id
// read part by part. Zero for any other id (no head of a valid id is zero).
#if defined(__SSE2__)
std::uint64_t short_plain_head(std::string_view id) {
  PlainId read = id.size() >= 4 && id.size() <= 16 ? read_plain_id(id) : PlainId{};
  IdBits bits = read.plain ? id_bits(id) : IdBits{};
  unsigned two = bits.digits & (bits.digits >> 1);  // the first of two digits
  if (!read.plain || (two & (two >> 1)) != 0) {
    return 0;
  }
  std::uint64_t head = 0;
  for (unsigned starts = ((bits.dots << 1) | 1u) & ((1u << id.size()) - 1); starts != 0;
       starts &= starts - 1) {
    auto at = static_cast<unsigned>(std::countr_zero(starts));
    unsigned value = static_cast<unsigned>(id[at] - '0');
    value = (two >> at & 1) != 0 ? value * 10 + static_cast<unsigned>(id[at + 1] - '0') : value;
    head = head << 8 | (value + 1);
  }
  return head << 8 * (7 - read.depth);
}
#endif

// The key of `id`; `plain` is cleared unless the id is valid and written
// plainly (display/plain_tree.h).
[[gnu::always_inline]] inline SortKey key_of(std::string_view id, std::size_t index,
                                             std::string& scratch, std::string& tails,
                                             bool& plain) {
  SortKey key;
  key.index = static_cast<std::uint32_t>(index);
#if defined(__SSE2__)
  key.head = short_plain_head(id);
  if (key.head != 0) {
    return key;
  }
#endif
  // An id's parts, but the last, take at least two of its bytes each (digits
  // and a dot) and at most five encoded; the head is read from eight.
  if (scratch.size() < 5 * (id.size() / 2 + 2)) {
    scratch.resize(5 * (id.size() / 2 + 2));
  }
  char* encoded = scratch.data();
  std::size_t size = 0;
  PartReader reader{id};
  std::int32_t value = 0;
  while (reader.next(value)) {
    size += put_part(static_cast<std::uint32_t>(value) + 1, encoded + size);
  }
  plain = plain && read_plain_id(id).plain;
  if (!reader.ok()) {
    return key;
  }
  std::memset(encoded + std::min<std::size_t>(size, 8), 0, 8 - std::min<std::size_t>(size, 8));
  auto word = load_word<std::uint64_t>(encoded);
  key.head = std::endian::native == std::endian::big ? word : __builtin_bswap64(word);
  if (size > 8) {
    key.tail_begin = static_cast<std::uint32_t>(tails.size());
    key.tail_size = static_cast<std::uint32_t>(size - 8);
    tails.append(encoded + 8, size - 8);
  }
  return key;
}

// A key as the sort moves it, eight bytes a branch: at the top, the bits in
// which the heads differ, packed together in their order (those of a
// shuffled million-branch tree take 24 bits of 64), and below them the
// index of the branch, which also keeps equal heads in their order and
// tells the gather where each branch comes from. Where the bits and the
// index do not fit, the lowest bits of the heads give way, and the branches
// whose keys meet are keyed again whole. Against a head and an index of 32
// bits side by side, and an order of indices after them, a shuffled
// million-branch run pinned to two cores peaks at 0.95 of the memory, for
// 0.98 of the processor time and the same instructions.
using PackedKeys = std::vector<std::uint64_t>;

// The bits of the digits the keys are sorted by: each slice's counts of
// them stay within the first level of cache.
constexpr int kDigitBits = 11;

// Puts each run of the keys in [first, last) that agree above `index` in id
// order, their ids keyed again whole (few are: ids that differ only past
// their eighth byte of key or in bits the keys had no room for, and
// repeated or equivalent ones).
void sort_meeting_keys(const NodeList& nodes, std::uint64_t* first, std::uint64_t* last,
                       std::uint64_t index) {
  std::vector<SortKey> run;
  std::string scratch;
  std::string tails;
  bool plain = true;
  auto less = [&tails](const SortKey& x, const SortKey& y) {
    std::string_view bytes = tails;
    int order =
        bytes.substr(x.tail_begin, x.tail_size).compare(bytes.substr(y.tail_begin, y.tail_size));
    return x.head != y.head ? x.head < y.head
           : order != 0     ? order < 0
                            : x.index < y.index;  // equivalent ids keep their order
  };
  auto meet = [index](std::uint64_t x, std::uint64_t y) { return (x ^ y) <= index; };
  for (std::uint64_t *at = first, *end = first;
       (at = std::adjacent_find(end, last, meet)) != last;) {
    end = std::find_if(at, last, [&](std::uint64_t key) { return !meet(key, *at); });
    run.clear();
    tails.clear();
    for (std::uint64_t* k = at; k < end; ++k) {
      run.push_back(key_of(nodes[*k & index].id, *k & index, scratch, tails, plain));
    }
    std::sort(run.begin(), run.end(), less);
    for (std::size_t k = 0; k < run.size(); ++k) {
      at[k] = (at[k] & ~index) | run[k].index;
    }
  }
}

// Sorts `keys`, whose bits below `low` hold nothing but their indices. The
// highest eleven bits first put every key in its bucket in place, each
// misplaced key swapped into the next free place of its own bucket; then
// each bucket is sorted by the bits below them a digit at a time from the
// lowest, counted and moved through a buffer of its size, the buckets side
// by side. No buffer of the whole list is held, only the largest bucket's:
// a shuffled million-branch run peaks at 0.93 of the memory on both core
// counts, for the same time. Where a few ids alone differ from the rest in
// the highest bits, that bucket is nearly the whole list (a million shuffled
// children of one root beside a root numbered 254 peaked 1.11 times as high
// as beside root 2).
// The permutation keeps no order, so each bucket's runs of keys that agree
// above `index` are put in order after (sort_meeting_keys).
void sort_by_bits(const NodeList& nodes, PackedKeys& keys, int low, std::uint64_t index,
                  std::size_t slices) {
  int shift = std::min(std::max(low, 64 - kDigitBits), 63);
  std::vector<std::size_t> next((std::size_t{1} << (64 - shift)) + 1, 0);
  for (std::uint64_t key : keys) {
    ++next[(key >> shift) + 1];
  }
  std::partial_sum(next.begin(), next.end(), next.begin());
  std::vector<std::size_t> ends(next.begin() + 1, next.end());
  for (std::size_t bucket = 0; bucket < ends.size(); ++bucket) {
    while (next[bucket] < ends[bucket]) {
      std::size_t own = keys[next[bucket]] >> shift;  // the bucket itself, or one still filling
      std::swap(keys[next[bucket]], keys[next[own]]);
      ++next[own];
    }
  }
  for_each_range(ends.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    std::vector<std::uint64_t> moved;
    std::array<std::uint32_t, 1u << kDigitBits> places{};
    for (std::size_t bucket = begin; bucket < end; ++bucket) {
      std::uint64_t* first = keys.data() + (bucket == 0 ? 0 : ends[bucket - 1]);
      std::size_t size = static_cast<std::size_t>(keys.data() + ends[bucket] - first);
      moved.resize(size);
      for (int at = low; at < shift && size > 1; at += kDigitBits) {
        auto digit = [at](std::uint64_t key) { return (key >> at) % (1u << kDigitBits); };
        places.fill(0);
        for (std::size_t i = 0; i < size; ++i) {
          ++places[digit(first[i])];
        }
        std::exclusive_scan(places.begin(), places.end(), places.begin(), 0u);
        for (std::size_t i = 0; i < size; ++i) {
          moved[places[digit(first[i])]++] = first[i];
        }
        std::copy(moved.begin(), moved.end(), first);
      }
      sort_meeting_keys(nodes, first, first + size, index);
    }
  });
}

// The keys of `nodes` in id order, with `index` the bits of each that hold
// the position of the branch that goes there, for the gather.
PackedKeys key_sorted(const NodeList& nodes, std::size_t slices, bool& plain,
                      std::uint64_t& index) {
  PackedKeys keys = fresh_records<std::uint64_t>(nodes.size());
  std::vector<char> plain_slices(slices, 0);  // whether each slice's ids are written plainly
  // The tails of the keys that pass their heads: not kept, their ids are
  // keyed again where their packed keys meet.
  std::vector<std::string> tails(slices);
  std::vector<std::uint64_t> varying(slices, 0);  // the bits in which heads differ
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
    std::string scratch;
    bool plain_ids = true;
    std::uint64_t differ = 0;
    for (std::size_t i = begin; i < end; ++i) {
      prefetch_id_ahead(nodes, i, end);
      keys[i] = key_of(nodes[i].id, i, scratch, tails[s], plain_ids).head;
      differ |= keys[i] ^ keys[begin];
    }
    plain_slices[s] = plain_ids ? 1 : 0;
    varying[s] = differ;
  });
  plain = std::all_of(plain_slices.begin(), plain_slices.end(), [](char p) { return p != 0; });
  std::uint64_t all_varying = 0;
  for (std::size_t s = 0; s < slices; ++s) {
    all_varying |= varying[s] | (keys[slice_range(keys.size(), slices, s).begin] ^ keys[0]);
  }
  // The runs of varying bits, from the highest, each taking the next bits of
  // the key from the top. Bits that do not vary between two runs are kept
  // while there is room for them, so that the runs are fewer: one for a
  // shuffled million-branch tree, whose packing then costs 0.4 of its six
  // runs', for one pass more of the sort.
  struct BitRun {
    int from = 0, length = 0, to = 0;  // its lowest bit in the head, its length, in the key
    std::uint64_t pack(std::uint64_t bits) const {
      return (bits >> from & ~std::uint64_t{0} >> (64 - length)) << to;
    }
  };
  std::vector<BitRun> runs;
  auto index_bits = static_cast<int>(std::bit_width(nodes.size() - 1));
  index = (std::uint64_t{1} << index_bits) - 1;
  int spare = 64 - index_bits - std::popcount(all_varying);
  int at = 64;  // the lowest bit of the key the runs take
  for (std::uint64_t left = all_varying; left != 0 && at > 0;) {
    int top = 63 - std::countl_zero(left);
    int length = std::countl_one(left << (63 - top));
    left &= (std::uint64_t{1} << (top + 1 - length)) - 1;
    int gap = runs.empty() ? spare + 1 : runs.back().from - top - 1;
    if (gap > spare) {
      runs.emplace_back();
      gap = 0;
    }
    spare -= gap;
    at -= gap + length;
    int cut = std::max(-at, 0);  // the lowest bits of a run past the key's end give way
    runs.back() = {top + 1 - length + cut, runs.back().length + gap + length - cut, at + cut};
  }
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t packed = 0;
      for (const BitRun& run : runs) {
        packed |= run.pack(keys[i]);
      }
      keys[i] = (packed & ~index) | i;
    }
  });
  tails = {};
  sort_by_bits(nodes, keys, std::max(at, index_bits), index, slices);
  return keys;
}

// Whether plainly written `id` may follow `prev`, another one that sorts
// before it (or none), in a list of the plain shape: as its first child,
// or as the next sibling of it or of one of its ancestors, which is to say
// when `prev` starts with the parent of `id` (sorting before `id`, it then
// is the parent or within it) and is not `id` itself.
bool follows_plainly(std::string_view prev, std::string_view id) {
  std::size_t dot = id.rfind('.');
  return (dot == std::string_view::npos ||
          (prev.size() >= dot && same_start(prev.data(), id.data(), dot))) &&
         prev != id;
}

// The nodes put where `from` says in place: a second list raised the peak
// of a run on a shuffled million-branch tree by 15%. Every
// kLeap-th position leads a walk of its cycle up to the next leader, whose
// node is kept aside first; the walks go side by side on the pass's
// threads, kLanes of them a step each in turn so that their reads at random
// are on their way together, and each place read is marked its own. The few
// cycles without a leader are then walked in turn. Returns whether the list
// so put has the plain shape (display/plain_tree.h), where `plain` says
// every id is written plainly: checked here, the shape costs a few
// comparisons a branch, and a list that has it is then normalised by
// searches and printed without a second check.
bool gather(NodeList& nodes, PackedKeys& from, std::uint64_t index, std::size_t slices,
            bool plain) {
  static constexpr std::size_t kLeap = 64;
  static constexpr std::size_t kLanes = 8;
  auto take = [&from, index](std::size_t at) { return std::exchange(from[at], at) & index; };
  NodeList firsts((nodes.size() + kLeap - 1) / kLeap);
  for (std::size_t l = 0; l < firsts.size(); ++l) {
    firsts[l] = nodes[l * kLeap];
  }
  for_each_range(firsts.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    std::array<std::pair<std::size_t, std::size_t>, kLanes> lanes{};  // a leader, a place
    for (std::size_t g = 0; g < kLanes; ++g) {
      lanes[g] = {begin + g, (begin + g) * kLeap};
    }
    for (bool moving = true; moving;) {
      moving = false;
      for (auto& [leader, at] : lanes) {
        if (leader < end) {
          moving = true;
          std::size_t next = take(at);
          bool leads = next % kLeap == 0;
          nodes[at] = leads ? firsts[next / kLeap] : nodes[next];
          leader += leads ? kLanes : 0;
          at = leads ? leader * kLeap : next;
        }
      }
    }
  });
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if ((from[start] & index) != start) {
      Node first = nodes[start];
      std::size_t at = start;
      for (std::size_t next = take(at); next != start; at = std::exchange(next, take(next))) {
        nodes[at] = nodes[next];
      }
      nodes[at] = first;
    }
  }
  std::vector<char> fits(slices, 0);
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t s) {
    bool fit = plain;
    for (std::size_t i = begin; i < end && fit; ++i) {
      prefetch_id_ahead(nodes, i, end);
      fit = follows_plainly(i == 0 ? std::string_view() : nodes[i - 1].id, nodes[i].id);
    }
    fits[s] = fit ? 1 : 0;
  });
  return std::all_of(fits.begin(), fits.end(), [](char fit) { return fit != 0; });
}

// Merges the ascending run at `run` (what an add or a move appends) into
// the list before it, which is in order, and returns where the first of
// the run landed. Each of the run's branches goes where a search from the
// place of the one before puts it, after the equivalent ids of the rest, as
// a stable sort puts it; then the rest moves toward the end in blocks, the
// last first, each branch once. Linear in the list, whatever the run's
// length (an appended subtree lands in one place, so all but its first
// branch cost one comparison), and it takes nothing but a copy of the run:
// an order of positions would take 4 MB more at a million branches, and the
// printers would read through it.
std::size_t merge_run(NodeList& nodes, std::size_t run) {
  std::vector<std::size_t> places;
  IdAt ids = [&nodes](std::size_t i) { return std::string_view(nodes[i].id); };
  for (std::size_t j = run, place = 0; j < nodes.size(); ++j) {
    place = place_after(ids, nodes[j].id, place, run);
    places.push_back(place);
  }
  NodeList appended(nodes.begin() + static_cast<std::ptrdiff_t>(run), nodes.end());
  for (std::size_t j = appended.size(), rest = run; j-- > 0; rest = places[j]) {
    auto from = nodes.begin() + static_cast<std::ptrdiff_t>(places[j]);
    std::move_backward(from, nodes.begin() + static_cast<std::ptrdiff_t>(rest),
                       nodes.begin() + static_cast<std::ptrdiff_t>(rest + j + 1));
    nodes[places[j] + j] = appended[j];
  }
  return places[0];
}

}  // namespace

void put_in_id_order(NodeList& nodes, std::size_t in_order, std::size_t& plain,
                     const Slicing& slicing) {
  // A saved file is in order, and an edit leaves it so, or in order but
  // for the branches it appended. What is known to be in order is read no
  // more; the run after it, read from its second branch on, must ascend.
  std::size_t run = std::min(in_order, nodes.size());
  std::vector<std::size_t> found = descents(nodes, run == 0 ? 0 : run + 1, 2, slicing);
  if (run == 0 && found.size() == 1) {
    run = found[0];
    found.clear();
  }
  if (found.empty() && (run == 0 || run == nodes.size())) {
    return;
  }
  if (found.empty()) {
    plain = std::min(plain, merge_run(nodes, run));
    return;
  }
  std::size_t slices = slice_count(slicing, nodes.size());
  bool written_plainly = false;
  std::uint64_t index = 0;
  PackedKeys keys = key_sorted(nodes, slices, written_plainly, index);
  plain = gather(nodes, keys, index, slices, written_plainly) ? nodes.size() : 0;
}

}  // namespace tilv
