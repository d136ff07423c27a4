#pragma once

// Whether a list of ids is in id_less order, found one neighbour at a time:
// the passes that look for the ascending runs of a large tree compare each
// id with the one before it, and nearly every saved id is in the written
// form, whose order its bytes give without reading its parts as numbers.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ids/branch_id.h"
#include "tree/id_index.h"

namespace tilv {

// True when `id` from `at`, the start of a part, is in the written form
// with parts short enough never to pass the largest part value: one to nine
// digits per part, no leading zero, parts joined by single dots, nothing
// else. Nearly every saved id is.
inline bool plain_from(std::string_view id, std::size_t at) {
  std::size_t length = 0;
  bool zero_first = false;
  for (std::size_t i = at; i < id.size(); ++i) {
    char c = id[i];
    if (c == '.') {
      if (length == 0) {
        return false;
      }
      length = 0;
    } else if (c >= '0' && c <= '9') {
      if ((length == 1 && zero_first) || length == 9) {
        return false;
      }
      zero_first = length == 0 && c == '0';
      ++length;
    } else {
      return false;
    }
  }
  return length > 0;
}

// The first position below `common` where `a` and `b` differ, or `common`.
// Ids of up to sixteen bytes are compared a word at a time.
inline std::size_t first_difference(std::string_view a, std::string_view b, std::size_t common) {
  if (kShortIdWords && a.size() <= 16 && b.size() <= 16) {
    ShortIdWords x = short_id_words(a);
    ShortIdWords y = short_id_words(b);
    std::uint64_t low = x.low ^ y.low;
    std::uint64_t high = x.high ^ y.high;
    std::size_t k = low != 0    ? static_cast<std::size_t>(std::countr_zero(low)) / 8
                    : high != 0 ? 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8
                                : 16;
    return std::min(k, common);
  }
  std::size_t k = 0;
  while (k < common && a[k] == b[k]) {
    ++k;
  }
  return k;
}

// Compares the id `later` with `earlier`, which stands just before it.
// `earlier_plain` tells whether plain_from(earlier, 0) holds; `later_plain`
// is set to the same for `later`, found from the bytes after the part where
// the two part ways when `earlier` is plain, since all before is the same.
// Returns id_less(later, earlier): for plain ids from their bytes, since
// parts without leading zeros compare by length first and then as bytes.
inline bool sorts_before(std::string_view later, std::string_view earlier, bool earlier_plain,
                         bool& later_plain) {
  std::size_t common = std::min(later.size(), earlier.size());
  std::size_t k = first_difference(later, earlier, common);
  std::size_t part = k;
  while (part > 0 && later[part - 1] != '.') {
    --part;
  }
  later_plain = earlier_plain ? plain_from(later, part) : plain_from(later, 0);
  if (!later_plain || !earlier_plain) {
    return id_less(later, earlier);
  }
  if (k == common) {
    return later.size() < earlier.size();  // a proper prefix is an ancestor or a shorter part
  }
  if (later[k] == '.' || earlier[k] == '.') {
    return later[k] == '.';  // that part ends first, so it is the smaller
  }
  std::size_t later_end = k;
  while (later_end < later.size() && later[later_end] != '.') {
    ++later_end;
  }
  std::size_t earlier_end = k;
  while (earlier_end < earlier.size() && earlier[earlier_end] != '.') {
    ++earlier_end;
  }
  if (later_end != earlier_end) {
    return later_end < earlier_end;
  }
  return later[k] < earlier[k];
}

}  // namespace tilv
