#include "store/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/tree_file.h"

namespace tilv {
namespace {

// The escaper copies the plain prefix found a block at a time, then goes
// byte by byte: an escape on either side of a block boundary, or none at
// all in a text longer than a block, must give the byte-by-byte result.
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

}  // namespace
}  // namespace tilv
