#pragma once

// The bytes of one id or branch text, in twelve bytes: up to eleven bytes
// stand inline, longer ones are either borrowed from a buffer that someone
// else keeps alive (the loaded tree file), owned on the heap, or held in a
// shared room (TextRoom below). A tree of a million branches then costs one
// record per text instead of a copy of every text beside the file it came
// from.
//
// Reads go through std::string_view: a Text converts to it implicitly, and
// compares, searches and slices as it would. Every change (assignment, +=,
// insert, replace) leaves the text owning its bytes, so an edited text never
// writes into, nor depends on, the buffer it was borrowed from.
//
// A borrowed text must not outlive its buffer; a copy of it borrows too.
// Nothing here fails except by running out of memory.

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tilv {

class TextRoom;

class Text {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the name every string type uses
  static constexpr std::size_t npos = std::string_view::npos;

  Text() noexcept { std::memset(bytes_, 0, sizeof bytes_); }
  Text(std::string_view text) { set_owned(text); }          // NOLINT(google-explicit-constructor)
  Text(const char* text) : Text(std::string_view(text)) {}  // NOLINT
  Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT

  // A text that refers to `text` without copying it; a short one is copied
  // inline all the same, since that costs no more than the reference.
  static Text borrowed(std::string_view text) {
    Text result;
    if (text.size() <= kInline) {
      result.set_inline(text);
    } else if (text.size() <= kMostFar) {
      result.set_far(text.data(), text.size(), kBorrowed);
    } else {
      result.set_owned(text);  // too long for the size field: rare enough to copy
    }
    return result;
  }

  // The longest text that stands inline.
  static constexpr std::size_t kInline = 11;

  // A short text copied inline from `at` with one fixed-size copy: `size` is
  // at most kInline and kInline bytes at `at` may be read. For readers that
  // know the bytes after a value.
  static Text inline_from(const char* at, std::size_t size) noexcept {
    Text result;
    std::memcpy(result.bytes_, at, kInline);
    result.bytes_[kTagAt] = static_cast<unsigned char>(size);
    return result;
  }

  Text(const Text& other) { copy_from(other); }
  Text(Text&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  Text& operator=(const Text& other) {
    if (this != &other) {
      Text copy(other);
      swap(copy);
    }
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      std::memset(other.bytes_, 0, sizeof other.bytes_);
    }
    return *this;
  }
  ~Text() { release(); }

  void swap(Text& other) noexcept {
    unsigned char held[sizeof bytes_];
    std::memcpy(held, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, held, sizeof bytes_);
  }

  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }   // NOLINT

  std::string_view view() const noexcept {
    unsigned char tag = bytes_[kTagAt];
    if (tag <= kInline) {
      return {reinterpret_cast<const char*>(bytes_), tag};
    }
    if (tag == kOwnedLong) {
      std::uint64_t size = 0;
      std::memcpy(&size, far_pointer(), sizeof size);
      return {far_pointer() + sizeof size, static_cast<std::size_t>(size)};
    }
    return {far_pointer(), far_size()};
  }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return view().front(); }
  char back() const noexcept { return view().back(); }

  // True when the bytes lie in someone else's buffer.
  bool is_borrowed() const noexcept { return bytes_[kTagAt] == kBorrowed; }
  // True when the bytes lie in a room of a TextRoom.
  bool is_in_room() const noexcept { return bytes_[kTagAt] == kInRoom; }

  std::size_t find(std::string_view what, std::size_t from = 0) const noexcept {
    return view().find(what, from);
  }
  std::size_t find(char what, std::size_t from = 0) const noexcept {
    return view().find(what, from);
  }
  std::size_t rfind(char what, std::size_t from = npos) const noexcept {
    return view().rfind(what, from);
  }
  std::string substr(std::size_t from = 0, std::size_t count = npos) const {
    return std::string(view().substr(from, count));
  }
  int compare(std::string_view other) const noexcept { return view().compare(other); }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

  // The changes, each leaving the text owning its bytes.
  Text& operator+=(std::string_view more) { return append(more); }
  Text& operator+=(char more) { return append(std::string_view(&more, 1)); }
  Text& append(std::string_view more);
  void push_back(char more) { append(std::string_view(&more, 1)); }
  Text& insert(std::size_t at, std::string_view more);
  Text& replace(std::size_t at, std::size_t count, std::string_view with);
  Text& erase(std::size_t at = 0, std::size_t count = npos);
  void clear() noexcept { *this = Text(); }

  // Comparison as bytes, with one overload per kind of other side: both
  // sides convert to several string types, so anything less exact is
  // ambiguous. Friends, so that they are only ever found for a Text and
  // never join the overloads of two plain strings.
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const Text& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  // Through compare(): not every standard library orders string views with
  // <=> yet (libc++ 14 does not).
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept {
    return a.view().compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }

  // Joining gives a plain string, as joining std::string does. One overload
  // per pairing, since both sides convert to several string types.
  friend std::string operator+(std::string_view a, const Text& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const char* a, const Text& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const std::string& a, const Text& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(std::string&& a, const Text& b) {
    return std::move(a.append(b.view()));
  }
  friend std::string operator+(const Text& a, std::string_view b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const Text& a, const char* b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const Text& a, const std::string& b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const Text& a, const Text& b) {
    return std::string(a.view()).append(b.view());
  }
  friend std::string operator+(const Text& a, char b) { return std::string(a.view()) + b; }
  friend std::string operator+(char a, const Text& b) { return a + std::string(b.view()); }

 private:
  friend class TextRoom;

  static constexpr std::size_t kTagAt = 11;
  static constexpr std::size_t kMostFar = (std::size_t{1} << 24) - 1;
  static constexpr unsigned char kBorrowed = 0x40;
  static constexpr unsigned char kInRoom = 0x41;
  static constexpr unsigned char kOwned = 0x80;
  static constexpr unsigned char kOwnedLong = 0x81;

  // Inline: the bytes from the start, their count in the tag byte. Far: the
  // pointer in the first eight bytes, the size in the next three (low byte
  // first), the tag byte last. A text too long for three bytes is owned,
  // its size in front of its bytes on the heap. Twelve bytes keep a node at
  // twenty-four, which a tree of a million branches feels in its memory.
  alignas(4) unsigned char bytes_[12];

  const char* far_pointer() const noexcept {
    const char* data = nullptr;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  std::size_t far_size() const noexcept {
    return std::size_t{bytes_[8]} | (std::size_t{bytes_[9]} << 8) | (std::size_t{bytes_[10]} << 16);
  }
  void set_far(const char* data, std::size_t size, unsigned char tag) noexcept {
    std::memcpy(bytes_, &data, sizeof data);
    bytes_[8] = static_cast<unsigned char>(size & 0xff);
    bytes_[9] = static_cast<unsigned char>((size >> 8) & 0xff);
    bytes_[10] = static_cast<unsigned char>((size >> 16) & 0xff);
    bytes_[kTagAt] = tag;
  }
  void set_inline(std::string_view text) noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    if (!text.empty()) {
      std::memcpy(bytes_, text.data(), text.size());
    }
    bytes_[kTagAt] = static_cast<unsigned char>(text.size());
  }
  void set_owned(std::string_view text);
  void copy_from(const Text& other);
  void release() noexcept {
    if (bytes_[kTagAt] == kOwned || bytes_[kTagAt] == kOwnedLong) {
      delete[] far_pointer();
    } else if (bytes_[kTagAt] == kInRoom) {
      leave_room(far_pointer());
    }
  }
  static void leave_room(const char* bytes) noexcept;
};

