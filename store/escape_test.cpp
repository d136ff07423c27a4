#include "store/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tree_support.h"

namespace tilv {
namespace {

// The escaper copies each plain stretch found a block at a time: an escape
// on either side of a block boundary, or none at all in a text longer than
// a block, must give the byte-by-byte result.
TEST(Escape, EveryPlaceOfAnEscapeAcrossBlockBoundaries) {
  for (char special : {'"', '\\', '\n', '\x1f', '\x01'}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(testing::Message() << int(special) << " at " << at);
      std::string text(40, 'a');
      if (at < text.size()) {
        text[at] = special;
      }
      std::string expected;
      for (char c : text) {
        expected += c == special ? json_escape(std::string(1, c)) : std::string(1, c);
      }
      std::string out = "kept:";
      append_escaped(out, text);
      EXPECT_EQ(out, "kept:" + expected);
      std::vector<char> room(expected.size());
      EXPECT_EQ(unescape_into(expected, room.data()), text);
      std::string decoded = "kept:";
      append_unescaped(decoded, expected);
      EXPECT_EQ(decoded, "kept:" + text);
    }
  }
}

// The escape of one byte as the writer spells it, byte by byte.
std::string escaped_byte(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (byte < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xf];
  }
  return std::string(1, static_cast<char>(byte));
}

// After an escape the scan starts again: two escapes at every pair of
// places, adjacent ones included, each byte that needs one against bytes
// that need none (0x7f, a UTF-8 letter), must come out as the byte-by-byte
// spelling.
TEST(Escape, EveryPairOfEscapesAtEveryPlace) {
  const std::string specials = {'"', '\\', '\b', '\t', '\n', '\f', '\r', '\x00', '\x1f', '\x7f'};
  for (char first : specials) {
    for (char second : specials) {
      for (std::size_t i = 0; i < 34; ++i) {
        for (std::size_t j = i + 1; j < 34; ++j) {
          std::string text = "caf\xc3\xa9 " + std::string(28, 'a');
          text[i] = first;
          text[j] = second;
          std::string expected;
          for (char c : text) {
            expected += escaped_byte(static_cast<unsigned char>(c));
          }
          std::string out = "kept:";
          append_escaped(out, text);
          ASSERT_EQ(out, "kept:" + expected)
              << int(first) << " at " << i << ", " << int(second) << " at " << j;
        }
      }
    }
  }
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0", 1), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1b[1m", "\\u001b[1m"},
      {"\x1f", "\\u001f"},
      {"\x0b", "\\u000b"},
      {"/ \x7f", "/ \x7f"},
      {"não \xff\xfe", "não \xff\xfe"},  // bytes from 0x80 up, valid UTF-8 or not
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(json_escape(c.text), c.escaped);
  }
}

TEST(JsonUnescape, DecodesEscapes) {
  struct Case {
    std::string escaped;
    std::string text;
  };
  const Case cases[] = {
      {"a\\\"b\\\\c\\/d", "a\"b\\c/d"},
      {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
      {"\\x\\q", "xq"},  // an unknown letter loses its backslash
      {"fim\\", "fim\\"},
      {"\\u001b\\u001F\\u0000", std::string("\x1b\x1f\0", 3)},
      {"\\u0041", "A"},
      {"p\\u00e3o \\u00C9", "pão É"},
      {"\\u20ac", "€"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},  // a surrogate pair is one character
      {"\\ud83d", "\xef\xbf\xbd"},             // lone surrogates become U+FFFD
      {"\\ude00x", "\xef\xbf\xbdx"},
      {"\\ud83d\\u0041",
       "\xef\xbf\xbd"
       "A"},
      {"\\ud83d\\ud83d\\ude00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"\\u12", "u12"},  // no four hex digits: the backslash goes, the rest stays
      {"\\u12g4", "u12g4"},
      {"\\U0041", "U0041"},
      {"\\\\u0041", "\\u0041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(json_unescape(c.escaped), c.text);
  }
}

TEST(JsonUnescape, ReadsBackEveryByteThatEscapeWrites) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string text = "a" + std::string(1, static_cast<char>(byte)) + "b";
    EXPECT_EQ(json_unescape(json_escape(text)), text) << byte;
  }
}

}  // namespace
}  // namespace tilv
