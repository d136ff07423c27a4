#pragma once

// Finding the first byte of a text that needs care (an escape, a control
// byte shown escaped, the end of a quoted value) sixteen bytes at a step.
// Almost every id and branch text needs none, so the readers, the writer and
// the printer spend most of their time here proving that, then take the
// text whole.

#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tilv {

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
#endif

// Copies the piece of `Size` bytes at `at` when `size` has that bit.
template <std::size_t Size>
inline void copy_piece(char* to, const char* from, std::size_t size, std::size_t& at) {
  if ((size & Size) != 0) {
    std::memcpy(to + at, from + at, Size);
    at += Size;
  }
}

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
  if (i < size) {
    // A short text (most ids and many branch texts), copied into a block
    // padded with spaces (never special) by pieces of fixed size, which the
    // compiler turns into plain moves.
    alignas(16) char padded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(padded), _mm_set1_epi8(' '));
    std::size_t at = 0;
    byte_scan_detail::copy_piece<8>(padded, data, size, at);
    byte_scan_detail::copy_piece<4>(padded, data, size, at);
    byte_scan_detail::copy_piece<2>(padded, data, size, at);
    byte_scan_detail::copy_piece<1>(padded, data, size, at);
    unsigned bits =
        special_bits<kControls>(_mm_load_si128(reinterpret_cast<const __m128i*>(padded)), va, vb);
    return bits == 0 ? size : static_cast<std::size_t>(std::countr_zero(bits));
  }
  return size;
#else
  while (i < size &&
         !byte_scan_detail::special<kControls>(static_cast<unsigned char>(data[i]), a, b)) {
    ++i;
  }
  return i;
#endif
}

}  // namespace tilv
