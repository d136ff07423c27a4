#include "store/escape.h"

#include <charconv>
#include <cstdint>
#include <cstring>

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

template <class Out>
void append_utf8(Out& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

constexpr std::uint32_t kReplacement = 0xfffd;

// Decodes the \u escape whose "u" stands at `at`; returns how many bytes
// after the backslash it used, or 0 when no four hex digits follow. A high
// surrogate pairs only with an escaped low one right after it; any surrogate
// left alone stands for a character lost on the way, shown as U+FFFD.
template <class Out>
std::size_t decode_u_escape(std::string_view text, std::size_t at, Out& out) {
  long code = hex4_at(text, at + 1);
  if (code < 0) {
    return 0;
  }
  if (code >= 0xd800 && code <= 0xdbff && at + 6 < text.size() && text[at + 5] == '\\' &&
      text[at + 6] == 'u') {
    long low = hex4_at(text, at + 7);
    if (low >= 0xdc00 && low <= 0xdfff) {
      append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(code) - 0xd800) << 10) +
                           (static_cast<std::uint32_t>(low) - 0xdc00));
      return 11;
    }
  }
  if (code >= 0xd800 && code <= 0xdfff) {
    append_utf8(out, kReplacement);
  } else {
    append_utf8(out, static_cast<std::uint32_t>(code));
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

namespace {

// Writes into room the caller has made sure of, for unescape_into.
struct RoomWriter {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(const char* data, std::size_t size) {
    std::memcpy(at, data, size);
    at += size;
  }
};

template <class Out>
void unescape_to(Out& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
    std::size_t slash =
        found == nullptr ? text.size()
                         : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    out.append(text.data() + i, slash - i);
    if (slash + 1 >= text.size()) {
      out.append(text.data() + slash, text.size() - slash);  // a final lone backslash stays
      return;
    }
    char letter = text[slash + 1];
    std::size_t used = letter == 'u' ? decode_u_escape(text, slash + 1, out) : 0;
    if (used == 0) {
      out.push_back(short_escape_value(letter));
      used = 1;
    }
    i = slash + 1 + used;
  }
}

}  // namespace

void append_unescaped(std::string& out, std::string_view text) { unescape_to(out, text); }

std::string_view unescape_into(std::string_view text, char* out) {
  RoomWriter writer{out};
  unescape_to(writer, text);
  return {out, static_cast<std::size_t>(writer.at - out)};
}

std::string json_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_unescaped(out, text);
  return out;
}

}  // namespace tilv
