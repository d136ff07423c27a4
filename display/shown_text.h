#pragma once

// The building blocks of every printed line, appending to a caller's buffer
// so that a whole tree is written without a string per line. Control bytes
// (0x00-0x1F, 0x7F) never reach the terminal raw: they are appended in the
// escaped form that the tree file uses, so a text cannot move the cursor,
// retitle the window or break a line of the tree. Nothing here fails.

#include <string>
#include <string_view>

#include "display/colours.h"

namespace tilv {

// What stands on each side of a search hit: the pink sequence and the
// colour reset, or the plain marks of a printout without colours.
struct HitMarks {
  std::string_view open;
  std::string_view close;
};

// Appends `text` to `out`, each control byte escaped (\n, \t, \u001b, ...).
void append_shown(std::string& out, std::string_view text);

// Appends `code`, `text` shown escaped, and the colour reset.
void append_colored(std::string& out, std::string_view text, std::string_view code);

// Appends `text` shown escaped, with every occurrence of `search` in the raw
// text (left to right, not overlapping) between `marks` around its escaped
// form. Without `flag` or with an empty `search`, appends the text alone.
void append_highlighted(std::string& out, std::string_view text, std::string_view search, bool flag,
                        const HitMarks& marks = {kPink, kReset});

// append_highlighted for a `text` known to need no escape (no byte below
// 0x20, none 0x7f) and a `search` that is not empty.
void append_highlighted_as_is(std::string& out, std::string_view text, std::string_view search,
                              const HitMarks& marks = {kPink, kReset});

}  // namespace tilv
