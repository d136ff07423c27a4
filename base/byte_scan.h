#pragma once

// Finding the first byte of a text that needs care (an escape, a control
// byte shown escaped, the end of a quoted value) sixteen bytes at a step.
// Almost every id and branch text needs none, so the readers, the writer and
// the printer spend most of their time here proving that, then take the
// text whole.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tilv {

// The `Word` whose bytes stand at `at`, aligned or not, in the machine's
// order.
template <class Word>
inline Word load_word(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the bytes below 0x20 end a span too: they do for a value that is
// escaped as the writer escapes it, not for one read as the tolerant
// patterns read it.
enum class Controls { end_span, pass };

namespace byte_scan_detail {

#if defined(__SSE2__)
// One bit per byte of `block` that is equal to `a` or `b`, or below 0x20
// when those end the span.
template <Controls kControls>
inline unsigned special_bits(__m128i block, __m128i a, __m128i b) {
  __m128i listed = _mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b));
  if constexpr (kControls == Controls::end_span) {
    const __m128i below_space = _mm_set1_epi8(0x1f);
    listed = _mm_or_si128(listed, _mm_cmpeq_epi8(_mm_min_epu8(block, below_space), block));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(listed));
}

// The span of a text of `size` bytes, `width` <= size <= 2 * width, from
// blocks that hold its first and its last `width` bytes in their low bytes
// (the others are not looked at).
template <Controls kControls>
inline std::size_t short_span(__m128i head, __m128i tail, std::size_t width, std::size_t size,
                              __m128i a, __m128i b) {
  unsigned mask = (1u << width) - 1;
  unsigned head_bits = special_bits<kControls>(head, a, b) & mask;
  if (head_bits != 0) {
    return static_cast<std::size_t>(std::countr_zero(head_bits));
  }
  unsigned tail_bits = special_bits<kControls>(tail, a, b) & mask;
  return tail_bits == 0 ? size
                        : size - width + static_cast<std::size_t>(std::countr_zero(tail_bits));
}
#endif

template <Controls kControls>
inline bool special(unsigned char byte, char a, char b) {
  return (kControls == Controls::end_span && byte < 0x20) ||
         byte == static_cast<unsigned char>(a) || byte == static_cast<unsigned char>(b);
}

}  // namespace byte_scan_detail

// The length of the leading part of `text` that holds no byte equal to `a`
// or `b` (neither of them a space) and, unless `kControls` is pass, none
// below 0x20.
template <Controls kControls = Controls::end_span>
inline std::size_t span_without(std::string_view text, char a, char b) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  using byte_scan_detail::short_span;
  using byte_scan_detail::special_bits;
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  for (; i + 16 <= size; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (unsigned bits = special_bits<kControls>(block, va, vb); bits != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(bits));
    }
  }
  if (size >= 16 && i < size) {
    // The last sixteen bytes, overlapping ones already found plain.
    std::size_t from = size - 16;
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    unsigned bits = special_bits<kControls>(block, va, vb);
    return bits == 0 ? size : from + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (size >= 16) {
    return size;
  }
  if (size >= 8) {
    // A short text (most ids and many branch texts): its first and its last
    // eight bytes, which overlap, loaded straight from the text. (Copying
    // it into a padded block by pieces made the wide load wait for the
    // small stores on every call.)
    return short_span<kControls>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + size - 8)),
                                 8, size, va, vb);
  }
  if (size >= 4) {
    auto first = static_cast<int>(load_word<std::uint32_t>(data));
    auto last = static_cast<int>(load_word<std::uint32_t>(data + size - 4));
    return short_span<kControls>(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last), 4, size, va,
                                 vb);
  }
#endif
  while (i < size &&
         !byte_scan_detail::special<kControls>(static_cast<unsigned char>(data[i]), a, b)) {
    ++i;
  }
  return i;
}

// Appends the escape the tree file writes for the control byte `byte`
// (below 0x20, or 0x7f where a text is shown): its letter where it has
// one, else the six-byte form.
inline void append_control_escape(std::string& out, unsigned char byte) {
  constexpr char kLetters[] = "btn\0fr";  // bytes 8 to 13; 11 has none
  constexpr std::string_view kHex = "0123456789abcdef";
  char letter = byte >= 8 && byte <= 13 ? kLetters[byte - 8] : '\0';
  if (letter != '\0') {
    out.append({'\\', letter});
  } else {
    out.append({'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]});
  }
}

// Copies `piece` to `to`; returns where the copy ends. For the writers of
// whole lines that the scan above has shown to need no care: room is made
// once and the pieces copied in one after another.
inline char* copy_piece(char* to, std::string_view piece) {
  std::memcpy(to, piece.data(), piece.size());
  return to + piece.size();
}

// How many bytes `byte` [at, end) holds.
inline std::size_t count_bytes(const char* at, const char* end, char byte) {
  std::size_t count = 0;
#ifdef __SSE2__
  // Up to 255 blocks are counted per byte lane before the lanes are summed.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (end - at >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && end - at >= 16; ++blocks, at += 16) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, wanted));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(at, end, byte));
}

// Where line `line` of `text` starts (lines counted from 0, each ended by a
// line feed): just after the line-th line feed, or the end of `text` when it
// has fewer. Whole stretches of lines are counted, not walked.
inline std::size_t line_start(std::string_view text, std::size_t line) {
  constexpr std::size_t kStretch = 4096;
  constexpr std::size_t kFewLines = 64;  // walked, not counted: the next few lines
  const char* at = text.data();
  const char* end = at + text.size();
  while (line > kFewLines && end - at > static_cast<std::ptrdiff_t>(kStretch)) {
    std::size_t feeds = count_bytes(at, at + kStretch, '\n');
    if (feeds >= line) {
      break;
    }
    line -= feeds;
    at += kStretch;
  }
  for (; line > 0 && at != end; --line) {
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    at = feed == nullptr ? end : static_cast<const char*>(feed) + 1;
  }
  return static_cast<std::size_t>(at - text.data());
}

}  // namespace tilv
