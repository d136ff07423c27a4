#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ids/branch_id.h"
#include "tests/test_texts.h"

namespace tilv {
namespace {

struct RuleCase {
  std::string reference;
  std::string before;
  std::string after;
};

TEST(Renumber, ShiftOpensAPosition) {
  const RuleCase cases[] = {
      {"2", "1", "1"},
      {"2", "2", "3"},
      {"2", "2.1", "3.1"},
      {"2", "3.4.5", "4.4.5"},
      {"2", "10", "11"},
      {"2", "02.1", "3.1"},
      {"2", "0", "0"},
      {"1.2", "1", "1"},
      {"1.2", "1.1", "1.1"},
      {"1.2", "1.1.5", "1.1.5"},
      {"1.2", "1.2", "1.3"},
      {"1.2", "1.2.7", "1.3.7"},
      {"1.2", "1.10", "1.11"},
      {"1.2", "2.2", "2.2"},
      {"1.2", "x.3", "x.3"},
      {"1.2", "01.2.", "1.3"},
      {"x", "2", "2"},  // an invalid reference changes nothing
      {"2", "9.9", "10.9"},
      {"1.2", "1.9.5", "1.10.5"},
      {"2", "3.04", "4.4"},
      {"2", "2.1.", "3.1"},
      {"2", "2.1..", "2.1.."},
      {"1.2", "1.3.x", "1.3.x"},
      // Only ids with a part at the reference's level and its parent's parts
      // before it move: not the parent itself, nor an id that is not one.
      {"1.2.1", "1.2", "1.2"},
      {"1.2.1", "1.2.1", "1.2.2"},
      {"1.2.1", "1.3.1", "1.3.1"},
      {"1", "", ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE("at " + c.reference + ", id " + c.before);
    std::string id = c.before;
    shift_id_for_insert(id, id_parts(c.reference));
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
    close_gap_id_after_remove(id, id_parts(c.reference));
    EXPECT_EQ(id, c.after);
  }
}

TEST(Renumber, CloseUndoesShiftOnValidIds) {
  const std::string ids[] = {"1", "2", "2.1", "3.4.5", "1.2", "1.2.7", "0.0", "5.5.5.5"};
  for (const std::string at : {"2", "1.2", "5.5"}) {
    for (const std::string& original : ids) {
      SCOPED_TRACE(at + " / " + original);
      std::string id = original;
      shift_id_for_insert(id, id_parts(at));
      close_gap_id_after_remove(id, id_parts(at));
      EXPECT_EQ(id, original);
    }
  }
}

// A reference that does not read (its parts are empty) changes no id and
// never overflows, whatever the id.
TEST(Renumber, UnreadableReferenceChangesNothing) {
  const std::string ids[] = {"1",   "2", "02.1", "3.4.5", "1.2",        "1.10",        "1.2.7",
                             "x.3", "",  "0",    "1.2.",  "2147483647", "1.2147483647"};
  for (const std::string reference : {"x", "", "1..2", "2147483648"}) {
    for (const std::string& original : ids) {
      SCOPED_TRACE(reference + " / " + original);
      std::string id = original;
      shift_id_for_insert(id, id_parts(reference));
      EXPECT_FALSE(shift_would_overflow(original, id_parts(reference)));
      close_gap_id_after_remove(id, id_parts(reference));
      EXPECT_EQ(id, original);
    }
  }
}

// The rules as their contract states them, on the parts alone: an id that
// reads, has a part at the reference's level and agrees before it, gets that
// part changed and is written out anew; every other id stays as it was.
enum class Rule { kShift, kClose };

std::string reference_rule(Rule rule, const std::string& id, const Parts& reference) {
  Parts parts = id_parts(id);
  // The order matters: end() - 1 and back() need a non-empty reference, and std::equal needs at
  // least as many parts in the id as it reads from the reference.
  if (reference.empty() || parts.size() < reference.size() ||
      !std::equal(reference.begin(), reference.end() - 1, parts.begin())) {
    return id;
  }
  std::int32_t& value = parts[reference.size() - 1];
  // The limit test keeps ++value from overflowing a signed integer; a part at kMaxPart falls
  // through to the unchanged return.
  if (rule == Rule::kShift && value >= reference.back() && value < kMaxPart) {
    ++value;
  } else if (rule == Rule::kClose && value > reference.back()) {
    --value;
  } else {
    // Returns the given text, not the joined parts, so an id the rule does not touch keeps its
    // leading zeros and final dot.
    return id;
  }
  return join_parts(parts);
}

// No comparison with the reference's own last part is needed: a part equal to kMaxPart is at or
// after every position.
bool reference_overflow(const std::string& id, const Parts& at) {
  Parts parts = id_parts(id);
  return !at.empty() && parts.size() >= at.size() &&
         std::equal(at.begin(), at.end() - 1, parts.begin()) && parts[at.size() - 1] == kMaxPart;
}

// Ids made of fields drawn from the written forms the rules must tell apart:
// plain values, leading zeros, the largest part and one past it, empty and
// bad fields, and a final ".".
std::string random_id(std::mt19937& random, bool valid_only) {
  static const char* const kFields[] = {
      "1",           "2",          "3",           "9",          "10",         "11",
      "19",          "20",         "100",         "109",        "0",          "01",
      "002",         "010",        "999999999",   "1000000000", "2147483646", "2147483647",
      "02147483647", "2147483648", "99999999999", "",           "x",          "1x"};
  constexpr std::size_t kValidFields = 19;
  std::size_t count = 1 + random() % 7;
  std::string id;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      id.push_back('.');
    }
    // Mostly small values, so that ids share their first parts with the
    // reference and reach its level.
    std::size_t pick = random() % 4 != 0 ? random() % 4 : random() % std::size(kFields);
    id += kFields[valid_only ? pick % kValidFields : pick];
  }
  if (random() % 8 == 0) {
    id.push_back('.');
  }
  return id;
}

TEST(Renumber, RulesAgreeWithTheirPartsOnRandomIds) {
  std::mt19937 random(19);
  TextArena arena;
  for (int round = 0; round < 20000; ++round) {
    std::string reference_text = random_id(random, true);
    Parts reference = id_parts(reference_text);
    std::string id = random_id(random, round % 2 == 0);
    SCOPED_TRACE("reference " + reference_text + ", id " + id);
    for (Rule rule : {Rule::kShift, Rule::kClose}) {
      std::string as_string = id;
      Text as_text = arena.copy(id);
      if (rule == Rule::kShift) {
        shift_id_for_insert(as_string, reference);
        shift_id_for_insert(as_text, reference, arena);
      } else {
        close_gap_id_after_remove(as_string, reference);
        close_gap_id_after_remove(as_text, reference, arena);
      }
      std::string expected = reference_rule(rule, id, reference);
      ASSERT_EQ(as_string, expected);
      ASSERT_EQ(as_text.view(), expected);
      // An id written plainly that the rule changes, of a reference written
      // plainly too, is what a list of the plain shape renumbers by its
      // position alone.
      if (expected != id && join_parts(id_parts(id)) == id &&
          join_parts(reference) == reference_text) {
        std::string_view parent = parent_view(reference_text);
        Text by_position = arena.copy(id);
        move_part_at(by_position, parent.empty() ? 0 : parent.size() + 1,
                     rule == Rule::kShift ? 1 : -1, arena);
        ASSERT_EQ(by_position.view(), expected);
      }
    }
    ASSERT_EQ(shift_would_overflow(id, reference), reference_overflow(id, reference));
  }
}

// A part moved by its position is stepped in the id's own bytes where its
// digit count stays: a carry or a borrow that stops early, runs through the
// part, or changes its width (and the id's, across the inline size) must
// each give the written form, and an id borrowed from bytes of another's
// must leave them as they were.
TEST(Renumber, APartMovedByItsPositionCarriesAndBorrowsThroughItsDigits) {
  const std::string deep = [] {
    std::string id = "7";
    for (int i = 0; i < 40; ++i) {
      id += ".1";
    }
    return id;
  }();
  struct Case {
    std::string id;
    std::size_t begin;
    std::int32_t by;
    std::string expected;
  };
  const Case cases[] = {
      {"1", 0, 1, "2"},
      {"9", 0, 1, "10"},
      {"19.3", 0, 1, "20.3"},
      {"3.199.2", 2, 1, "3.200.2"},
      {"3.999", 2, 1, "3.1000"},
      {"2147483646", 0, 1, "2147483647"},
      {"10", 0, -1, "9"},
      {"20.1", 0, -1, "19.1"},
      {"3.100.4", 2, -1, "3.99.4"},
      {"3.1000", 2, -1, "3.999"},
      {"3.1", 2, -1, "3.0"},
      {"9.1.1.1.1.1", 0, 1, "10.1.1.1.1.1"},
      {"10.1.1.1.1.1", 0, -1, "9.1.1.1.1.1"},
      {"1.1.1.1.1.1.1", 0, 1, "2.1.1.1.1.1.1"},
      {"1.1.1.1.1.29", 10, 1, "1.1.1.1.1.30"},
      {deep, 0, 1, "8" + deep.substr(1)},
      {deep, 0, -1, "6" + deep.substr(1)},
  };
  TextArena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " by " + std::to_string(c.by));
    std::string bytes = c.id;
    Text id = arena.refer(bytes);
    move_part_at(id, c.begin, c.by, arena);
    EXPECT_EQ(id.view(), c.expected);
    EXPECT_EQ(bytes, c.id);
  }
}

