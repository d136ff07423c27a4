#include <gtest/gtest.h>

#include "ids/branch_id.h"
#include "ids/test_texts.h"

namespace tilv {
namespace {

struct RuleCase {
  std::string reference;
  std::string before;
  std::string after;
};

TEST(Renumber, ShiftOpensAPosition) {
  const RuleCase cases[] = {
      {"2", "1", "1"},         {"2", "2", "3"},
      {"2", "2.1", "3.1"},     {"2", "3.4.5", "4.4.5"},
      {"2", "10", "11"},       {"2", "02.1", "3.1"},
      {"2", "0", "0"},         {"1.2", "1", "1"},
      {"1.2", "1.1", "1.1"},   {"1.2", "1.1.5", "1.1.5"},
      {"1.2", "1.2", "1.3"},   {"1.2", "1.2.7", "1.3.7"},
      {"1.2", "1.10", "1.11"}, {"1.2", "2.2", "2.2"},
      {"1.2", "x.3", "x.3"},   {"1.2", "01.2.", "1.3"},
      {"x", "2", "2"},  // an invalid reference changes nothing
      {"2", "9.9", "10.9"},    {"1.2", "1.9.5", "1.10.5"},
      {"2", "3.04", "4.4"},    {"2", "2.1.", "3.1"},
      {"2", "2.1..", "2.1.."}, {"1.2", "1.3.x", "1.3.x"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE("at " + c.reference + ", id " + c.before);
    std::string id = c.before;
    shift_id_for_insert(id, c.reference);
    EXPECT_EQ(id, c.after);
  }
}

TEST(Renumber, CloseGapAfterRemove) {
  const RuleCase cases[] = {
      {"2", "1", "1"},       {"2", "2", "2"},
      {"2", "2.1", "2.1"},   {"2", "3", "2"},
      {"2", "3.1", "2.1"},   {"2", "10.4", "9.4"},
      {"2", "03", "2"},      {"1.2", "1", "1"},
      {"1.2", "1.1", "1.1"}, {"1.2", "1.2.5", "1.2.5"},
      {"1.2", "1.3", "1.2"}, {"1.2", "1.3.1", "1.2.1"},
      {"1.2", "2.3", "2.3"}, {"2", "3.x", "3.x"},
      {"2", "10", "9"},      {"1.2", "1.10.10", "1.9.10"},
      {"2", "3.", "2"},      {"1.2", "1.03.007", "1.2.7"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE("removed " + c.reference + ", id " + c.before);
    std::string id = c.before;
    close_gap_id_after_remove(id, c.reference);
    EXPECT_EQ(id, c.after);
  }
}

TEST(Renumber, CloseUndoesShiftOnValidIds) {
  const std::string ids[] = {"1", "2", "2.1", "3.4.5", "1.2", "1.2.7", "0.0", "5.5.5.5"};
  for (const std::string at : {"2", "1.2", "5.5"}) {
    for (const std::string& original : ids) {
      SCOPED_TRACE(at + " / " + original);
      std::string id = original;
      shift_id_for_insert(id, at);
      close_gap_id_after_remove(id, at);
      EXPECT_EQ(id, original);
    }
  }
}

// The overloads that take the reference already read must agree with the
// ones that read it themselves, on every kind of id and reference.
TEST(Renumber, PreParsedReferenceAgrees) {
  const std::string references[] = {"2", "1.2", "01.2.", "x", "", "2147483647", "1.2147483647"};
  const std::string ids[] = {"1",   "2", "02.1", "3.4.5", "1.2",        "1.10",        "1.2.7",
                             "x.3", "",  "0",    "1.2.",  "2147483647", "1.2147483647"};
  for (const std::string& reference : references) {
    Parts parsed = id_parts(reference);
    for (const std::string& original : ids) {
      SCOPED_TRACE(reference + " / " + original);
      std::string by_text = original;
      std::string by_parts = original;
      shift_id_for_insert(by_text, reference);
      shift_id_for_insert(by_parts, parsed);
      EXPECT_EQ(by_parts, by_text);
      EXPECT_EQ(shift_would_overflow(original, parsed), shift_would_overflow(original, reference));
      by_text = original;
      by_parts = original;
      close_gap_id_after_remove(by_text, reference);
      close_gap_id_after_remove(by_parts, parsed);
      EXPECT_EQ(by_parts, by_text);
    }
  }
}

TEST(Renumber, RebaseSplicesText) {
  const std::pair<std::string, std::string> cases[] = {
      {"2", "1.3"}, {"2.4.1", "1.3.4.1"}, {"20", "20"}, {"1", "1"}, {"02.4", "02.4"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    std::string id = before;
    rebase_id(id, "2", "1.3");
    EXPECT_EQ(id, after);
  }
  std::string invalid = "2.x";
  rebase_id(invalid, "2", "5");
  EXPECT_EQ(invalid, "5.x");
}

TEST(Renumber, SameParentAtLevel) {
  EXPECT_TRUE(same_parent_at_level({1, 2}, {3}, 0));
  EXPECT_TRUE(same_parent_at_level({1, 2}, {1, 5}, 1));
  EXPECT_FALSE(same_parent_at_level({1, 2}, {2, 2}, 1));
  EXPECT_FALSE(same_parent_at_level({1}, {1, 2}, 1));
  EXPECT_FALSE(same_parent_at_level({1, 2}, {1, 2}, 2));
  EXPECT_FALSE(same_parent_at_level({}, {1}, 0));
}

NodeList nodes_with_ids(std::initializer_list<std::string> ids) {
  NodeList nodes;
  for (const std::string& id : ids) {
    nodes.push_back(testing::node(id, "t"));
  }
  return nodes;
}

TEST(Renumber, NextRootId) {
  const struct {
    NodeList nodes;
    std::string expected;
  } cases[] = {
      {{}, "1"},
      {nodes_with_ids({"1", "1.1", "2", "2.5"}), "3"},
      {nodes_with_ids({"1", "2", "5"}), "6"},
      {nodes_with_ids({"1.1", "1.2"}), "1"},
      {nodes_with_ids({"03", "1"}), "4"},
      {nodes_with_ids({"0"}), "1"},
      {nodes_with_ids({"7."}), "8"},
      {nodes_with_ids({"x", "", "1..", "5.x"}), "1"},
      {nodes_with_ids({"2147483646"}), "2147483647"},
      {nodes_with_ids({"2147483647"}), "2147483648"},  // beyond the limit, and not valid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(next_root_id(c.nodes), c.expected);
  }
}

TEST(Renumber, LargestPartIsNeverRaised) {
  std::string id = "1.2147483647.3";
  EXPECT_TRUE(shift_would_overflow(id, "1.5"));
  shift_id_for_insert(id, "1.5");
  EXPECT_EQ(id, "1.2147483647.3");

  EXPECT_FALSE(shift_would_overflow("1.2147483646", "1.5"));
  EXPECT_FALSE(shift_would_overflow("2.2147483647", "1.5"));  // another parent
  EXPECT_FALSE(shift_would_overflow("1.4", "1.5"));           // an earlier sibling
  EXPECT_TRUE(shift_would_overflow("2147483647", "2147483647"));

  std::string near = "1.2147483646";
  shift_id_for_insert(near, "1.5");
  EXPECT_EQ(near, "1.2147483647");
}

}  // namespace
}  // namespace tilv
