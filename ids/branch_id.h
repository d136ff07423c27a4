#pragma once

// Branch ids: dotted numbers such as "1", "1.2" or "1.2.3", always carried as
// strings. Two views meet here and never mix:
//   - the number view (id_parts, join_parts, valid_id, id_less and the
//     renumbering rules) compares part values, so "1.2", "01.2" and "1.2."
//     are the same position;
//   - the string view (parent_id, is_descendant_or_self, rebase_id) compares
//     bytes, so those three are different ids.
// A part is a 32-bit signed value from 0 to 2147483647; a field of digits
// whose value is larger makes the whole id invalid, like any other bad field.
// Nothing here fails or reports: an id that does not parse reads as the empty
// sequence of parts, and callers choose their own message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ids/node.h"

namespace tilv {

using Parts = std::vector<std::int32_t>;

inline constexpr std::int32_t kMaxPart = 2147483647;

// Reads `id` into its parts, root level first. A single "." at the very end
// opens no further field. Returns the empty sequence when any field is empty,
// holds a byte other than an ASCII digit, or exceeds kMaxPart.
Parts id_parts(std::string_view id);

// Writes `parts` in the written form: plain decimal parts joined by ".".
// The empty sequence gives the empty string.
std::string join_parts(const Parts& parts);

// True when `id_parts(id)` is not empty. Does not allocate.
bool valid_id(std::string_view id);

// Everything before the last "." of `id`, or "" when it holds no ".".
// Works on any string; nothing is parsed.
std::string parent_id(std::string_view id);

// The same as parent_id, as a view into `id` (no allocation).
std::string_view parent_view(std::string_view id);

// The order of branches: lexicographic by part values, shorter first on a
// common prefix, invalid ids before every valid id and equivalent to each
// other. Parses both ids on every call but never allocates.
bool id_less(std::string_view a, std::string_view b);

// True when `id` equals `ancestor` or begins with `ancestor` followed by ".".
// Byte comparison: "1.2" is no ancestor of "1.20", nor "1" of "01.5".
bool is_descendant_or_self(std::string_view ancestor, std::string_view id);

// The digits-only shorthand of --em, --de and --para: a value of two or more
// ASCII digits gets a "." between every two neighbours ("123" -> "1.2.3").
// Digits followed by exactly one final "." keep the number in one part and
// lose the dot ("10." -> "10"). Every other value comes back unchanged.
std::string auto_dot_id_arg(std::string_view value);

// --- Renumbering rules -------------------------------------------------------
// The three rules that change an id take it by reference and leave it byte for
// byte unchanged when they do not apply. An id that a number-view rule changes
// is rewritten in the written form.

// The rules take the reference already read by id_parts, since a caller
// applies one rule to every id of a tree. An empty reference changes
// nothing and never overflows.

// Opens the position `at`: `id` moves one place later at at's level when it is
// at, a later sibling of at, or lies in their subtrees. A part already at
// kMaxPart is left as it is; callers ask shift_would_overflow first.
void shift_id_for_insert(std::string& id, const Parts& at);

// True when shift_id_for_insert(id, at) would have to raise a part past
// kMaxPart. An edit checks every id with it before it changes any.
bool shift_would_overflow(std::string_view id, const Parts& at);

// Closes the position `removed`: `id` moves one place earlier at removed's
// level when it is a later sibling of removed or lies in such a subtree.
void close_gap_id_after_remove(std::string& id, const Parts& removed);

// The same for the ids of nodes. An id that no longer stands inline is
// written into `arena` (ids/text.h), which must outlive the node.
void shift_id_for_insert(Text& id, const Parts& at, TextArena& arena);
void close_gap_id_after_remove(Text& id, const Parts& removed, TextArena& arena);

// What either rule does to an id it is known to reach, valid and written
// plainly: the part whose field starts at byte `begin` (just past the
// written reference's parent and its ".") moves by `by`. For lists whose
// ids the rules reach are found by their positions.
void move_part_at(Text& id, std::size_t begin, std::int32_t by, TextArena& arena);

// A valid id looked for among the ids that closing a gap leaves, read once.
struct SoughtId {
  std::string_view text;
  Parts parts;
  bool written = false;  // `text` is the written form of `parts`
};
SoughtId sought_id(std::string_view valid);

// True when close_gap_id_after_remove(`id`, `removed`) would leave exactly
// the bytes of `target`. Nothing is written.
bool closes_to(std::string_view id, const Parts& removed, const SoughtId& target);

// True when shift_would_overflow(`at`) holds for the id that
// close_gap_id_after_remove(`id`, `removed`) would leave.
bool close_then_shift_overflows(std::string_view id, const Parts& removed, const Parts& at);

// Re-addresses a moved subtree, string view: `from` itself becomes `to`, and
// `from` + "." + tail becomes `to` + "." + tail.
void rebase_id(std::string& id, std::string_view from, std::string_view to);
void rebase_id(Text& id, std::string_view from, std::string_view to, TextArena& arena);

// The id for a root branch added without a position: one more than the
// highest one-part id in use, "1" when there is none. When the highest root
// is kMaxPart the result is "2147483648", which is not a valid id; the add
// reports it as a number beyond the limit.
std::string next_root_id(const NodeList& nodes);

}  // namespace tilv