// What a move's destination is checked against: the id the close leaves of
// `id`, another spelling of it, what it leaves of a shorter `id`, or any id.
std::string target_near(std::mt19937& random, const std::string& id, const std::string& closed,
                        const Parts& removed) {
  switch (random() % 4) {
    case 0:
      return closed;
    case 1:
      // Same numbers in other characters: these must not count as a match, because the test
      // compares the closed id with the target as text.
      return random() % 2 == 0 ? "0" + closed : closed + ".";
    case 2: {
      // Cuts at the last dot, so "1.2.7" gives "1.2". Without a dot rfind returns npos and the
      // whole id is kept, also for an empty id, where size() - 1 wraps.
      std::string shorter = id.substr(0, id.rfind('.', id.size() - 1));
      close_gap_id_after_remove(shorter, removed);
      return shorter;
    }
    default:
      return random_id(random, true);
  }
}

// A move's destination checks read what the close would leave of an id
// without writing it out, and must agree with the close rule applied, on
// destinations that match as often as they miss.
TEST(Renumber, DestinationChecksAgreeWithTheCloseRule) {
  std::mt19937 random(23);
  for (int round = 0; round < 20000; ++round) {
    std::string removed_text = random_id(random, true);
    std::string at_text = random_id(random, true);
    Parts removed = id_parts(removed_text);
    Parts at = id_parts(at_text);
    std::string id = random_id(random, round % 2 == 0);
    std::string closed = id;
    close_gap_id_after_remove(closed, removed);
    std::string target = target_near(random, id, closed, removed);
    if (!valid_id(target)) {
      target = at_text;
    }
    SCOPED_TRACE("removed " + removed_text + ", at " + at_text + ", id " + id + ", target " +
                 target);
    ASSERT_EQ(closes_to(id, removed, sought_id(target)), closed == target);
    ASSERT_EQ(close_then_shift_overflows(id, removed, at), shift_would_overflow(closed, at));
  }
}

