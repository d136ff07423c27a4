/*
 * Checks parsing, joining, ordering, ancestry and the digits-only shorthand of branch ids against
 * literal inputs. The table tests loop over their rows with a scoped trace naming the input, and
 * use EXPECT checks, so one bad row does not hide the others. The tests share no state and can run
 * in any order.
 */
#include "ids/branch_id.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tilv {
namespace {

// An empty `parts` stands for an invalid id, so a row needs no separate validity flag.
struct ParseCase {
  std::string id;
  Parts parts;
  std::string parent;
};

TEST(BranchId, PartsValidityAndParent) {
  const ParseCase cases[] = {
      {"1.2.3", {1, 2, 3}, "1.2"},
      {"7", {7}, ""},
      {"1.2.", {1, 2}, "1.2"},  // a final dot opens no field
      {"1.2..", {}, "1.2."},
      {"1..2", {}, "1."},
      {".1", {}, ""},
      {"", {}, ""},
      {".", {}, ""},
      {"0", {0}, ""},
      {"007.01", {7, 1}, "007"},
      {"2147483647", {2147483647}, ""},
      {"2147483648", {}, ""},  // beyond the largest part
      {"1.99999999999", {}, "1"},
      {"99999999999999999999999", {}, ""},
      {"1.-2", {}, "1"},
      {"+1", {}, ""},
      {"1,2", {}, ""},
      {"a", {}, ""},
      {" 1", {}, ""},
      {"1 ", {}, ""},
      {"x.1", {}, "x"},
      {"1.\xc2\xb2", {}, "1"},  // bytes above 127 are no digits
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    EXPECT_EQ(id_parts(c.id), c.parts);
    EXPECT_EQ(valid_id(c.id), !c.parts.empty());
    // The parent is cut at the last dot without parsing, so even invalid ids have one: "1..2"
    // gives "1.".
    EXPECT_EQ(parent_id(c.id), c.parent);
  }
}

TEST(BranchId, JoinWritesPlainDecimal) {
  EXPECT_EQ(join_parts({}), "");
  EXPECT_EQ(join_parts({7, 1}), "7.1");
  EXPECT_EQ(join_parts(id_parts("007.01")), "7.1");
  EXPECT_EQ(join_parts({0, 2147483647}), "0.2147483647");
}

TEST(BranchId, OrderIsByPartValues) {
  const std::vector<std::string> ascending = {"x",   "0",    "1", "1.1", "1.2",
                                              "1.9", "1.10", "2", "10"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      // Comparing every pair both ways, and each id with itself, also proves the order strict:
      // "1.9" sorts before "1.10" because 9 < 10, and never the reverse.
      EXPECT_EQ(id_less(ascending[i], ascending[j]), i < j);
    }
  }
}

TEST(BranchId, EquivalentIdsAreNeitherWay) {
  const std::pair<std::string, std::string> pairs[] = {
      {"1.2", "01.2"}, {"1.2", "1.2."},     {"x", "1..2"}, {"", "a"},
      {"5", "5"},      {"2147483648", "x"},  // an overflowing part is just another invalid id
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " vs " + b);
    // False in both directions is how a strict order expresses equivalence, even where the bytes
    // differ.
    EXPECT_FALSE(id_less(a, b));
    EXPECT_FALSE(id_less(b, a));
  }
  EXPECT_TRUE(id_less("99999999999", "0"));
}

TEST(BranchId, SortingGivesDepthFirstOrder) {
  // No two of these ids are equivalent, so the result is unique although std::sort is not stable.
  std::vector<std::string> ids = {"10", "2.1", "1.10", "2", "1", "1.9", "bad", "1.9.1"};
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return id_less(a, b); });
  EXPECT_EQ(ids, (std::vector<std::string>{"bad", "1", "1.9", "1.9.1", "1.10", "2", "2.1", "10"}));
}

TEST(BranchId, DescendantOrSelfComparesBytes) {
  // "3.2.1" and "13.3.1" pass the length, dot and last-byte checks, so only the final prefix
  // comparison rejects them. An empty ancestor accepts ".5" because the byte at index 0 is a dot.
  const struct {
    std::string ancestor, id;
    bool expected;
  } cases[] = {
      {"1", "1", true},          {"1", "1.5.2", true}, {"1", "10", false},
      {"1.2", "1.20", false},    {"1", "01.1", false}, {"1.2", "1.2.", true},
      {"1.2", "1", false},       {"2", "2.x", true},   {"", "", true},
      {"", ".5", true},          {"", "5", false},     {"1.2", "3.2.1", false},
      {"12.3", "13.3.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ancestor + " / " + c.id);
    EXPECT_EQ(is_descendant_or_self(c.ancestor, c.id), c.expected);
  }
}

TEST(BranchId, DigitsOnlyShorthand) {
  // Only one final dot is stripped, and only after digits alone: "12.." leaves "12.", which is not
  // all digits, so it stays unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"123", "1.2.3"}, {"7", "7"},       {"10", "1.0"},    {"007", "0.0.7"},
      {"1.23", "1.23"}, {"12a", "12a"},   {"-1", "-1"},     {"", ""},
      {"12.3", "12.3"}, {"10.", "10"},  // a final dot keeps one part
      {"5.", "5"},      {"1.2.", "1.2."}, {"12..", "12.."}, {".", "."},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE("value '" + value + "'");
    EXPECT_EQ(auto_dot_id_arg(value), expected);
  }
}

}  // namespace
}  // namespace tilv
