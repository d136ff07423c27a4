#include "ids/text.h"

namespace tilv {

Text TextArena::copy(std::string_view text) {
  if (text.size() <= Text::kInline) {
    return Text::borrowed(text);
  }
  bool long_text = text.size() > Text::kMostBorrowed;
  std::size_t need = text.size() + (long_text ? sizeof(std::uint64_t) : 0);
  // A text too large for a block gets one of its own rather than leaving
  // most of a fresh block unused.
  char* at = need > kBlockBytes / 8 ? room(need) : nullptr;
  if (at == nullptr) {
    if (left_ < need) {
      free_ = room(kBlockBytes);
      left_ = kBlockBytes;
    }
    at = free_;
    free_ += need;
    left_ -= need;
  }
  Text result;
  if (long_text) {
    std::uint64_t size = text.size();
    std::memcpy(at, &size, sizeof size);
    std::memcpy(at + sizeof size, text.data(), text.size());
    result.set_far(at, 0, Text::kFarLong);
  } else {
    std::memcpy(at, text.data(), text.size());
    result.set_far(at, text.size(), Text::kFar);
  }
  return result;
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
  if (other.left_ > left_) {
    free_ = other.free_;
    left_ = other.left_;
  }
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

}  // namespace tilv
