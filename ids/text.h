#pragma once

// The bytes of one id or branch text, in eight bytes: up to seven bytes
// stand inline, a longer text refers to bytes that something else keeps for
// the whole run, the loaded file or a TextArena. A tree of a million
// branches then costs one record per text instead of a copy of every text
// beside the file it came from, and a text is copied, moved and dropped as
// the eight bytes it is.
//
// A text never owns its bytes: it must not outlive the file or the arena
// they lie in, and neither must a copy of it. Reads go through view(); a
// Text passes as a std::string_view where one is asked for, and becomes a
// std::string only where a call site says so. A changed text is a new one,
// made by TextArena::copy.

#include <bit>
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
  static constexpr std::size_t kInline = 7;
  // The longest text that refers to its bytes with its size beside the
  // pointer; a longer one refers to a record of both in an arena.
  static constexpr std::size_t kMostBorrowed = 0x7ffe;

  Text() noexcept = default;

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
    std::memcpy(result.bytes_ + kInlineAt, at, kInline);
    result.bytes_[kTagAt] = static_cast<unsigned char>(size);
    return result;
  }

  operator std::string_view() const noexcept { return view(); }  // NOLINT: no copy

  std::string_view view() const noexcept {
    std::uint64_t word = this->word();
    if ((word & kFar) == 0) {
      return {reinterpret_cast<const char*>(bytes_ + kInlineAt), bytes_[kTagAt]};
    }
    std::size_t size = (word >> kSizeShift) & kLongSize;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the pointer shares its word with the size
    const char* at = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word & kPointer));
    if (size != kLongSize) {
      return {at, size};
    }
    LongText record;
    std::memcpy(&record, at, sizeof record);
    return {record.data, record.size};
  }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }

  // True when the bytes stand in the eight bytes themselves.
  bool is_inline() const noexcept { return (word() & kFar) == 0; }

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

  // Where a text too long for the size beside its pointer lies.
  struct LongText {
    const char* data;
    std::size_t size;
  };

  // True when the pointer to `at` fits beside a size: user addresses on the
  // systems this runs on take 48 bits at most (x86-64 and arm64 Linux hand
  // out higher ones only to a mapping that asks for them).
  static bool fits(const void* at) noexcept {
    return (reinterpret_cast<std::uintptr_t>(at) & ~kPointer) == 0;
  }

  // A text that refers to `text`, at most kMostBorrowed bytes that outlive
  // it at an address that fits; a short one is copied inline, since that
  // costs no more.
  static Text borrowed(std::string_view text) noexcept {
    Text result;
    if (text.size() <= kInline) {
      if (!text.empty()) {
        std::memcpy(result.bytes_ + kInlineAt, text.data(), text.size());
      }
      result.bytes_[kTagAt] = static_cast<unsigned char>(text.size());
    } else {
      result.set_far(text.data(), text.size());
    }
    return result;
  }

  // As a word: the pointer in the low 48 bits, the size in the next 15,
  // kLongSize for a LongText, the top bit set. Inline: the top byte is the
  // size (0 to 7) and the bytes lie in the other seven. Eight bytes keep a
  // node at sixteen, which a tree of a million branches feels in its memory.
  static constexpr bool kLittle = std::endian::native == std::endian::little;
  static constexpr std::size_t kTagAt = kLittle ? 7 : 0;
  static constexpr std::size_t kInlineAt = kLittle ? 0 : 1;
  static constexpr int kSizeShift = 48;
  static constexpr std::uint64_t kPointer = (std::uint64_t{1} << kSizeShift) - 1;
  static constexpr std::size_t kLongSize = 0x7fff;
  static constexpr std::uint64_t kFar = std::uint64_t{1} << 63;

  alignas(8) unsigned char bytes_[8] = {};

  std::uint64_t word() const noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes_, sizeof word);
    return word;
  }
  void set_far(const void* at, std::size_t size) noexcept {
    std::uint64_t word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(at)) |
                         (std::uint64_t{size} << kSizeShift) | kFar;
    std::memcpy(bytes_, &word, sizeof word);
  }
};

static_assert(sizeof(Text) == 8, "two texts make a node of 16 bytes");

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
      rewritable_ = std::exchange(other.rewritable_, {});
      rewrote_ = std::exchange(other.rewrote_, false);
    }
    return *this;
  }
  ~TextArena() = default;

  // A text holding a copy of `text`: inline when short, else in the arena.
  Text copy(std::string_view text);

  // A text of `text`, whose bytes (a file's) outlive it: referred to where
  // they lie (past kMostBorrowed bytes through a record in the arena), or
  // copied into the arena where their address does not fit in a text.
  Text refer(std::string_view text) {
    return text.size() <= Text::kMostBorrowed && Text::fits(text.data()) ? Text::borrowed(text)
                                                                         : refer_or_copy(text);
  }

  // `size` bytes of a block of their own, left as they come, for a reader
  // that decodes texts into them and makes them with refer(). Fresh
  // memory is only taken from the system where it is written, so room to
  // spare costs nothing.
  char* room(std::size_t size);

  // Takes over the blocks of `other`, whose texts then live as long as
  // this, and whether it rewrote bytes; `other` is left empty.
  void take(TextArena& other);

  // Lets replace() write texts into the bytes [begin, end) that older texts
  // lie in, bytes that nothing reads but through those texts any more
  // (the run's copy of a file, once no save will compare it with the
  // file). A slice's arena is let do the same with allow_rewrites_as().
  void allow_rewrites(char* begin, char* end) noexcept { rewritable_ = {begin, end}; }
  void allow_rewrites_as(const TextArena& other) noexcept { rewritable_ = other.rewritable_; }

  // A text of `text`, the new value of `old`: written over `old`'s own
  // bytes where this may rewrite them and `text` is no longer (nearly every
  // renumbered id keeps its size), else as copy() makes it.
  Text replace(std::string_view old, std::string_view text);

  // True once replace() wrote over bytes, here or in an arena taken over.
  bool rewrote() const noexcept { return rewrote_; }

 private:
  // A text that refers to `text` through a record in the arena, or to a
  // copy of it where its address does not fit.
  Text refer_or_copy(std::string_view text);
  // A text of `text`, at an address that fits, through a record in the arena.
  Text through_record(std::string_view text);
  // `size` bytes of the open block, a fresh one when it has too few left;
  // std::bad_alloc where the block's address does not fit in a text.
  char* take_room(std::size_t size);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  struct Range {
    char* begin = nullptr;
    char* end = nullptr;
  } rewritable_;
  bool rewrote_ = false;
};

}  // namespace tilv
