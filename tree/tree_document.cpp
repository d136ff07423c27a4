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

// normalize_collapsed over the ids `ids` gives, nodes[0, plain) of the
// plain shape, the rest of `nodes` (if any) beyond them.
void normalize_over(const IdAt& ids, const NodeList* nodes, std::size_t count,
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
      mark_entries(*nodes, plain + begin, plain + end, found, slice_flags[s]);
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
  collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
}

}  // namespace

void normalize_collapsed(const NodeList& nodes, CollapsedList& collapsed, std::size_t plain,
                         const Slicing& slicing) {
  normalize_over([&nodes](std::size_t i) { return std::string_view(nodes[i].id); }, &nodes,
                 nodes.size(), collapsed, plain, slicing);
}

void normalize_collapsed(std::size_t count, const IdAt& ids, CollapsedList& collapsed,
                         const Slicing& slicing) {
  normalize_over(ids, nullptr, count, collapsed, count, slicing);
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
    for (std::size_t i = 0; i < part.size() && all.size() < most; ++i) {
      all.push_back(part[i]);
    }
  }
  return all;
}

// `count` positions of fresh memory, four bytes a branch, which costs more
// to fault in a small page at a time than to fill.
IdOrder fresh_positions(std::size_t count) {
  IdOrder order{count, {}};
  order.positions.reserve(count);
  prefer_huge_pages(order.positions.data(), count * sizeof(std::uint32_t));
  order.positions.resize(count);
  return order;
}

// The id order of a list in order but for the ascending run that starts at
// `run`: the shape an add or a move leaves, the branches it appended after
// the rest. Each of the run's positions goes where a search from the place
// of the one before puts it, after the equivalent ids of the rest, as a
// stable sort puts it; the others are written once, in turn. Linear in the
// list, whatever the run's length: an appended subtree lands in one place,
// so all but its first branch cost one comparison.
IdOrder place_run(const NodeList& nodes, std::size_t run) {
  IdOrder order = fresh_positions(nodes.size());
  std::uint32_t* out = order.positions.data();
  std::size_t next = 0;
  IdAt ids = [&nodes](std::size_t i) { return std::string_view(nodes[i].id); };
  for (std::size_t j = run; j < nodes.size(); ++j) {
    for (std::size_t place = place_after(ids, nodes[j].id, next, run); next < place; ++next) {
      *out++ = static_cast<std::uint32_t>(next);
    }
    *out++ = static_cast<std::uint32_t>(j);
  }
  for (; next < run; ++next) {
    *out++ = static_cast<std::uint32_t>(next);
  }
  return order;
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

// Keys taken at even steps of `keys` and sorted give `parts` - 1 of them
// that cut the sorted keys into about equal parts, whatever the list's
// order: a sample of this many a part keeps the parts within a few tens
// of percent of each other.
constexpr std::size_t kSamplesPerPart = 32;

std::vector<SortKey> splitters_of(const std::vector<SortKey>& keys, std::size_t parts,
                                  const KeyLess& less) {
  std::size_t count = std::min(keys.size(), parts * kSamplesPerPart);
  std::vector<SortKey> sample;
  sample.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    sample.push_back(keys[i * keys.size() / count]);
  }
  std::sort(sample.begin(), sample.end(), less);
  std::vector<SortKey> splitters;
  for (std::size_t j = 1; j < parts && !sample.empty(); ++j) {
    splitters.push_back(sample[j * sample.size() / parts]);
  }
  return splitters;
}

// keys[begin, end), which the splitters [first, last) fall within.
struct KeyPart {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t first = 0;
  std::size_t last = 0;
};

