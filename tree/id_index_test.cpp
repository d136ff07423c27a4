#include "tree/id_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tilv
