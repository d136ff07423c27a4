#pragma once

// Walks the parts of an id one at a time without allocating. Internal to the
// ids library and to the code that orders many ids at once.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tilv {

struct PartReader {
  std::string_view text;
  std::size_t pos = 0;
  bool failed = false;

  // Reads the next part into `value`. Returns false at the end of the id or
  // at the first bad field; ok() then tells which of the two it was.
  bool next(std::int32_t& value) {
    if (failed || pos >= text.size()) {
      return false;
    }
    std::int64_t accumulated = 0;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] != '.') {
      char c = text[pos];
      if (c < '0' || c > '9') {
        failed = true;
        return false;
      }
      accumulated = accumulated * 10 + (c - '0');
      if (accumulated > 2147483647) {
        failed = true;
        return false;
      }
      ++pos;
    }
    if (pos == start) {
      failed = true;
      return false;
    }
    if (pos < text.size()) {
      ++pos;  // the "." belongs to no field
    }
    value = static_cast<std::int32_t>(accumulated);
    return true;
  }

  bool ok() const { return !failed; }
};

// Reads `id` into `parts`, reusing its storage, for loops over many ids; an
// invalid id leaves it empty, as id_parts does.
inline void read_parts_into(std::string_view id, std::vector<std::int32_t>& parts) {
  parts.clear();
  PartReader reader{id};
  std::int32_t value = 0;
  while (reader.next(value)) {
    parts.push_back(value);
  }
  if (!reader.ok()) {
    parts.clear();
  }
}

}  // namespace tilv
