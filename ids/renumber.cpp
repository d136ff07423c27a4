#include <algorithm>
#include <charconv>
#include <cstring>

#include "ids/branch_id.h"
#include "ids/part_reader.h"

namespace tilv {

namespace {

// Where a number-view rule would act on `id`: the value of the part at the
// reference's level and where its digits lie. Read no further than that
// part, since most ids of a tree are left alone by a rule and that is
// decided by the parts up to its level; the rest of an id is read only for
// one that the rule would change (form_after).
struct RuleSite {
  bool reached = false;  // the parts before the level agree with the reference
  std::int32_t value = 0;
  std::size_t begin = 0;  // the digits of the part, [begin, end)
  std::size_t end = 0;
  std::size_t rest = 0;        // where the parts after it start
  bool written_prefix = true;  // no leading zero in the parts read
};

// One field of digits from `pos`, read as PartReader reads it: false on an
// empty field, a byte other than a digit, or a value past kMaxPart. Leaves
// `pos` on the "." or the end that closes the field.
bool read_field(std::string_view id, std::size_t& pos, std::int32_t& value) {
  std::size_t start = pos;
  std::int64_t accumulated = 0;
  for (; pos < id.size() && id[pos] != '.'; ++pos) {
    auto digit = static_cast<unsigned char>(id[pos] - '0');
    if (digit > 9) {
      return false;
    }
    accumulated = accumulated * 10 + digit;
    if (accumulated > kMaxPart) {
      return false;
    }
  }
  value = static_cast<std::int32_t>(accumulated);
  return pos > start;
}

RuleSite site_at_level(std::string_view id, const Parts& reference) {
  RuleSite site;
  if (reference.empty()) {
    return site;
  }
  std::size_t level = reference.size() - 1;
  std::size_t pos = 0;
  for (std::size_t count = 0;; ++count) {
    std::size_t start = pos;
    std::int32_t value = 0;
    // A "." that ends the id opens no field: reading stops there as at the end.
    if (pos >= id.size() || !read_field(id, pos, value)) {
      return RuleSite{};
    }
    if (pos - start > 1 && id[start] == '0') {
      site.written_prefix = false;
    }
    if (count == level) {
      site.reached = true;
      site.value = value;
      site.begin = start;
      site.end = pos;
      site.rest = pos < id.size() ? pos + 1 : pos;
      return site;
    }
    if (value != reference[count]) {
      return RuleSite{};
    }
    pos += pos < id.size() ? 1 : 0;
  }
}

// What the whole of an id is, once its site is known: valid (every part
// reads), and in the written form (no leading zero anywhere, no final ".").
struct IdForm {
  bool valid = false;
  bool written = false;
};

// The exact reading of the parts after the site, for the ids the quick scan
// leaves undecided.
IdForm read_rest(std::string_view id, const RuleSite& site) {
  PartReader reader{id, site.rest};
  std::int32_t value = 0;
  bool written = site.written_prefix;
  for (std::size_t start = reader.pos; reader.next(value); start = reader.pos) {
    std::size_t end = id[reader.pos - 1] == '.' ? reader.pos - 1 : reader.pos;
    if (end - start > 1 && id[start] == '0') {
      written = false;
    }
  }
  if (!reader.ok()) {
    return IdForm{};
  }
  return IdForm{true, written && id.back() != '.'};
}

// The rest of an id as nearly every tree writes it, fields of one to nine
// digits without a leading zero, is valid and in the written form whatever
// the values; anything else is read exactly.
IdForm form_after(std::string_view id, const RuleSite& site) {
  if (!site.written_prefix || id.back() == '.') {
    return read_rest(id, site);
  }
  const char* at = id.data() + site.rest;
  const char* end = id.data() + id.size();
  while (at != end) {
    const char* field = at;
    if (*at < '1' || *at > '9') {
      return read_rest(id, site);
    }
    for (++at; at != end && static_cast<unsigned char>(*at - '0') <= 9; ++at) {
    }
    if (at - field > 9 || (at != end && *at != '.')) {
      return read_rest(id, site);
    }
    at += at != end ? 1 : 0;
  }
  return IdForm{true, true};
}

// Sets the part at the site to `value` and brings the id into the written
// form. An id already in that form only has its one part's digits replaced.
void rewrite_part(std::string& id, const RuleSite& site, bool written, std::size_t level,
                  std::int32_t value) {
  if (written) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    id.replace(site.begin, site.end - site.begin, digits, static_cast<std::size_t>(end - digits));
    return;
  }
  Parts parts = id_parts(id);
  parts[level] = value;
  id = join_parts(parts);
}

// The same for a node's id, rewritten in room on the stack, so that
// renumbering a large tree allocates nothing per branch: a short id then
// stays inline and a longer one goes over its old bytes where the arena may
// write there, else into the arena. An id too long for the room, or not in
// the written form, is rewritten as a string.
void rewrite_part(Text& id, const RuleSite& site, bool written, std::size_t level,
                  std::int32_t value, TextArena& arena) {
  std::string_view old = id;
  char room[64] = {};  // cleared: the fixed-size copy of a short id reads only bytes of its own
  if (!written || old.size() + 12 > sizeof room) {
    std::string spill(old);
    rewrite_part(spill, site, written, level, value);
    id = arena.replace(old, spill);
    return;
  }
  std::memcpy(room, old.data(), site.begin);
  auto [end, ec] = std::to_chars(room + site.begin, room + site.begin + 11, value);
  (void)ec;
  std::size_t tail = old.size() - site.end;
  std::memcpy(end, old.data() + site.end, tail);
  std::size_t size = static_cast<std::size_t>(end - room) + tail;
  id = size <= Text::kInline ? Text::inline_from(room, size) : arena.replace(old, {room, size});
}

// Opening (`by` 1) moves the ids at the reference's place and after it,
// closing (`by` -1) those after it. A rule changes only a valid id, but
// whether it would is known from the site alone: the rest of the id is
// read only then.
template <class Id, class... Arena>
void renumber_rule(Id& id, const Parts& reference, std::int32_t by, Arena&... arena) {
  RuleSite site = site_at_level(id, reference);
  if (!site.reached || (by > 0 ? site.value < reference.back() || site.value == kMaxPart
                               : site.value <= reference.back())) {
    return;
  }
  if (IdForm form = form_after(id, site); form.valid) {
    rewrite_part(id, site, form.written, reference.size() - 1, site.value + by, arena...);
  }
}

}  // namespace

