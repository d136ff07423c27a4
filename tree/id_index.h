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
  // One bit per hash bucket of a table sixteen times the keys: small enough
  // to stay in cache, so that most misses are answered without the slots.
  std::vector<std::uint64_t> filter;
  std::size_t filter_mask = 0;
};

// An empty index sized for about `expected` keys.
inline IdIndex make_id_index(std::size_t expected) {
  IdIndex index;
  std::size_t size = 16;
  while (size < expected * 2) {
    size *= 2;
  }
  index.slots.resize(size);
  index.mask = size - 1;
  std::size_t bits = 4096;
  while (bits < expected * 16) {
    bits *= 2;
  }
  index.filter.assign(bits / 64, 0);
  index.filter_mask = bits - 1;
  return index;
}

// The value stored for `key`, or null.
inline bool may_hold(const IdIndex& index, std::uint64_t hash) {
  std::size_t bit = (hash >> 20) & index.filter_mask;
  return (index.filter[bit / 64] >> (bit % 64)) & 1;
}

inline std::uint32_t* find_id(IdIndex& index, std::string_view key, std::uint64_t hash) {
  if (!may_hold(index, hash)) {
    return nullptr;
  }
  for (std::size_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    IdIndex::Slot& slot = index.slots[at];
    if (!slot.used) {
      return nullptr;
    }
    if (slot.hash == hash && slot.key == key) {
      return &slot.value;
    }
  }
}

inline std::uint32_t* find_id(IdIndex& index, std::string_view key) {
  return find_id(index, key, id_hash(key));
}

// Stores `value` for `key` unless the key is there already; returns the
// value now stored. The index must have been made for at least as many keys.
inline std::uint32_t insert_id(IdIndex& index, std::string_view key, std::uint32_t value) {
  std::uint64_t hash = id_hash(key);
  for (std::size_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    IdIndex::Slot& slot = index.slots[at];
    if (!slot.used) {
      slot = {key, hash, value, true};
      std::size_t bit = (hash >> 20) & index.filter_mask;
      index.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
      return value;
    }
    if (slot.hash == hash && slot.key == key) {
      return slot.value;
    }
  }
}

}  // namespace tilv
