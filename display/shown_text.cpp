#include "display/shown_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_scan.h"
#include "display/colours.h"

namespace tilv {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default:
      break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u00");
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0f]);
}

// Whether `search`, whose first and last bytes are known to stand at `at`
// in `text`, stands there whole.
bool whole_at(std::string_view text, std::string_view search, std::size_t at) {
  return search.size() <= 2 ||
         std::memcmp(text.data() + at + 1, search.data() + 1, search.size() - 2) == 0;
}

#if defined(__SSE2__)
// The first place of [block, block + 16) whose bit is set in `wanted` where
// `search` stands in `text`, or npos: the places are tried by the first
// and last bytes of `search` together, sixteen at a time, and only those
// that have both are compared whole. `text` must hold block + 15 +
// search.size() bytes.
std::size_t find_in_block(std::string_view text, std::string_view search, std::size_t block,
                          unsigned wanted) {
  const char* data = text.data() + block;
  __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + search.size() - 1));
  __m128i both = _mm_and_si128(_mm_cmpeq_epi8(starts, _mm_set1_epi8(search.front())),
                               _mm_cmpeq_epi8(ends, _mm_set1_epi8(search.back())));
  auto bits = static_cast<unsigned>(_mm_movemask_epi8(both)) & wanted;
  for (; bits != 0; bits &= bits - 1) {
    std::size_t candidate = block + static_cast<std::size_t>(std::countr_zero(bits));
    if (whole_at(text, search, candidate)) {
      return candidate;
    }
  }
  return std::string_view::npos;
}
#endif

// Where `search` (not empty) first occurs in `text` at or after `from`, or
// npos: text.find(search, from), without a library call for every place
// its first byte occurs, which in a search for an accented letter is
// nearly every word.
std::size_t find_from(std::string_view text, std::string_view search, std::size_t from) {
  std::size_t size = search.size();
  if (text.size() < size) {
    return std::string_view::npos;
  }
  std::size_t at = from;
#if defined(__SSE2__)
  if (text.size() >= size - 1 + 16) {
    std::size_t final_block = text.size() - (size - 1) - 16;
    for (; at <= final_block; at += 16) {
      if (std::size_t found = find_in_block(text, search, at, 0xffffu);
          found != std::string_view::npos) {
        return found;
      }
    }
    // The last places, in a block that overlaps the one before.
    return at + size > text.size()
               ? std::string_view::npos
               : find_in_block(text, search, final_block, 0xffffu << (at - final_block));
  }
#endif
  for (; at + size <= text.size(); ++at) {
    if (text[at] == search.front() && text[at + size - 1] == search.back() &&
        whole_at(text, search, at)) {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void append_shown(std::string& out, std::string_view text) {
  // Almost every text is free of control bytes: copy runs, not bytes.
  std::size_t plain = span_without(text, '\x7f', '\x7f');
  if (plain == text.size()) {
    out.append(text);
    return;
  }
  std::size_t run_start = 0;
  for (std::size_t i = plain; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (is_control(byte)) {
      out.append(text.substr(run_start, i - run_start));
      append_escape(out, byte);
      run_start = i + 1;
    }
  }
  out.append(text.substr(run_start));
}

void append_colored(std::string& out, std::string_view text, std::string_view code) {
  out.append(code);
  append_shown(out, text);
  out.append(kReset);
}

void append_highlighted(std::string& out, std::string_view text, std::string_view search, bool flag,
                        const HitMarks& marks) {
  if (!flag || search.empty()) {
    append_shown(out, text);
    return;
  }
  // Hits are found in the raw bytes, so a search for a control byte still
  // matches; only what is appended is escaped. A text without control bytes
  // (almost all) is checked for them once, not once for every piece.
  if (span_without(text, '\x7f', '\x7f') == text.size()) {
    append_highlighted_as_is(out, text, search, marks);
    return;
  }
  std::size_t offset = 0;
  for (std::size_t hit = text.find(search); hit != std::string_view::npos;
       hit = text.find(search, offset)) {
    append_shown(out, text.substr(offset, hit - offset));
    out.append(marks.open);
    append_shown(out, text.substr(hit, search.size()));
    out.append(marks.close);
    offset = hit + search.size();
  }
  append_shown(out, text.substr(offset));
}

// The hits are found once, kept and the line written into room made once:
// a text can hold a hit every few bytes, and an append for each piece
// costs more than the copy. Past the first few hits (a text seldom has
// more) they are found again.
void append_highlighted_as_is(std::string& out, std::string_view text, std::string_view search,
                              const HitMarks& marks) {
  constexpr std::size_t kHitsKept = 32;
  std::size_t kept[kHitsKept];
  std::size_t hits = 0;
  for (std::size_t hit = find_from(text, search, 0); hit != std::string_view::npos;
       hit = find_from(text, search, hit + search.size())) {
    if (hits < kHitsKept) {
      kept[hits] = hit;
    }
    ++hits;
  }
  if (hits == 0) {
    out.append(text);
    return;
  }
  std::size_t start = out.size();
  out.resize(start + text.size() + hits * (marks.open.size() + marks.close.size()));
  char* to = out.data() + start;
  auto put = [&to](std::string_view piece) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  };
  std::size_t offset = 0;
  for (std::size_t k = 0; k < hits; ++k) {
    std::size_t hit = k < kHitsKept ? kept[k] : find_from(text, search, offset);
    put(text.substr(offset, hit - offset));
    put(marks.open);
    put(search);
    put(marks.close);
    offset = hit + search.size();
  }
  put(text.substr(offset));
}

}  // namespace tilv
