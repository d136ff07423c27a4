#include "ids/text.h"

#include <ostream>

namespace tilv {

void Text::set_owned(std::string_view text) {
  if (text.size() <= kInline) {
    set_inline(text);
    return;
  }
  if (text.size() <= kMostFar) {
    char* own = new char[text.size()];
    std::memcpy(own, text.data(), text.size());
    set_far(own, text.size(), kOwned);
    return;
  }
  std::uint64_t size = text.size();
  char* own = new char[sizeof size + text.size()];
  std::memcpy(own, &size, sizeof size);
  std::memcpy(own + sizeof size, text.data(), text.size());
  set_far(own, 0, kOwnedLong);
}

void Text::copy_from(const Text& other) {
  if (other.bytes_[kTagAt] == kOwned || other.bytes_[kTagAt] == kOwnedLong) {
    set_owned(other.view());
  } else {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  }
}

// Changes go through a plain string: they are rare (one edit per run), and
// the result is then laid out like any new text.
Text& Text::append(std::string_view more) {
  std::string changed(view());
  changed.append(more);
  return *this = Text(changed);
}

Text& Text::insert(std::size_t at, std::string_view more) {
  std::string changed(view());
  changed.insert(at, more);
  return *this = Text(changed);
}

Text& Text::replace(std::size_t at, std::size_t count, std::string_view with) {
  std::string changed(view());
  changed.replace(at, count, with);
  return *this = Text(changed);
}

Text& Text::erase(std::size_t at, std::size_t count) {
  std::string changed(view());
  changed.erase(at, count);
  return *this = Text(changed);
}

std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

}  // namespace tilv
