#pragma once

// A lookup table from ids (as text) to small values, for passes that ask one
// question per branch of a large tree. Open addressing over a power-of-two
// table with the hash kept beside each key, so that a miss rarely reads the
// key's bytes. The keys are views: whatever they point into must outlive the
// index and must not move.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/byte_scan.h"

namespace tilv {

namespace id_index_detail {

// Four bytes from `at`, widened so that they may be shifted past 32 bits.
inline std::uint64_t load32(const char* at) { return load_word<std::uint32_t>(at); }

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t chunk) {
  hash = (hash ^ chunk) * 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 31);
}

inline std::uint64_t finish(std::uint64_t hash) {
  hash ^= hash >> 29;
  hash *= 0x94d049bb133111ebull;
  return hash ^ (hash >> 32);
}

// The hash of an id of at most sixteen bytes from `low`, its first eight
// bytes, and `high`, the next eight, each with zeros past the end, the
// first byte lowest. Every way of reading a short id comes here, so that
// they all agree.
inline std::uint64_t short_hash(std::size_t size, std::uint64_t low, std::uint64_t high) {
  return finish(mix(mix(0x9e3779b97f4a7c15ull ^ size, low), high));
}

// The bytes [0, size) of `at` as little-endian words, reading only them:
// fixed-size loads that overlap, never a copy of a variable length.
[[gnu::always_inline]] inline void short_words(const char* at, std::size_t size, std::uint64_t& low,
                                               std::uint64_t& high) {
  low = 0;
  high = 0;
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < size; ++i) {
      (i < 8 ? low : high) |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * (i % 8));
    }
  } else if (size >= 8) {
    low = load_word<std::uint64_t>(at);
    high = size > 8 ? load_word<std::uint64_t>(at + size - 8) >> (8 * (16 - size)) : 0;
  } else if (size >= 4) {
    low = load32(at) | ((load32(at + size - 4) >> (8 * (8 - size))) << 32);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      low |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    }
  }
}

}  // namespace id_index_detail

// The hash of an id's bytes. A pass asks this twice per branch of a large
// tree, and nearly every id is sixteen bytes or shorter: such an id is read
// in a few fixed-size loads.
inline std::uint64_t id_hash(std::string_view text) {
  using id_index_detail::mix;
  const char* data = text.data();
  std::size_t size = text.size();
  if (size <= 16) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    id_index_detail::short_words(data, size, low, high);
    return id_index_detail::short_hash(size, low, high);
  }
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
  std::size_t pos = 0;
  for (; pos + 8 < size; pos += 8) {
    hash = mix(hash, load_word<std::uint64_t>(data + pos));
  }
  return id_index_detail::finish(mix(hash, load_word<std::uint64_t>(data + size - 8)));
}

// The bytes of an id of at most sixteen bytes as two little-endian words,
// read once: the hash of the id and of any prefix of it (its parent), and
// where its last dot stands, come from them without reading it again.
// Bytes past the id may be anything; every use masks them off.
struct ShortIdWords {
  std::uint64_t low = 0;   // bytes 0 to 7
  std::uint64_t high = 0;  // bytes 8 to 15
};

// Whether a short id is read as words on this system (a little-endian one).
inline constexpr bool kShortIdWords = std::endian::native == std::endian::little;

// The words of the id `text`, at most sixteen bytes.
[[gnu::always_inline]] inline ShortIdWords short_id_words(std::string_view text) {
  ShortIdWords words;
  id_index_detail::short_words(text.data(), text.size(), words.low, words.high);
  return words;
}

// The words of an id that stands in the first bytes of `eight`, eight
// bytes that may all be read (an inline text's own, ids/text.h): one load.
inline ShortIdWords short_id_words_within_eight(const char* eight) {
  return {load_word<std::uint64_t>(eight), 0};
}

namespace id_index_detail {

inline std::uint64_t low_mask(std::size_t size) {
  return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
}

inline std::uint64_t high_mask(std::size_t size) { return size <= 8 ? 0 : low_mask(size - 8); }

// The top bit of each byte of `word` that is a dot.
inline std::uint64_t dot_bits(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  std::uint64_t x = word ^ 0x2e2e2e2e2e2e2e2eull;
  return ~(((x & kLow7) + kLow7) | x) & ~kLow7;
}

}  // namespace id_index_detail

// id_hash of the first `size` bytes (at most sixteen) of the id of `words`,
// with no branch on the size.
inline std::uint64_t prefix_hash(const ShortIdWords& words, std::size_t size) {
  return id_index_detail::short_hash(size, words.low & id_index_detail::low_mask(size),
                                     words.high & id_index_detail::high_mask(size));
}

// Where the last dot of the first `size` bytes of `words` stands, or `size`
// when there is none: the length of the parent id, as parent_view finds it.
inline std::size_t last_dot(const ShortIdWords& words, std::size_t size) {
  std::uint64_t low = id_index_detail::dot_bits(words.low) & id_index_detail::low_mask(size);
  std::uint64_t high = id_index_detail::dot_bits(words.high) & id_index_detail::high_mask(size);
  if (high != 0) {
    return 8 + static_cast<std::size_t>(63 - std::countl_zero(high)) / 8;
  }
  return low != 0 ? static_cast<std::size_t>(63 - std::countl_zero(low)) / 8 : size;
}

