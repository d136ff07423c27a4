#include "ids/text.h"

#include <new>

namespace tilv {

Text TextArena::copy(std::string_view text) {
  if (text.size() <= Text::kInline) {
    return Text::borrowed(text);
  }
  char* at = take_room(text.size());
  std::memcpy(at, text.data(), text.size());
  return text.size() <= Text::kMostBorrowed ? Text::borrowed({at, text.size()})
                                            : through_record({at, text.size()});
}

Text TextArena::refer_or_copy(std::string_view text) {
  return Text::fits(text.data()) ? through_record(text) : copy(text);
}

Text TextArena::through_record(std::string_view text) {
  Text::LongText record{text.data(), text.size()};
  char* at = take_room(sizeof record);
  std::memcpy(at, &record, sizeof record);
  Text result;
  result.set_far(at, Text::kLongSize);
  return result;
}

Text TextArena::replace(std::string_view old, std::string_view text) {
  const char* at = old.data();
  // Compared as addresses, not through the pointers' order, which only
  // holds within one array.
  auto address = [](const char* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); };
  if (text.size() <= Text::kInline || text.size() > old.size() ||
      text.size() > Text::kMostBorrowed || address(at) < address(rewritable_.begin) ||
      address(at) + old.size() > address(rewritable_.end)) {
    return copy(text);
  }
  char* place = rewritable_.begin + (address(at) - address(rewritable_.begin));
  std::memmove(place, text.data(), text.size());
  rewrote_ = true;
  return Text::borrowed({place, text.size()});
}

char* TextArena::take_room(std::size_t size) {
  // A text too large for a block gets one of its own rather than leaving
  // most of a fresh block unused.
  char* at = size > kBlockBytes / 8 ? room(size) : nullptr;
  if (at == nullptr) {
    if (left_ < size) {
      free_ = room(kBlockBytes);
      left_ = kBlockBytes;
    }
    at = free_;
    free_ += size;
    left_ -= size;
  }
  if (!Text::fits(at)) {
    throw std::bad_alloc();
  }
  return at;
}

char* TextArena::room(std::size_t size) {
  // new[] without "()" leaves the bytes as they come, as
  // make_unique_for_overwrite would; libc++ 14 lacks that one.
  blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
  return blocks_.back().get();
}

void TextArena::take(TextArena& other) {
  // The other's open block comes along with the rest of its room, which
  // is then used before a fresh one: an arena of a pass that made a few
  // texts leaves no block mostly empty behind.
  for (auto& block : other.blocks_) {
    blocks_.push_back(std::move(block));
  }
  rewrote_ = rewrote_ || other.rewrote_;
  if (other.left_ > left_) {
    free_ = other.free_;
    left_ = other.left_;
  }
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

}  // namespace tilv
