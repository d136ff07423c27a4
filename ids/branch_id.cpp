#include "ids/branch_id.h"

#include <charconv>

#include "ids/part_reader.h"

namespace tilv {

Parts id_parts(std::string_view id) {
  Parts parts;
  read_parts_into(id, parts);
  return parts;
}

std::string join_parts(const Parts& parts) {
  std::string out;
  char digits[16];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out.push_back('.');
    }
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, parts[i]);
    (void)ec;
    out.append(digits, end);
  }
  return out;
}

bool valid_id(std::string_view id) {
  PartReader reader{id};
  std::int32_t value = 0;
  std::size_t count = 0;
  while (reader.next(value)) {
    ++count;
  }
  return reader.ok() && count > 0;
}

std::string_view parent_view(std::string_view id) {
  std::size_t dot = id.rfind('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  return id.substr(0, dot);
}

std::string parent_id(std::string_view id) { return std::string(parent_view(id)); }

bool id_less(std::string_view a, std::string_view b) {
  // One pass over both ids: the first differing part decides, but both are
  // still read to the end, since a bad field later on makes an id invalid.
  PartReader left{a};
  PartReader right{b};
  std::int32_t x = 0;
  std::int32_t y = 0;
  int order = 0;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
  while (true) {
    bool has_x = left.next(x);
    bool has_y = right.next(y);
    if (!left.ok() || !right.ok()) {
      // At least one side is invalid and reads as the empty sequence.
      return !valid_id(a) && valid_id(b);
    }
    left_count += has_x;
    right_count += has_y;
    if (!has_x && !has_y) {
      break;
    }
    if (order == 0 && has_x && has_y && x != y) {
      order = x < y ? -1 : 1;
    }
  }
  if (left_count == 0 || right_count == 0) {
    return left_count == 0 && right_count > 0;
  }
  if (order != 0) {
    return order < 0;
  }
  return left_count < right_count;
}

bool is_descendant_or_self(std::string_view ancestor, std::string_view id) {
  std::size_t size = ancestor.size();
  if (id.size() < size || (id.size() > size && id[size] != '.')) {
    return false;
  }
  // The ids of a tree share their first parts, so two of them mostly differ
  // near the end of the shorter: its last byte tells most apart before the
  // rest is compared.
  return size == 0 || (id[size - 1] == ancestor[size - 1] &&
                       id.substr(0, size - 1) == ancestor.substr(0, size - 1));
}

static bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string auto_dot_id_arg(std::string_view value) {
  if (value.empty()) {
    return std::string(value);
  }
  // "10." keeps ten as one part: without this, roots from 10 up could not be
  // named on the options that expand digits.
  if (value.size() >= 2 && value.back() == '.' && all_digits(value.substr(0, value.size() - 1))) {
    return std::string(value.substr(0, value.size() - 1));
  }
  if (!all_digits(value)) {
    return std::string(value);
  }
  std::string out;
  out.reserve(value.size() * 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) {
      out.push_back('.');
    }
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace tilv