// The prefix is matched as text and in whole fields, so "20" and "02.4" do not fall under "2".
// What follows it is carried over unread, which is why "2.x" becomes "5.x".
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

NodeList nodes_with_ids(std::initializer_list<std::string> ids) {
  NodeList nodes;
  for (const std::string& id : ids) {
    // Inside tilv, `testing` finds tilv::testing before the test library's namespace. The node's
    // texts do not refer to the list's strings, which are gone after the call.
    nodes.push_back(testing::node(id, "t"));
  }
  return nodes;
}

// One more than the largest one-part id: gaps are not filled, so 1, 2 and 5 give 6. Deeper ids and
// ids that do not read count for nothing.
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
  const Parts at = id_parts("1.5");
  EXPECT_TRUE(shift_would_overflow(id, at));
  shift_id_for_insert(id, at);
  EXPECT_EQ(id, "1.2147483647.3");

  EXPECT_FALSE(shift_would_overflow("1.2147483646", at));
  EXPECT_FALSE(shift_would_overflow("2.2147483647", at));  // another parent
  EXPECT_FALSE(shift_would_overflow("1.4", at));           // an earlier sibling
  EXPECT_TRUE(shift_would_overflow("2147483647", id_parts("2147483647")));

  std::string near = "1.2147483646";
  shift_id_for_insert(near, at);
  EXPECT_EQ(near, "1.2147483647");
}

}  // namespace
}  // namespace tilv