// True when `a` and `b` hold the same bytes, for short ids without a call.
inline bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.size() > 16) {
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  std::uint64_t a_low = 0;
  std::uint64_t a_high = 0;
  std::uint64_t b_low = 0;
  std::uint64_t b_high = 0;
  id_index_detail::short_words(a.data(), a.size(), a_low, a_high);
  id_index_detail::short_words(b.data(), b.size(), b_low, b_high);
  return ((a_low ^ b_low) | (a_high ^ b_high)) == 0;
}

struct IdIndex {
  struct Slot {
    std::string_view key;
    std::uint64_t hash = 0;
    std::uint32_t value = 0;
    bool used = false;
  };
  std::vector<Slot> slots;
  std::size_t mask = 0;
  std::size_t count = 0;
  // One bit per hash class, sixteen for each key the table has room for:
  // small enough to stay in cache, so that most misses never reach a slot.
  std::vector<std::uint64_t> filter;
  std::size_t filter_mask = 0;
};

namespace id_index_detail {

inline void mark(IdIndex& index, std::uint64_t hash) {
  std::size_t bit = (hash >> 20) & index.filter_mask;
  index.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// The slot holding `key`, or the free slot where it belongs.
inline std::size_t slot_for(const IdIndex& index, std::string_view key, std::uint64_t hash) {
  for (std::size_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    const IdIndex::Slot& slot = index.slots[at];
    if (!slot.used || (slot.hash == hash && same_id(slot.key, key))) {
      return at;
    }
  }
}

// Lays the table out for `room` keys, keeping those it holds.
inline void make_room(IdIndex& index, std::size_t room) {
  std::size_t size = 16;
  while (size < room * 2) {
    size *= 2;
  }
  std::size_t bits = 4096;
  while (bits < size * 8) {
    bits *= 2;
  }
  std::vector<IdIndex::Slot> old = std::move(index.slots);
  index.slots.assign(size, IdIndex::Slot{});
  index.mask = size - 1;
  index.filter.assign(bits / 64, 0);
  index.filter_mask = bits - 1;
  for (const IdIndex::Slot& slot : old) {
    if (slot.used) {
      index.slots[slot_for(index, slot.key, slot.hash)] = slot;
      mark(index, slot.hash);
    }
  }
}

}  // namespace id_index_detail

// An empty index with room for about `expected` keys; it grows past that.
inline IdIndex make_id_index(std::size_t expected) {
  IdIndex index;
  id_index_detail::make_room(index, expected);
  return index;
}

inline bool may_hold(const IdIndex& index, std::uint64_t hash) {
  std::size_t bit = (hash >> 20) & index.filter_mask;
  return (index.filter[bit / 64] >> (bit % 64)) & 1;
}

// The value stored for `key`, whose id_hash is `hash`, or null.
inline const std::uint32_t* find_hashed_id(const IdIndex& index, std::string_view key,
                                           std::uint64_t hash) {
  if (!may_hold(index, hash)) {
    return nullptr;
  }
  const IdIndex::Slot& slot = index.slots[id_index_detail::slot_for(index, key, hash)];
  return slot.used ? &slot.value : nullptr;
}

// The value stored for `key`, or null.
inline const std::uint32_t* find_id(const IdIndex& index, std::string_view key) {
  return find_hashed_id(index, key, id_hash(key));
}

inline std::uint32_t* find_id(IdIndex& index, std::string_view key) {
  return const_cast<std::uint32_t*>(find_id(static_cast<const IdIndex&>(index), key));
}

// Stores `value` for `key` unless the key is there already; returns the
// value now stored.
inline std::uint32_t insert_id(IdIndex& index, std::string_view key, std::uint32_t value) {
  std::uint64_t hash = id_hash(key);
  std::size_t at = id_index_detail::slot_for(index, key, hash);
  if (index.slots[at].used) {
    return index.slots[at].value;
  }
  if ((index.count + 1) * 2 > index.slots.size()) {
    id_index_detail::make_room(index, (index.count + 1) * 2);
    at = id_index_detail::slot_for(index, key, hash);
  }
  index.slots[at] = {key, hash, value, true};
  id_index_detail::mark(index, hash);
  ++index.count;
  return value;
}

// Adds `key`; true when it was not there before.
inline bool add_id(IdIndex& index, std::string_view key) {
  std::size_t before = index.count;
  insert_id(index, key, 0);
  return index.count != before;
}

inline bool holds_id(const IdIndex& index, std::string_view key) {
  return find_id(index, key) != nullptr;
}

// The same for a key whose id_hash is `hash`, for a key asked of several
// indexes in turn.
inline bool holds_id(const IdIndex& index, std::string_view key, std::uint64_t hash) {
  return may_hold(index, hash) && index.slots[id_index_detail::slot_for(index, key, hash)].used;
}

}  // namespace tilv
