#pragma once

// Whether a list of ids is of the plain shape (display/plain_tree.h), found
// one neighbour at a time, as the reader and the printout check it: nearly
// every saved id is written plainly, and such ids' order and shape their
// bytes give without reading their parts as numbers.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_scan.h"
#include "ids/branch_id.h"

namespace tilv {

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
inline PlainId read_plain_id_by_bytes(std::string_view id) {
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

inline IdBits id_bits(std::string_view id) {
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
inline std::size_t count_bits(unsigned bits) {
  bits -= (bits >> 1) & 0x5555u;
  bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
  bits = (bits + (bits >> 4)) & 0x0f0fu;
  return (bits + (bits >> 8)) & 0x1fu;
}

// Nearly every id has four to sixteen bytes: they are judged at once from
// their bits, without a step per byte. Ten digits in a row need the
// comparison with the largest part, which the reading by bytes makes.
[[gnu::always_inline]] inline PlainId read_plain_id(std::string_view id) {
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
inline PlainId read_plain_id(std::string_view id) { return read_plain_id_by_bytes(id); }
#endif

// Plain fields compare as numbers by length, then by bytes.
inline bool field_less(std::string_view a, std::string_view b) {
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
inline bool same_start(const char* a, const char* b, std::size_t size) {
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
inline bool may_follow(std::string_view prev, const PlainId& prev_read, std::string_view id,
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

// Reads `id` after `prev`, a plain id read as `prev_read`. An id that
// extends `prev` has only the rest after it read: in a deep chain each id
// extends the one before, and reading every long id whole again costs a step
// a byte.
inline PlainId read_plain_id_after(std::string_view prev, const PlainId& prev_read,
                                   std::string_view id) {
  std::size_t start = prev.size() + 1;
  if (id.size() <= start || id[prev.size()] != '.' ||
      !same_start(id.data(), prev.data(), prev.size())) {
    return read_plain_id(id);
  }
  PlainId rest = read_plain_id(id.substr(start));
  if (rest.plain) {
    rest.depth += prev_read.depth + 1;
    rest.last_field += start;
  }
  return rest;
}

}  // namespace tilv
