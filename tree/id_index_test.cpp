#include "tree/id_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ids/text.h"

namespace tilv {
namespace {

TEST(IdIndex, FindsEveryKeyAndNoOther) {
  // Enough keys to fill the table past its first size, with lengths on both
  // sides of the eight-byte chunks the hash reads.
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) {
    keys.push_back(std::to_string(i % 10) + "." + std::to_string(i) + (i % 3 == 0 ? ".12345" : ""));
  }
  IdIndex index = make_id_index(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(insert_id(index, keys[i], static_cast<std::uint32_t>(i)), i);
  }
  EXPECT_EQ(insert_id(index, keys[7], 99), 7u);  // the first value stays
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint32_t* value = find_id(index, keys[i]);
    ASSERT_NE(value, nullptr) << keys[i];
    EXPECT_EQ(*value, i);
  }
  EXPECT_EQ(find_id(index, "0.0.1234"), nullptr);
  EXPECT_EQ(find_id(index, ""), nullptr);
  EXPECT_EQ(find_id(index, "1.1 "), nullptr);
}

TEST(IdIndex, EmptyKeyIsAKeyLikeAnyOther) {
  IdIndex index = make_id_index(2);
  insert_id(index, "", 5);
  ASSERT_NE(find_id(index, ""), nullptr);
  EXPECT_EQ(*find_id(index, ""), 5u);
}

TEST(IdIndex, EveryWayOfReadingAnIdHashesItAlike) {
  // Every length on both sides of each load size the hash reads at, the
  // bytes of each id at every offset, with bytes that differ past its end,
  // so that a load that reads past the id or misplaces a byte shows.
  const std::string digits = "1.23.456.7890.12.3.45";
  for (std::size_t size = 0; size <= digits.size(); ++size) {
    SCOPED_TRACE(size);
    std::string id = digits.substr(0, size);
    std::uint64_t hash = id_hash(id);
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::string padded = std::string(offset, 'x') + id + std::string(16, static_cast<char>(0xff));
      std::string_view shifted(padded.data() + offset, size);
      EXPECT_EQ(id_hash(shifted), hash);
      EXPECT_TRUE(same_id(shifted, id));
      if (size <= 16) {
        std::vector<ShortIdWords> ways = {short_id_words(shifted)};
        if (size <= Text::kInline) {
          char eight[8];
          std::memset(eight, '.', sizeof eight);  // dots past the end are no parent's
          std::memcpy(eight, id.data(), size);
          ways.push_back(short_id_words_within_eight(eight));
        }
        for (const ShortIdWords& words : ways) {
          for (std::size_t prefix = 0; prefix <= size; ++prefix) {
            EXPECT_EQ(prefix_hash(words, prefix), id_hash(id.substr(0, prefix))) << prefix;
          }
          std::size_t dot = id.rfind('.');
          EXPECT_EQ(last_dot(words, size), dot == std::string::npos ? size : dot);
        }
      }
    }
    for (std::size_t at = 0; at < size; ++at) {  // no byte is left unread
      std::string changed = id;
      changed[at] = 'y';
      EXPECT_FALSE(same_id(changed, id)) << at;
      EXPECT_NE(id_hash(changed), hash) << at;
    }
  }
  EXPECT_FALSE(same_id("1.2", "1.2.3"));
}

}  // namespace
}  // namespace tilv
