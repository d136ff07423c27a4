#include "base/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace tilv {
namespace {

// Every length up to three blocks, with each kind of byte at every place:
// inside a block, in the overlapping last block, in a short padded text.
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
// place a block, the overlapping last block or a padded short text puts them.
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

}  // namespace
}  // namespace tilv
