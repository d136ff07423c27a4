#include "ids/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tilv {
namespace {

// Lengths on both sides of the inline limit, where the layout changes.
const std::vector<std::string> kSamples = {
    "", "1", "1.2.3", std::string(15, 'a'), std::string(16, 'b'), std::string(300, 'c')};

TEST(Text, HoldsTheBytesOfEveryLength) {
  for (const std::string& sample : kSamples) {
    SCOPED_TRACE(sample.size());
    Text owned(sample);
    Text borrowed = Text::borrowed(sample);
    EXPECT_TRUE(owned == sample);  // not EXPECT_EQ: a failure would print megabytes
    EXPECT_TRUE(borrowed == sample);
    EXPECT_EQ(owned.size(), sample.size());
    EXPECT_FALSE(owned.is_borrowed());
    // Short ones are copied inline, and so are ones too long to borrow.
    EXPECT_EQ(borrowed.is_borrowed(), sample.size() > Text::kInline && sample.size() < (1 << 24));
    Text copy = borrowed;
    EXPECT_TRUE(copy == sample);
    Text moved = std::move(owned);
    EXPECT_TRUE(moved == sample);
    EXPECT_TRUE(owned.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    std::ostringstream shown;
    shown << moved;
    EXPECT_TRUE(shown.str() == sample);
  }
}

TEST(Text, EditsOwnTheirBytesAndLeaveTheBufferAlone) {
  std::string buffer(40, 'x');
  const std::string before = buffer;
  struct Case {
    const char* name;
    void (*edit)(Text&);
    std::string expected;
  };
  const Case cases[] = {
      {"append", [](Text& t) { t += "!"; }, std::string(40, 'x') + "!"},
      {"insert", [](Text& t) { t.insert(0, "0"); }, "0" + std::string(40, 'x')},
      {"replace", [](Text& t) { t.replace(1, 38, "-"); }, "x-x"},
      {"erase", [](Text& t) { t.erase(2); }, "xx"},
      {"assign", [](Text& t) { t = "novo"; }, "novo"},
      {"clear", [](Text& t) { t.clear(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text text = Text::borrowed(buffer);
    Text other = text;
    c.edit(text);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(text.is_borrowed());
    EXPECT_EQ(other, before);  // the copy still borrows the unchanged bytes
    EXPECT_EQ(buffer, before);
  }
}

TEST(Text, ComparesSearchesAndJoinsLikeAString) {
  Text id = "1.20";
  EXPECT_TRUE(id == "1.20");
  EXPECT_TRUE(id != std::string("1.2"));
  EXPECT_TRUE(std::string("1.20") == id);
  EXPECT_TRUE(Text("1.3") > id);  // bytes, not numbers
  EXPECT_EQ(id.find('.'), 1u);
  EXPECT_EQ(id.find("9"), Text::npos);
  EXPECT_EQ(id.substr(2), "20");
  EXPECT_EQ("x" + id + "=" + Text("a"), "x1.20=a");
  std::string as_string = id;
  EXPECT_EQ(as_string, "1.20");
  std::vector<std::string> ids;
  ids.push_back(id);
  EXPECT_EQ(ids.back(), "1.20");
}

// Texts made in a room stay whole however their maker, their copies and
// their neighbours in the room come and go; the sanitizer build catches a
// room freed too soon or never.
TEST(TextRoom, TextsOutliveTheMakerAndEachOther) {
  std::vector<Text> made;
  std::vector<std::string> expected;
  {
    TextRoom room;
    // Enough texts to fill several rooms, on both sides of the inline limit,
    // and one too long for a room at all.
    for (std::size_t i = 0; i < 20000; ++i) {
      std::string text = std::to_string(i) + std::string(i % 9 + 6, '.');
      made.push_back(room.make(text));
      expected.push_back(text);
    }
    made.push_back(room.make(std::string(TextRoom::kRoomBytes, 'z')));
    expected.push_back(std::string(TextRoom::kRoomBytes, 'z'));
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_TRUE(made[i] == expected[i]) << i;
    EXPECT_EQ(made[i].is_in_room(),
              expected[i].size() > Text::kInline && expected[i].size() < TextRoom::kRoomBytes)
        << i;
  }
  // Copies hold the room on their own: drop every original, then read them.
  std::vector<Text> copies(made.begin(), made.end());
  made.clear();
  for (std::size_t i = 0; i < copies.size(); i += 2) {
    copies[i] = Text("owned now, and long");
  }
  for (std::size_t i = 1; i < copies.size(); i += 2) {
    ASSERT_TRUE(copies[i] == expected[i]) << i;
  }
  // A change leaves the text owning its bytes, out of the room.
  Text changed = copies[1];
  changed += "!";
  EXPECT_FALSE(changed.is_in_room());
  EXPECT_TRUE(changed == expected[1] + "!");
}

}  // namespace
}  // namespace tilv