void shift_id_for_insert(std::string& id, const Parts& at) { renumber_rule(id, at, 1); }
void shift_id_for_insert(Text& id, const Parts& at, TextArena& arena) {
  renumber_rule(id, at, 1, arena);
}

namespace {

// Where the field at index `level` of `id` starts, counting "." alone, or
// the size of `id` when it has fewer fields.
std::size_t field_start(std::string_view id, std::size_t level) {
  std::size_t pos = 0;
  for (std::size_t dots = 0; dots < level && pos < id.size(); ++pos) {
    dots += id[pos] == '.' ? 1 : 0;
  }
  return pos;
}

// True when the field at index `level` of `id` holds at least as many bytes
// as the largest part's ten digits: no shorter field reads as that part.
bool field_long_enough_for_largest(std::string_view id, std::size_t level) {
  std::size_t start = field_start(id, level);
  if (id.size() - start < 10) {
    return false;
  }
  for (std::size_t i = start; i < start + 10; ++i) {
    if (id[i] == '.') {
      return false;
    }
  }
  return true;
}

// Steps the `count` digits at `digits` by one where that keeps their count,
// as a carry or a borrow through them; false where the part gains or loses
// a digit (9 to 10, 10 to 9), whose tail then moves. The digits are then
// left unspecified.
bool step_digits(char* digits, std::size_t count, std::int32_t by) {
  char passed = by > 0 ? '9' : '0';
  std::size_t at = count;
  for (; at > 0 && digits[at - 1] == passed; --at) {
    digits[at - 1] = by > 0 ? '0' : '9';
  }
  if (at == 0 || (by < 0 && at == 1 && digits[0] == '1' && count > 1)) {
    return false;
  }
  digits[at - 1] = static_cast<char>(digits[at - 1] + by);
  return true;
}

}  // namespace

