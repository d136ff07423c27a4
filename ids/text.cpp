#include "ids/text.h"

#include <cstdlib>
#include <new>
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
    return;
  }
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  if (other.bytes_[kTagAt] == kInRoom) {
    // The copy's own share; the one it was copied from keeps the room alive
    // meanwhile, so no order is needed.
    TextRoom::header_of(far_pointer())->shares.fetch_add(1, std::memory_order_relaxed);
  }
}

void Text::leave_room(const char* bytes) noexcept {
  TextRoom::leave(TextRoom::header_of(bytes), 1);
}

Text TextRoom::make(std::string_view text) {
  // A text needs room beside the header; a longer one would leave most of
  // a fresh room unused, so it is owned like any long text.
  constexpr std::size_t kLongest = kRoomBytes / 8;
  if (text.size() <= Text::kInline || text.size() > kLongest) {
    return Text(text);
  }
  if (room_ == nullptr || kRoomBytes - used_ < text.size()) {
    close_room();
    open_room();
  }
  char* at = room_ + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  ++handed_;
  Text result;
  result.set_far(at, text.size(), Text::kInRoom);
  return result;
}

void TextRoom::open_room() {
  // Aligned to its own size, so that the room of any byte in it is found by
  // clearing the low bits of the byte's address.
  void* room = std::aligned_alloc(kRoomBytes, kRoomBytes);
  if (room == nullptr) {
    throw std::bad_alloc();
  }
  room_ = static_cast<char*>(room);
  new (room_) Header{kMakerShares};
  used_ = sizeof(Header);
  handed_ = 0;
}

void TextRoom::close_room() noexcept {
  if (room_ != nullptr) {
    leave(reinterpret_cast<Header*>(room_), kMakerShares - handed_);
    room_ = nullptr;
  }
}

void TextRoom::leave(Header* header, std::uint64_t shares) noexcept {
  // acq_rel: whoever frees the room sees every write other holders made.
  if (header->shares.fetch_sub(shares, std::memory_order_acq_rel) == shares) {
    header->~Header();
    std::free(header);
  }
}

TextRoom::Header* TextRoom::header_of(const char* bytes) noexcept {
  // Stepped back within the room rather than cast from a number, so that
  // the compiler still knows where the pointer comes from.
  auto offset = reinterpret_cast<std::uintptr_t>(bytes) & std::uintptr_t{kRoomBytes - 1};
  const char* room = bytes - offset;
  return reinterpret_cast<Header*>(const_cast<char*>(room));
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
