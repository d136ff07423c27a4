#pragma once

// The bytes of one id or branch text, in twelve bytes: up to eleven bytes
// stand inline, a longer text refers to bytes that something else keeps for
// the whole run, the loaded file or a TextArena. A tree of a million
// branches then costs one record per text instead of a copy of every text
// beside the file it came from, and a text is copied, moved and dropped as
// the twelve bytes it is.
//
// A text never owns its bytes: it must not outlive the file or the arena
// they lie in, and neither must a copy of it. Reads go through view(); a
// Text passes as a std::string_view where one is asked for, and becomes a
// std::string only where a call site says so. A changed text is a new one,
// made by TextArena::copy.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tilv {

class Text {
 public:
  // The longest text that stands inline.
  static constexpr std::size_t kInline = 11;
  // The longest text that refers to its bytes with its size beside the
  // pointer; a longer one keeps its size in front of its bytes in an arena.
  static constexpr std::size_t kMostBorrowed = (std::size_t{1} << 24) - 1;

  Text() noexcept { std::memset(bytes_, 0, sizeof bytes_); }

  // A text of the string literal `literal`, inline when short; a longer one
  // refers to the literal's bytes, which last as long as the program.
  template <std::size_t N>
  Text(const char (&literal)[N]) noexcept  // NOLINT(google-explicit-constructor)
      : Text(borrowed(std::string_view(literal, N - 1))) {
    static_assert(N - 1 <= kMostBorrowed);
  }

  // A short text copied inline from `at` with one fixed-size copy: `size` is
  // at most kInline and kInline bytes at `at` may be read. For readers that
  // know the bytes after a value.
  static Text inline_from(const char* at, std::size_t size) noexcept {
    Text result;
    std::memcpy(result.bytes_, at, kInline);
    result.bytes_[kTagAt] = static_cast<unsigned char>(size);
    return result;
  }

  operator std::string_view() const noexcept { return view(); }  // NOLINT: no copy

  std::string_view view() const noexcept {
    unsigned char tag = bytes_[kTagAt];
    if (tag <= kInline) {
      return {reinterpret_cast<const char*>(bytes_), tag};
    }
    if (tag == kFarLong) {
      std::uint64_t size = 0;
      std::memcpy(&size, far_pointer(), sizeof size);
      return {far_pointer() + sizeof size, static_cast<std::size_t>(size)};
    }
    return {far_pointer(), far_size()};
  }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }

  // True when the bytes stand in the twelve bytes themselves.
  bool is_inline() const noexcept { return bytes_[kTagAt] <= kInline; }

  // Comparison as bytes, with one overload per kind of other side that
  // would otherwise reach two of them by conversions: another text, a
  // literal (which becomes either), and anything that becomes a string
  // view. Friends, so that they are only ever found for a Text.
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  // Through compare(): not every standard library orders string views with
  // <=> yet (libc++ 14 does not).
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) noexcept {
    return a.view().compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept {
    return a.view().compare(b) <=> 0;
  }

 private:
  friend class TextArena;

  // A text that refers to `text`, at most kMostBorrowed bytes that outlive
  // it; a short one is copied inline, since that costs no more.
  static Text borrowed(std::string_view text) noexcept {
    Text result;
    if (text.size() <= kInline) {
      result.set_inline(text);
    } else {
      result.set_far(text.data(), text.size(), kFar);
    }
    return result;
  }

  static constexpr std::size_t kTagAt = 11;
  static constexpr unsigned char kFar = 0x80;
  static constexpr unsigned char kFarLong = 0x81;

  // Inline: the bytes from the start, their count in the tag byte. Far: the
  // pointer in the first eight bytes, the size in the next three (low byte
  // first), the tag byte last. Twelve bytes keep a node at twenty-four,
  // which a tree of a million branches feels in its memory.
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
};

static_assert(sizeof(Text) == 12, "two texts make a node of 24 bytes");

// The bytes of the texts one run makes or decodes, kept until the arena goes:
// texts made here refer to them, so the arena must outlive every text made
// from it (the loaded tree keeps one beside the file's bytes). Bytes are
// handed out side by side in blocks, so a pass that writes a million ids
// allocates a few hundred times, and nothing is freed before the end.
// One thread at a time: a pass on several threads gives each slice an arena
// of its own and moves them into the run's one with take().
// Fails only by running out of memory (std::bad_alloc).
// An arena stands on a cache line of its own: the slices' arenas lie side by
// side and each is written at every text it makes, so neighbours sharing a
// line bounced it between the cores (an add at the first root of a million
// branches spent 5% of its processor time, pinned to two cores, waiting on
// it).
class alignas(64) TextArena {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&& other) noexcept { *this = std::move(other); }
  TextArena& operator=(TextArena&& other) noexcept {
    if (this != &other) {
      blocks_ = std::move(other.blocks_);
      other.blocks_.clear();
      free_ = std::exchange(other.free_, nullptr);
      left_ = std::exchange(other.left_, 0);
    }
    return *this;
  }
  ~TextArena() = default;

  // A text holding a copy of `text`: inline when short, else in the arena.
  Text copy(std::string_view text);

  // A text of `text`, whose bytes (a file's) outlive it: referred to where
  // they lie, or copied into the arena when too long to refer to.
  Text refer(std::string_view text) {
    return text.size() <= Text::kMostBorrowed ? Text::borrowed(text) : copy(text);
  }

  // `size` bytes of a block of their own, left as they come, for a reader
  // that decodes texts into them and makes them with refer(). Fresh
  // memory is only taken from the system where it is written, so room to
  // spare costs nothing.
  char* room(std::size_t size);

  // Takes over the blocks of `other`, whose texts then live as long as
  // this; `other` is left empty.
  void take(TextArena& other);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace tilv
