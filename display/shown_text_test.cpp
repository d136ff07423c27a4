#include "display/shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display/colours.h"
#include "tests/tree_support.h"

namespace tilv {
namespace {

const std::string P(kPink);
const std::string R(kReset);

struct HighlightCase {
  std::string text;
  std::string search;
  bool flag;
  std::string expected;
};

TEST(AppendHighlighted, ControlBytesAnywhereAreEscapedAroundTheHits) {
  // A control byte before, between or after the hits sends the whole text
  // the escaping way; the hits are wrapped the same as in a plain text.
  EXPECT_EQ(highlighted("\nlei lei", "lei", true), "\\n" + P + "lei" + R + " " + P + "lei" + R);
  EXPECT_EQ(highlighted("lei\x7flei", "lei", true), P + "lei" + R + "\\u007f" + P + "lei" + R);
  EXPECT_EQ(highlighted("lei lei\x01", "lei", true),
            P + "lei" + R + " " + P + "lei" + R + "\\u0001");
}

TEST(AppendHighlighted, WrapsEveryOccurrenceLeftToRight) {
  const HighlightCase cases[] = {
      {"leite com leite", "lei", true, P + "lei" + R + "te com " + P + "lei" + R + "te"},
      {"Leite", "lei", true, "Leite"},  // case matters
      {"leite", "lei", false, "leite"},
      {"leite", "", true, "leite"},
      {"leite", "xyz", true, "leite"},
      {"aaa", "aa", true, P + "aa" + R + "a"},
      {"", "a", true, ""},
      {"leite", "leite", true, P + "leite" + R},
      {"pão e pão", "ão", true, "p" + P + "ão" + R + " e p" + P + "ão" + R},
      {"a\tb", "\t", true, "a" + P + "\\t" + R + "b"},  // a hit on a control byte
      {"a\tb", "x", false, "a\\tb"},                    // escaped even without a search
  };
  for (const HighlightCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.search);
    EXPECT_EQ(highlighted(c.text, c.search, c.flag), c.expected);
  }
}

// A search of one byte takes a path of its own wherever its hit, marks and
// all, fits a fixed room: hits at the ends, side by side and alone, in a
// long text, with marks on either side of that room (31 and 32 bytes in
// all) and none, appended to a line that holds something already, come out
// with the marks around every such byte and nothing past the text.
TEST(AppendHighlighted, OneByteSearchesGiveWhatEveryOtherPathGives) {
  const std::string texts[] = {
      "a",      "b",  "aaa", "abacaxi",
      "banana", "xa", "ax",  std::string(100, 'a') + "b" + std::string(37, 'a')};
  const std::string opens[] = {std::string(kPink), "[", std::string(21, '<'), std::string(22, '<'),
                               ""};
  for (const std::string& open : opens) {
    const std::string close = open.empty() ? "" : std::string(10, '>');
    const HitMarks marks{open, close};
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message()
                   << open.size() + close.size() << " bytes of marks, " << text);
      std::string expected = "linha: ";
      for (char byte : text) {
        expected += byte == 'a' ? open + "a" + close : std::string(1, byte);
      }
      std::string line = "linha: ";
      append_highlighted_as_is(line, text, "a", marks);
      EXPECT_EQ(line, expected);
      std::string through_escaping = "linha: ";
      append_highlighted(through_escaping, text, "a", true, marks);
      EXPECT_EQ(through_escaping, expected);
    }
  }
}

std::string escaped(unsigned char byte) {
  switch (byte) {
    case 0x08:
      return "\\b";
    case 0x09:
      return "\\t";
    case 0x0a:
      return "\\n";
    case 0x0c:
      return "\\f";
    case 0x0d:
      return "\\r";
    default:
      break;
  }
  char form[8];
  std::snprintf(form, sizeof form, "\\u%04x", byte);
  return form;
}

TEST(AppendHighlighted, EveryControlByteIsEscapedAndNothingElse) {
  for (int value = 0; value < 256; ++value) {
    auto byte = static_cast<unsigned char>(value);
    std::string raw = std::string("<") + static_cast<char>(byte) + ">";
    bool control = byte < 0x20 || byte == 0x7f;
    std::string expected = control ? "<" + escaped(byte) + ">" : raw;
    SCOPED_TRACE(value);
    EXPECT_EQ(highlighted(raw, "", false), expected);
  }
}

// Long texts are scanned several bytes at a time: a byte at any position,
// next to bytes on either side of the control range, must come out right.
TEST(AppendHighlighted, ControlBytesAreFoundAtEveryPositionOfALongText) {
  const unsigned char bytes[] = {0x00, 0x1b, 0x1f, 0x7f, 0x20, 0x7e, 0x80, 0x9b, 0xff};
  for (unsigned char byte : bytes) {
    for (std::size_t position = 0; position < 20; ++position) {
      std::string raw(20, 'a');
      raw[position] = static_cast<char>(byte);
      std::string expected = raw;
      if (byte < 0x20 || byte == 0x7f) {
        expected = raw.substr(0, position) + escaped(byte) + raw.substr(position + 1);
      }
      SCOPED_TRACE(std::to_string(byte) + " at " + std::to_string(position));
      EXPECT_EQ(highlighted(raw, "", false), expected);
    }
  }
}

}  // namespace
}  // namespace tilv
