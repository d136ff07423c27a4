#pragma once

// The matchers inside the general scanner (store/general_scanner.h), one
// pattern each, for the scanner itself and for its tests, which hold each
// to std::regex: nothing outside the store module uses them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tilv {

// True when `text` is blank as ScanNotes says.
bool is_blank_tree_text(std::string_view text);

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What one branch match found: both captures and where the match ends.
struct BranchMatch {
  Span id;
  Span text;
  std::size_t end = 0;
  bool id_plain = false;  // true when the capture holds no backslash
  bool text_plain = false;
};

// Buffers reused from one search to the next; one per text being scanned.
struct ScanScratch {
  struct Body {
    std::vector<std::uint64_t> seen;
    std::vector<std::uint64_t> path;
  };
  Body outer;
  Body inner;
};

// True when a branch match starts at the "{" at `brace`, which `match` then
// holds.
bool branch_at(std::string_view text, std::size_t brace, ScanScratch& scratch, BranchMatch& match);

// Finds the first collapsed-array match; `inside` is its capture. Returns
// false when there is none.
bool find_collapsed_array(std::string_view text, Span& inside);

// Finds the first quoted-string match that starts at or after `from`; `body`
// is its capture and `end` the position after its closing quote. Returns
// false when there is none.
bool find_quoted(std::string_view text, std::size_t from, ScanScratch& scratch, Span& body,
                 std::size_t& end);

}  // namespace tilv
