#include <algorithm>
#include <charconv>
#include <cstring>

#include "ids/branch_id.h"
#include "ids/part_reader.h"

namespace tilv {

bool same_parent_at_level(const Parts& a, const Parts& b, std::size_t level) {
  if (a.size() <= level || b.size() <= level) {
    return false;
  }
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(level), b.begin());
}

namespace {

// Where a number-view rule would act on `id`: the value of the part at the
// reference's level and where its digits lie. Found in one pass without
// allocating, since the rules visit every id of the tree and most are left
// alone.
struct RuleSite {
  bool applies = false;
  std::int32_t value = 0;
  std::size_t begin = 0;  // the digits of the part, [begin, end)
  std::size_t end = 0;
  bool written_form = true;  // no leading zero anywhere and no final "."
};

RuleSite site_at_level(std::string_view id, const Parts& reference) {
  RuleSite site;
  if (reference.empty()) {
    return site;
  }
  std::size_t level = reference.size() - 1;
  PartReader reader{id};
  std::int32_t value = 0;
  std::size_t count = 0;
  for (std::size_t start = reader.pos; reader.next(value); start = reader.pos, ++count) {
    if (count < level && value != reference[count]) {
      return RuleSite{};
    }
    std::size_t end = id[reader.pos - 1] == '.' ? reader.pos - 1 : reader.pos;
    if (end - start > 1 && id[start] == '0') {
      site.written_form = false;
    }
    if (count == level) {
      site.value = value;
      site.begin = start;
      site.end = end;
    }
  }
  if (!reader.ok() || count <= level) {
    return RuleSite{};
  }
  site.applies = true;
  site.written_form = site.written_form && id.back() != '.';
  return site;
}

// Sets the part at the site to `value` and brings the id into the written
// form. An id already in that form only has its one part's digits replaced.
void rewrite_part(std::string& id, const RuleSite& site, std::size_t level, std::int32_t value) {
  if (site.written_form) {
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

// The same for a node's id. The new id is built on the stack, so renumbering
// a large tree allocates nothing per branch: a short id stays inline and a
// longer one goes into the arena.
void rewrite_part(Text& id, const RuleSite& site, std::size_t level, std::int32_t value,
                  TextArena& arena) {
  std::string_view old = id;
  if (site.written_form && old.size() + 12 <= 64) {
    char rewritten[64];
    std::memcpy(rewritten, old.data(), site.begin);
    auto [end, ec] = std::to_chars(rewritten + site.begin, rewritten + site.begin + 11, value);
    (void)ec;
    std::size_t tail = old.size() - site.end;
    std::memcpy(end, old.data() + site.end, tail);
    id = arena.copy(std::string_view(rewritten, static_cast<std::size_t>(end - rewritten) + tail));
    return;
  }
  std::string plain(old);
  rewrite_part(plain, site, level, value);
  id = arena.copy(plain);
}

template <class Id, class... Arena>
void shift_rule(Id& id, const Parts& at, Arena&... arena) {
  RuleSite site = site_at_level(id, at);
  if (site.applies && site.value >= at.back() && site.value < kMaxPart) {
    rewrite_part(id, site, at.size() - 1, site.value + 1, arena...);
  }
}

template <class Id, class... Arena>
void close_gap_rule(Id& id, const Parts& removed, Arena&... arena) {
  RuleSite site = site_at_level(id, removed);
  if (site.applies && site.value > removed.back()) {
    rewrite_part(id, site, removed.size() - 1, site.value - 1, arena...);
  }
}

}  // namespace

void shift_id_for_insert(std::string& id, const Parts& at) { shift_rule(id, at); }
void shift_id_for_insert(Text& id, const Parts& at, TextArena& arena) { shift_rule(id, at, arena); }

void shift_id_for_insert(std::string& id, std::string_view at) {
  shift_id_for_insert(id, id_parts(at));
}

bool shift_would_overflow(std::string_view id, const Parts& at) {
  RuleSite site = site_at_level(id, at);
  return site.applies && site.value >= at.back() && site.value == kMaxPart;
}

bool shift_would_overflow(std::string_view id, std::string_view at) {
  return shift_would_overflow(id, id_parts(at));
}

void close_gap_id_after_remove(std::string& id, const Parts& removed) {
  close_gap_rule(id, removed);
}
void close_gap_id_after_remove(Text& id, const Parts& removed, TextArena& arena) {
  close_gap_rule(id, removed, arena);
}

void close_gap_id_after_remove(std::string& id, std::string_view removed) {
  close_gap_id_after_remove(id, id_parts(removed));
}

namespace {

std::string rebased(std::string_view old, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(to.size() + old.size() - from.size());
  result.append(to);
  result.append(old.substr(from.size()));
  return result;
}

template <class Id, class... Arena>
void rebase_rule(Id& id, std::string_view from, std::string_view to, Arena&... arena) {
  std::string_view old = id;
  if (!is_descendant_or_self(from, old)) {
    return;
  }
  if constexpr (sizeof...(Arena) == 0) {
    id = rebased(old, from, to);
  } else {
    id = (arena.copy(rebased(old, from, to)), ...);
  }
}

}  // namespace

void rebase_id(std::string& id, std::string_view from, std::string_view to) {
  rebase_rule(id, from, to);
}
void rebase_id(Text& id, std::string_view from, std::string_view to, TextArena& arena) {
  rebase_rule(id, from, to, arena);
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