// Sorts `keys` on up to `slices` threads: partitioned around splitters
// (each part around its middle splitter, the parts of one round side by
// side) until every part lies between two neighbouring splitters, then
// every part sorted on a thread of its own. Nothing is merged and no second
// copy of the keys is made, which would cost a large tree more memory than
// its nodes. The order is total (ties fall to the index), so the result is
// the one a single sort gives.
void sort_keys(std::vector<SortKey>& keys, const KeyLess& less, std::size_t slices) {
  auto at = [&keys](std::size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(i); };
  std::vector<SortKey> splitters = splitters_of(keys, slices, less);
  std::vector<KeyPart> done;
  std::vector<KeyPart> to_cut;
  (splitters.empty() ? done : to_cut).push_back({0, keys.size(), 0, splitters.size()});
  while (!to_cut.empty()) {
    std::vector<KeyPart> halves(2 * to_cut.size());
    for_each_slice(to_cut.size(), [&](std::size_t p) {
      const KeyPart& part = to_cut[p];
      std::size_t middle = part.first + (part.last - part.first) / 2;
      const SortKey& splitter = splitters[middle];
      auto cut = std::partition(at(part.begin), at(part.end),
                                [&](const SortKey& key) { return less(key, splitter); });
      auto c = static_cast<std::size_t>(cut - keys.begin());
      halves[2 * p] = {part.begin, c, part.first, middle};
      halves[2 * p + 1] = {c, part.end, middle + 1, part.last};
    });
    to_cut.clear();
    for (const KeyPart& half : halves) {
      (half.first == half.last ? done : to_cut).push_back(half);
    }
  }
  for_each_slice(done.size(),
                 [&](std::size_t p) { std::sort(at(done[p].begin), at(done[p].end), less); });
}

IdOrder key_sorted(const NodeList& nodes, std::size_t slices) {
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
  for (std::size_t s = 0; s < slices; ++s) {
    SliceRange range = slice_range(nodes.size(), slices, s);
    auto offset = static_cast<std::uint32_t>(all_tails.size());
    for (std::size_t i = range.begin; i < range.end && offset != 0; ++i) {
      keys[i].tail_begin += offset;
    }
    all_tails += tails[s];
  }
  sort_keys(keys, KeyLess{all_tails}, slices);
  IdOrder order = fresh_positions(nodes.size());
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      order.positions[i] = keys[i].index;
    }
  });
  return order;
}

}  // namespace

IdOrder listed_order(std::size_t count) { return IdOrder{count, {}}; }

namespace {

// The nodes put where `order` says, each slice of the new list filled on a
// thread of its own.
void gather(NodeList& nodes, const IdOrder& order, std::size_t slices) {
  NodeList gathered;
  gathered.reserve(nodes.size());
  prefer_huge_pages(gathered.data(), nodes.size() * sizeof(Node));
  gathered.resize(nodes.size());
  for_each_range(nodes.size(), slices, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i) {
      prefetch_in_order(nodes, order, i);
      gathered[i] = nodes[order[i]];
    }
  });
  nodes.swap(gathered);
}

// sorted_order, with the nodes of a list that takes a sort gathered into
// that order where `gathered` is given.
IdOrder order_of(const NodeList& nodes, std::size_t in_order, const Slicing& slicing,
                 NodeList* gathered) {
  // A saved file is in order, and an edit leaves it so, or in order but
  // for the branches it appended. What is known to be in order is read no
  // more; the run after it, read from its second branch on, must ascend.
  std::size_t run = std::min(in_order, nodes.size());
  std::vector<std::size_t> found = descents(nodes, run == 0 ? 0 : run + 1, 2, slicing);
  if (run == 0 && found.size() == 1) {
    run = found[0];
    found.clear();
  }
  if (!found.empty()) {
    std::size_t slices = slice_count(slicing, nodes.size());
    IdOrder order = key_sorted(nodes, slices);
    if (gathered == nullptr) {
      return order;
    }
    gather(*gathered, order, slices);
    return listed_order(nodes.size());
  }
  return run == 0 || run == nodes.size() ? listed_order(nodes.size()) : place_run(nodes, run);
}

}  // namespace

IdOrder sorted_order(const NodeList& nodes, std::size_t in_order, const Slicing& slicing) {
  return order_of(nodes, in_order, slicing, nullptr);
}

IdOrder put_in_id_order(NodeList& nodes, std::size_t in_order, const Slicing& slicing) {
  return order_of(nodes, in_order, slicing, &nodes);
}

}  // namespace tilv
