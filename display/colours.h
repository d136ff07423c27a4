#pragma once

// The colours of a printout, and the plain marks that stand for them for a
// reader who asked for none, with the legend of each. Every sequence is
// written whether or not the output is a terminal.

#include <ostream>
#include <string>
#include <string_view>

namespace tilv {

inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kPink = "\x1b[1;38;5;201m";
inline constexpr std::string_view kAmber = "\x1b[38;5;226m";
inline constexpr std::string_view kReset = "\x1b[0m";

// How a printout shows what the colours tell: by the colours, or, for a
// reader who asked for none, by marks of plain ASCII characters that take
// one column each on any terminal and keep every branch on one line. A
// search hit stands between the hit marks; a hidden-collapsed branch and
// the touched branch get their mark at the end of their line (both, for a
// touched branch that is hidden), so that the line still starts with its id
// and text as without marks. A line with nothing to mark is the same bytes
// either way.
enum class Marking { colours, plain };

inline constexpr std::string_view kPlainHitOpen = "[";
inline constexpr std::string_view kPlainHitClose = "]";
inline constexpr std::string_view kPlainCollapsedMark = " (+)";
inline constexpr std::string_view kPlainTouchedMark = " (*)";

// Writes the legend of `marking` to `out`: the colour legend, or the four
// lines that explain the plain marks.
void print_legend(std::ostream& out, Marking marking);

}  // namespace tilv