std::ostream& operator<<(std::ostream& out, const Text& text);

static_assert(sizeof(Text) == 12, "two texts make a node of 24 bytes");

// Makes texts whose bytes lie side by side in shared rooms of kRoomBytes,
// for a pass that writes many texts too long to stand inline (renumbering a
// large tree rewrites most ids): one allocation per room instead of one per
// text, and no heap overhead per text.
//
// Lifetimes: every text made here holds a share of its room, as does every
// copy of it, and the room is freed with the last of them (and the maker, if
// it still writes there). A text in a room thus lives as long as any owned
// text, whatever happens to the maker, the pass or other texts. Shares are
// counted atomically, so the texts may be copied and destroyed on any
// thread; the maker itself belongs to one thread at a time. A room is found
// from a text's bytes by its alignment, so a text costs no more than twelve
// bytes. Texts that stand inline stay inline; texts too long for a room are
// owned.
class TextRoom {
 public:
  static constexpr std::size_t kRoomBytes = std::size_t{1} << 16;

  TextRoom() = default;
  TextRoom(const TextRoom&) = delete;
  TextRoom& operator=(const TextRoom&) = delete;
  ~TextRoom() { close_room(); }

  // A text holding a copy of `text`.
  Text make(std::string_view text);

 private:
  // At the start of every room, before the texts' bytes.
  struct Header {
    std::atomic<std::uint64_t> shares;
  };
  // Shares the maker holds on its open room and hands to the texts it makes
  // there without touching the count; what is left is given back when the
  // room closes. More than a room can ever hold texts.
  static constexpr std::uint64_t kMakerShares = std::uint64_t{1} << 40;

  char* room_ = nullptr;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;

  void open_room();
  void close_room() noexcept;

  friend class Text;
  static void leave(Header* header, std::uint64_t shares) noexcept;
  static Header* header_of(const char* bytes) noexcept;
};

}  // namespace tilv
