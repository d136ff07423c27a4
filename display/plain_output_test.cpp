#include "display/plain_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "display/render.h"

namespace tilv {
namespace {

const std::string C(kCyan);
const std::string P(kPink);
const std::string A(kAmber);
const std::string R(kReset);

// Writes `input` through the buffer in pieces of `piece` bytes (0: one
// character at a time through put, the path a single byte takes).
std::string through_buffer(const std::string& input, std::size_t piece) {
  std::ostringstream target;
  ColourDroppingBuffer buffer(*target.rdbuf());
  std::ostream out(&buffer);
  if (piece == 0) {
    for (char c : input) {
      out.put(c);
    }
  } else {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      out << input.substr(at, piece);
    }
  }
  out.flush();
  EXPECT_TRUE(out.good());
  return target.str();
}

TEST(ColourDroppingBuffer, DropsEverySequenceHoweverTheWritesFall) {
  struct Case {
    std::string input;
    std::string plain;
  };
  const Case cases[] = {
      {"", ""},
      {"sem cores\n", "sem cores\n"},
      {C + "1" + R + " a\n", "1 a\n"},
      {"x" + P + "lei" + R + "te com " + P + "lei" + R + "te\n", "xleite com leite\n"},
      {"\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 " + A + "1.2 p\xc3\xa3o" + R + "\n",
       "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 1.2 p\xc3\xa3o\n"},  // UTF-8 beside a sequence
      {C + R + P + R, ""},                                        // nothing but sequences
      {"a\\u001b[36mb", "a\\u001b[36mb"},  // an escaped ESC in a text is plain text
      {"a\x1b"
       "b",
       "ab"},           // a lone ESC goes, what follows stays
      {"a\x1b[", "a"},  // cut off at the end: nothing of it shows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (std::size_t piece : {0, 1, 2, 3, 5, 7, 13, 4096}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(through_buffer(c.input, piece), c.plain);
    }
  }
}

TEST(ColourDroppingBuffer, LongOutputPassesWholeAndInOrder) {
  std::string coloured;
  std::string plain;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 " + std::to_string(i) + " leite\n";
    coloured += i % 3 == 0 ? C + line + R : line;
    plain += line;
  }
  EXPECT_EQ(through_buffer(coloured, 65536), plain);
  EXPECT_EQ(through_buffer(coloured, 1000), plain);
}

}  // namespace
}  // namespace tilv
