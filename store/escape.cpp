#include "store/escape.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/byte_scan.h"

namespace tilv {

namespace {

// The value of the four hex digits at `at`, or -1 when they are not there.
long hex4_at(std::string_view text, std::size_t at) {
  unsigned value = 0;
  const char* digits = text.data() + at;
  bool four =
      at + 4 <= text.size() && std::from_chars(digits, digits + 4, value, 16).ptr == digits + 4;
  return four ? static_cast<long>(value) : -1;
}

// Writes the UTF-8 bytes of `code` at `out`, moved past them.
void put_utf8(char*& out, std::uint32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
    return;
  }
  int continuations = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  constexpr unsigned char kLead[] = {0, 0xc0, 0xe0, 0xf0};
  *out++ = static_cast<char>(kLead[continuations] | (code >> (6 * continuations)));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) {
    *out++ = static_cast<char>(0x80 | ((code >> shift) & 0x3f));
  }
}

constexpr std::uint32_t kReplacement = 0xfffd;

// Decodes the \u escape whose "u" stands at `at`; returns how many bytes
// after the backslash it used, or 0 when no four hex digits follow. A high
// surrogate pairs only with an escaped low one right after it; any surrogate
// left alone stands for a character lost on the way, shown as U+FFFD.
std::size_t decode_u_escape(std::string_view text, std::size_t at, char*& out) {
  long code = hex4_at(text, at + 1);
  if (code < 0) {
    return 0;
  }
  if (code >= 0xd800 && code <= 0xdbff && at + 6 < text.size() && text[at + 5] == '\\' &&
      text[at + 6] == 'u') {
    long low = hex4_at(text, at + 7);
    if (low >= 0xdc00 && low <= 0xdfff) {
      put_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(code) - 0xd800) << 10) +
                        (static_cast<std::uint32_t>(low) - 0xdc00));
      return 11;
    }
  }
  if (code >= 0xd800 && code <= 0xdfff) {
    put_utf8(out, kReplacement);
  } else {
    put_utf8(out, static_cast<std::uint32_t>(code));
  }
  return 5;
}

char short_escape_value(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return letter;  // quote, slash, backslash and every unknown letter
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  // Almost every text needs no escape, and one that does needs one or two:
  // the stretches between them are found by the scan and copied whole.
  // The scan stops exactly at the bytes that have an escape.
  for (;;) {
    std::size_t plain = span_without(text, '"', '\\');
    out.append(text.data(), plain);
    if (plain == text.size()) {
      return;
    }
    char byte = text[plain];
    if (byte == '"' || byte == '\\') {
      out.append({'\\', byte});
    } else {
      append_control_escape(out, static_cast<unsigned char>(byte));
    }
    text.remove_prefix(plain + 1);
  }
}

std::string_view unescape_into(std::string_view text, char* out) {
  char* at = out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t slash = std::min(text.find('\\', i), text.size());
    at = std::copy(text.data() + i, text.data() + slash, at);
    if (slash + 1 >= text.size()) {
      at = std::copy(text.data() + slash, text.data() + text.size(),
                     at);  // a final lone backslash stays
      break;
    }
    char letter = text[slash + 1];
    std::size_t used = letter == 'u' ? decode_u_escape(text, slash + 1, at) : 0;
    if (used == 0) {
      *at++ = short_escape_value(letter);
      used = 1;
    }
    i = slash + 1 + used;
  }
  return {out, static_cast<std::size_t>(at - out)};
}

void append_unescaped(std::string& out, std::string_view text) {
  std::size_t at = out.size();
  out.resize(at + text.size());
  out.resize(at + unescape_into(text, out.data() + at).size());
}

std::string json_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_unescaped(out, text);
  return out;
}

}  // namespace tilv
