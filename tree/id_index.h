#pragma once

// A lookup table from ids (as text) to small values, for passes that ask one
// question per branch of a large tree. Open addressing over a power-of-two
// table with the hash kept beside each key, so that a miss rarely reads the
// key's bytes. The keys are views: whatever they point into must outlive the
// index and must not move.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tilv {

inline std::uint64_t id_hash(std::string_view text) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + pos, 8);
    hash = (hash ^ chunk) * 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 31;
  }
  if (pos < text.size()) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + pos, text.size() - pos);
    hash = (hash ^ chunk) * 0xbf58476d1ce4e5b9ull;
  }
  hash ^= hash >> 29;
  hash *= 0x94d049bb133111ebull;
  return hash ^ (hash >> 32);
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
    if (!slot.used || (slot.hash == hash && slot.key == key)) {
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

// The value stored for `key`, or null.
inline const std::uint32_t* find_id(const IdIndex& index, std::string_view key) {
  std::uint64_t hash = id_hash(key);
  if (!may_hold(index, hash)) {
    return nullptr;
  }
  const IdIndex::Slot& slot = index.slots[id_index_detail::slot_for(index, key, hash)];
  return slot.used ? &slot.value : nullptr;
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

}  // namespace tilv
