#include "ids/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_texts.h"

namespace tilv {
namespace {

// Lengths on both sides of the inline limit, where the layout changes, and
// of the longest size kept beside the pointer.
std::vector<std::string> samples() {
  return {"",
          "1",
          "1.2.3",
          std::string(Text::kInline, 'a'),
          std::string(Text::kInline + 1, 'b'),
          std::string(300, 'c'),
          std::string(Text::kMostBorrowed, 'd'),
          std::string(Text::kMostBorrowed + 1, 'e')};
}

TEST(Text, HoldsTheBytesOfEveryLength) {
  TextArena arena;
  for (const std::string& sample : samples()) {
    SCOPED_TRACE(sample.size());
    Text copied = arena.copy(sample);
    Text referred = arena.refer(sample);
    EXPECT_TRUE(copied == sample);  // not EXPECT_EQ: a failure would print megabytes
    EXPECT_TRUE(referred == sample);
    EXPECT_EQ(copied.size(), sample.size());
    EXPECT_EQ(copied.is_inline(), sample.size() <= Text::kInline);
    // A reference points into the bytes given unless they are short (then
    // inline), however long they are (past kMostBorrowed through a record).
    EXPECT_EQ(referred.data() == sample.data(), sample.size() > Text::kInline);
    EXPECT_EQ(referred.size(), sample.size());
    EXPECT_NE(copied.data(), sample.data());
    Text copy = copied;
    EXPECT_TRUE(copy == sample);
    EXPECT_EQ(copy.view(), sample);
  }
}

// The readers copy a short value with one fixed-size copy of the bytes that
// follow it in the file.
TEST(Text, InlineFromReadsOnlyTheGivenSize) {
  const char file[] = "1.2\", \"nome\": \"x\" }";
  for (std::size_t size = 0; size <= Text::kInline; ++size) {
    SCOPED_TRACE(size);
    Text text = Text::inline_from(file, size);
    EXPECT_EQ(text.view(), std::string_view(file, size));
    EXPECT_TRUE(text.is_inline());
  }
}

// A changed text is a new one made in the arena: the bytes it was read from
// and the texts that refer to them stay as they were.
TEST(Text, ChangedTextsLeaveTheBufferAlone) {
  TextArena arena;
  const std::string buffer(40, 'x');
  const std::string before = buffer;
  Text text = arena.refer(buffer);
  Text other = text;
  std::string changed(text.view());
  changed.replace(1, 38, "-");
  text = arena.copy(changed);
  EXPECT_EQ(text, "x-x");
  EXPECT_EQ(other, before);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(other.data(), buffer.data());
}

TEST(Text, ComparesLikeAString) {
  Text id = "1.20";
  EXPECT_TRUE(id == "1.20");
  EXPECT_TRUE(id != std::string("1.2"));
  EXPECT_TRUE(std::string("1.20") == id);
  EXPECT_TRUE("1.20" == id);
  EXPECT_TRUE(Text("1.3") > id);  // bytes, not numbers
  EXPECT_TRUE(id < std::string_view("1.3"));
  EXPECT_TRUE(Text("1.20") == id);
  EXPECT_EQ(id.view().find('.'), 1u);
  EXPECT_EQ(std::string(id), "1.20");
  std::string_view as_view = id;
  EXPECT_EQ(as_view, "1.20");
  // A literal too long to stand inline refers to its own bytes.
  Text long_literal = "a literal of some length";
  EXPECT_FALSE(long_literal.is_inline());
  EXPECT_EQ(long_literal, std::string("a literal of some length"));
}

// Texts made in arenas stay whole however many arenas made them, once the
// arena that took the others over is the one kept; the sanitizer build
// catches bytes freed too soon or never.
TEST(TextArena, TextsOutliveTheArenasTheyWereMadeIn) {
  TextArena kept;
  std::vector<Text> made;
  std::vector<std::string> expected;
  for (int slice = 0; slice < 3; ++slice) {
    TextArena arena;
    // Enough texts to fill several blocks, on both sides of the inline
    // limit, and one too large to share a block.
    for (std::size_t i = 0; i < 20000; ++i) {
      std::string text = std::to_string(i) + std::string(i % 9 + 6, '.');
      made.push_back(arena.copy(text));
      expected.push_back(text);
    }
    // Either side of the size that takes a block of its own, and far past it.
    for (std::size_t size :
         {TextArena::kBlockBytes / 8, TextArena::kBlockBytes / 8 + 1, TextArena::kBlockBytes}) {
      made.push_back(arena.copy(std::string(size, 'z')));
      expected.push_back(std::string(size, 'z'));
    }
    char* room = arena.room(5);
    std::memcpy(room, "sala!", 5);
    made.push_back(arena.refer(std::string_view(room, 5)));
    expected.push_back("sala!");
    kept.take(arena);
    // What `arena` makes after it gave its blocks away is its own again.
    made.push_back(arena.copy(std::string(20, 'q')));
    expected.push_back(std::string(20, 'q'));
    kept.take(arena);
  }
  // Texts made in the kept arena after the takes land beside the others.
  made.push_back(kept.copy(std::string(30, 'k')));
  expected.push_back(std::string(30, 'k'));
  TextArena moved = std::move(kept);
  made.push_back(moved.copy(std::string(30, 'm')));
  expected.push_back(std::string(30, 'm'));
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_TRUE(made[i] == expected[i]) << i;
  }
}

// A new value takes the place of the old one's bytes only where the arena
// may write there, it is no longer and too long to stand inline; anything
// else is made as copy() makes it, and the bytes given stay as they were.
TEST(TextArena, ReplacesOnlyWithinTheBytesItMayRewrite) {
  const std::string long_value(Text::kMostBorrowed + 1, 'w');
  const struct {
    const char* what;
    std::size_t old_at;
    std::string old_text;
    std::string value;
    bool in_place;
  } cases[] = {
      {"the same size", 4, "1.1.1.1.3", "1.1.1.1.2", true},
      {"shorter", 4, "1.1.1.1.10", "1.1.1.1.9", true},
      {"longer by a byte", 4, "1.1.1.1.9", "1.1.1.1.10", false},
      {"short enough to stand inline", 4, "1.1.1.10", "1.1.1.9", false},
      {"ending where the bytes end", 40 - 9, "1.1.1.1.3", "1.1.1.1.2", true},
      {"one byte past their end", 40 - 8, "1.1.1.1.3", "1.1.1.1.2", false},
      {"starting before them", 0, "1.1.1.1.3", "1.1.1.1.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(48, '-');
    bytes.replace(c.old_at, c.old_text.size(), c.old_text);
    const std::string before = bytes;
    std::string_view old(bytes.data() + c.old_at, c.old_text.size());
    TextArena arena;
    arena.allow_rewrites(bytes.data() + 1, bytes.data() + 40);
    TextArena slice;
    slice.allow_rewrites_as(arena);
    Text replaced = slice.replace(old, c.value);
    EXPECT_EQ(replaced, c.value);
    EXPECT_EQ(replaced.data() == old.data(), c.in_place);
    EXPECT_EQ(slice.rewrote(), c.in_place);
    if (!c.in_place) {
      EXPECT_EQ(bytes, before);
    }
    arena.take(slice);
    EXPECT_EQ(arena.rewrote(), c.in_place);
  }
  // Past the longest size kept beside a pointer the value is copied, and an
  // arena not let rewrite copies whatever it is given.
  std::string bytes = std::string(2, '-') + long_value + "x";
  TextArena arena;
  arena.allow_rewrites(bytes.data(), bytes.data() + bytes.size());
  std::string_view old(bytes.data() + 2, long_value.size() + 1);
  Text replaced = arena.replace(old, long_value);
  EXPECT_TRUE(replaced == long_value);
  EXPECT_NE(replaced.data(), old.data());
  TextArena plain;
  EXPECT_NE(plain.replace(old.substr(0, 9), "1.1.1.1.2").data(), old.data());
  EXPECT_FALSE(arena.rewrote() || plain.rewrote());
}

}  // namespace
}  // namespace tilv
