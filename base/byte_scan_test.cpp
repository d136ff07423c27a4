#include "base/byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tilv {
namespace {

// Every length up to three blocks, with each kind of byte at every place:
// inside a block, in the overlapping last block, in either of the two
// overlapping loads of a short text (of eight or more bytes, and of four).
TEST(ByteScan, FindsTheFirstSpecialByteAtEveryPlace) {
  const char special[] = {'\0', '\n', '\x1f', '"', '\\'};
  const char plain[] = {' ', 'a', '\x7f', '\x80', '\xff', '!', '#', '['};
  for (std::size_t size = 0; size <= 48; ++size) {
    for (char filler : plain) {
      std::string text(size, filler);
      ASSERT_EQ(span_without(text, '"', '\\'), size) << size << " of " << int(filler);
      for (std::size_t at = 0; at < size; ++at) {
        for (char odd : special) {
          std::string spoiled = text;
          spoiled[at] = odd;
          if (at + 1 < size) {
            spoiled[size - 1] = '"';  // a later one never hides the first
          }
          ASSERT_EQ(span_without(spoiled, '"', '\\'), at)
              << size << " with " << int(odd) << " at " << at;
        }
      }
    }
  }
  EXPECT_EQ(span_without("ab\x7f"
                         "c",
                         '\x7f', '\x7f'),
            2u);
  EXPECT_EQ(span_without("ab\"c", '\x7f', '\x7f'), 4u);
}

// With control bytes passed, only the two named bytes end the span, at every
// place a block, the overlapping last block or a short text's loads put them.
TEST(ByteScan, PassesControlBytesWhenAsked) {
  for (std::size_t size = 0; size <= 48; ++size) {
    std::string controls(size, '\n');
    for (std::size_t i = 0; i < size; ++i) {
      controls[i] = static_cast<char>(i % 0x20);
    }
    ASSERT_EQ(span_without<Controls::pass>(controls, '"', '\\'), size) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (char odd : {'"', '\\'}) {
        std::string spoiled = controls;
        spoiled[at] = odd;
        ASSERT_EQ(span_without<Controls::pass>(spoiled, '"', '\\'), at)
            << size << " with " << int(odd) << " at " << at;
      }
    }
  }
}

// Lines of every length from 0 to 70, so that stretches of lines end at
// every place around the counted stretch's edge; every line's start is found,
// and a line past the last gives the end.
TEST(ByteScan, FindsTheStartOfEveryLine) {
  std::string text;
  std::vector<std::size_t> starts;
  for (int round = 0; round < 500; ++round) {
    starts.push_back(text.size());
    text += std::string(static_cast<std::size_t>(round % 71), 'a') + "\n";
  }
  text += "sem fim";
  starts.push_back(text.size() - 7);
  ASSERT_GT(text.size(), 3u * 4096);
  for (std::size_t line = 0; line < starts.size(); ++line) {
    ASSERT_EQ(line_start(text, line), starts[line]) << line;
  }
  EXPECT_EQ(line_start(text, starts.size()), text.size());
  EXPECT_EQ(line_start(text, starts.size() + 1000), text.size());
  EXPECT_EQ(line_start("", 0), 0u);
  EXPECT_EQ(line_start("", 3), 0u);
  EXPECT_EQ(count_bytes(text.data(), text.data() + text.size(), '\n'), starts.size() - 1);
}

}  // namespace
}  // namespace tilv