void move_part_at(Text& id, std::size_t begin, std::int32_t by, TextArena& arena) {
  // Nearly every id a run renumbers keeps its size, so its bytes are copied
  // and stepped where they stand rather than read into a value and written
  // out again: 0.97 of the instructions of an add, a delete or a move at the
  // first root of a million branches.
  std::string_view old = id;
  char room[64];
  if ((by == 1 || by == -1) && old.size() <= sizeof room) {
    std::memcpy(room, old.data(), id.is_inline() ? Text::kInline : old.size());
    // A part is a few digits: a call to find its end would cost more.
    std::size_t end = begin;
    while (end < old.size() && room[end] != '.') {
      ++end;
    }
    if (step_digits(room + begin, end - begin, by)) {
      id = old.size() <= Text::kInline ? Text::inline_from(room, old.size())
                                       : arena.replace(old, {room, old.size()});
      return;
    }
  }
  RuleSite site;
  site.begin = begin;
  site.end = begin;
  read_field(id, site.end, site.value);
  rewrite_part(id, site, true, 0, site.value + by, arena);
}

bool shift_would_overflow(std::string_view id, const Parts& at) {
  // Every id of a tree is asked before an add at a taken position, and
  // almost none has a field long enough to overflow.
  if (at.empty() || !field_long_enough_for_largest(id, at.size() - 1)) {
    return false;
  }
  RuleSite site = site_at_level(id, at);
  return site.reached && site.value == kMaxPart && form_after(id, site).valid;
}

void close_gap_id_after_remove(std::string& id, const Parts& removed) {
  renumber_rule(id, removed, -1);
}
void close_gap_id_after_remove(Text& id, const Parts& removed, TextArena& arena) {
  renumber_rule(id, removed, -1, arena);
}

SoughtId sought_id(std::string_view valid) {
  SoughtId sought{valid, id_parts(valid), false};
  sought.written = join_parts(sought.parts) == valid;
  return sought;
}

bool closes_to(std::string_view id, const Parts& removed, const SoughtId& target) {
  RuleSite site = site_at_level(id, removed);
  if (!site.reached || site.value <= removed.back()) {
    return id == target.text;
  }
  // The rule leaves an invalid id as it is, and no invalid id is the valid
  // target; a valid one it writes in the written form, which the target
  // must then be in, part for part.
  std::size_t level = removed.size() - 1;
  const Parts& parts = target.parts;
  if (!target.written || parts.size() <= level ||
      !std::equal(removed.begin(), removed.end() - 1, parts.begin()) ||
      site.value - 1 != parts[level]) {
    return false;
  }
  PartReader reader{id, site.rest};
  std::size_t count = level + 1;
  for (std::int32_t value = 0; reader.next(value); ++count) {
    if (count >= parts.size() || value != parts[count]) {
      return false;
    }
  }
  return reader.ok() && count == parts.size();
}

bool close_then_shift_overflows(std::string_view id, const Parts& removed, const Parts& at) {
  if (at.empty()) {
    return false;
  }
  // Closing never raises a part, so only an id whose part at at's level is
  // already the largest can reach it; that part is found by its field alone.
  std::size_t pos = field_start(id, at.size() - 1);
  std::int32_t value = 0;
  if (pos >= id.size() || !read_field(id, pos, value) || value != kMaxPart) {
    return false;
  }
  std::string closed(id);
  close_gap_id_after_remove(closed, removed);
  return shift_would_overflow(closed, at);
}

void rebase_id(std::string& id, std::string_view from, std::string_view to) {
  if (is_descendant_or_self(from, id)) {
    id.replace(0, from.size(), to);
  }
}
void rebase_id(Text& id, std::string_view from, std::string_view to, TextArena& arena) {
  if (is_descendant_or_self(from, id)) {
    id = arena.replace(id, std::string(to).append(id.view().substr(from.size())));
  }
}

std::string next_root_id(const NodeList& nodes) {
  std::int64_t highest = 0;
  for (const Node& node : nodes) {
    PartReader reader{node.id};
    std::int32_t first = 0;
    std::int32_t second = 0;
    if (reader.next(first) && !reader.next(second) && reader.ok()) {
      highest = std::max<std::int64_t>(highest, first);
    }
  }
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, highest + 1);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace tilv
