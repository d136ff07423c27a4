/*
 * Runs each edit of the tree on small lists written as strings of ids and compares the lists it
 * leaves, its report and its error text with what is expected. One group uses tables of cases,
 * each on lists built anew: a success is compared word by word, a refusal against copies taken
 * before the call. The other group runs an edit twice, first in one plain pass over every id and
 * then cut into slices or with the searches of the plain shape, and the first run sets what the
 * second must give. Because each branch carries its original id as its text, one string shows both
 * where a branch stands and which branch it was.
 */
#include "tree/edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/test_lists.h"
#include "tests/test_texts.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

using testing::list_of;
using testing::words;

// A tree whose every branch holds its own original id as text, so that after
// a renumbering "3=1" reads "branch 3, formerly 1".
NodeList tree_of(const std::string& ids) {
  // The ids go in as typed and in the order typed, with no check, so a case can hold 02, two
  // branches with one id, or a child ahead of its parent. An empty string yields an empty list.
  NodeList nodes;
  std::istringstream in(ids);
  std::string id;
  while (in >> id) {
    nodes.push_back(testing::node(id, id));
  }
  return nodes;
}

// The node list in list order as "id=text" words.
std::string shape(const NodeList& nodes) {
  // `out` is empty only before the first word, since each word has at least its "=", so the blank
  // goes between words and never in front. List order shows too, which lets a case tell an
  // appended branch from one put in its place.
  std::string out;
  for (const Node& node : nodes) {
    out += (out.empty() ? "" : " ") + std::string(node.id) + "=" + std::string(node.nome);
  }
  return out;
}

// `tree` and `collapsed` are ids parted by blanks. An empty `at` asks for the next free root.
// `nodes_after` is in list order, so the new branch comes last even where its id is low.
struct AddCase {
  std::string name;
  std::string tree;
  std::string collapsed;
  std::string at;
  std::string nodes_after;  // the new branch holds the text "novo"
  std::string collapsed_after;
  std::string new_id;
};

// With "1 2 2.1 3" and an add at 2, the place is taken: 3 becomes 4, 2 becomes 3, 2.1 becomes 3.1,
// and the new branch is appended as 2. The collapsed entry 2 becomes 3, so it stays with the
// branch it named. An add at 1.1 beside 01.1 shifts nothing, because the ids are compared as text,
// while an id that does shift is written anew, as 02 becoming 3.
TEST(AddNode, PlacesAndRenumbers) {
  const AddCase cases[] = {
      {"empty tree", "", "", "", "1=novo", "", "1"},
      {"next root skips children and keeps gaps", "1 1.1 2 5 5.9", "", "",
       "1=1 1.1=1.1 2=2 5=5 5.9=5.9 6=novo", "", "6"},
      {"taken root shifts later siblings and their entries", "1 2 2.1 3", "2", "2",
       "1=1 3=2 3.1=2.1 4=3 2=novo", "3", "2"},
      {"taken child shifts its subtree", "2 2.1 2.1.1 2.2", "", "2.1",
       "2=2 2.2=2.1 2.2.1=2.1.1 2.3=2.2 2.1=novo", "", "2.1"},
      {"free position leaves a gap", "1 2", "", "9", "1=1 2=2 9=novo", "", "9"},
      {"overview request", "1 1.1 1.2 2", "1", "1.2", "1=1 1.1=1.1 1.3=1.2 2=2 1.2=novo", "1",
       "1.2"},
      {"shifted ids come out in the written form", "1 02 02.1", "02.1", "1",
       "2=1 3=02 3.1=02.1 1=novo", "3.1", "1"},
      {"only an exact id counts as taken", "1 01.1", "", "1.1", "1=1 01.1=01.1 1.1=novo", "",
       "1.1"},
      {"a final dot is kept as given", "1 1.1", "", "1.1.", "1=1 1.1=1.1 1.1.=novo", "", "1.1."},
      {"entries of missing branches shift too", "1 1.1", "1.1 1.4 2", "1.1", "1=1 1.2=1.1 1.1=novo",
       "1.2 1.5 2", "1.1"},
      {"largest part is usable when free", "1", "", "2147483647", "1=1 2147483647=novo", "",
       "2147483647"},
  };
  for (const AddCase& c : cases) {
    // The name is added to each failure reported inside the loop body; the line number alone would
    // not tell which case failed.
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_of(c.tree);
    CollapsedList collapsed = list_of(c.collapsed);
    AddOutcome added;
    // A refused add leaves nothing worth comparing, so this one ends the whole test and the later
    // cases do not run. `plain` is false because cases such as 02 and 01.1 break the promise that
    // every id is written plainly.
    ASSERT_TRUE(add_node(nodes, collapsed, testing::test_arena(), "novo", c.at, added,
                         pass_slicing(nullptr), false))
        << added.error;
    EXPECT_EQ(shape(nodes), c.nodes_after);
    // The new branch is the one appended.
    EXPECT_EQ(added.change.kind, ListChange::Kind::ids);
    // The list holds at least the new branch here, so the subtraction cannot wrap.
    EXPECT_EQ(added.change.at, nodes.size() - 1);
    EXPECT_EQ(words(collapsed), c.collapsed_after);
    EXPECT_EQ(added.new_id, c.new_id);
  }
}

// `failure` tells a position that is no id from a tree with no place for it, and `error` is the
// exact text, which quotes the id as typed: a missing parent of 01.2.1 is named 01.2.
struct AddFailureCase {
  std::string name;
  std::string tree;
  std::string collapsed;
  std::string at;
  AddFailure failure;
  std::string error;
};

// The limit cases turn on one step past 2147483647. In "1 2147483647" an add at 1 would push the
// last root to 2147483648, so it is refused although 1 itself is a small number. A collapsed entry
// 2147483647 that names no branch refuses the add just the same, since entries shift along with
// branches.
TEST(AddNode, FailuresChangeNothing) {
  const AddFailureCase cases[] = {
      {"not a number", "1", "", "x", AddFailure::invalid_id, "numeração inválida: x"},
      {"two dots", "1", "", "1..2", AddFailure::invalid_id, "numeração inválida: 1..2"},
      {"part too large to read", "1", "", "1.99999999999", AddFailure::invalid_id,
       "numeração inválida: 1.99999999999"},
      {"missing parent", "1 2", "", "3.1", AddFailure::no_place, "galho pai não encontrado: 3"},
      {"missing parent is named as typed", "1 1.2", "", "01.2.1", AddFailure::no_place,
       "galho pai não encontrado: 01.2"},
      {"next root beyond the limit", "1 2147483647", "", "", AddFailure::no_place,
       "numeração além do limite: 2147483648"},
      {"shift would pass the limit", "1 2147483647", "1", "1", AddFailure::no_place,
       "numeração além do limite: 1"},
      {"shift would pass the limit below a parent", "1 1.5 1.2147483647", "", "1.5",
       AddFailure::no_place, "numeração além do limite: 1.5"},
      {"a collapsed entry would pass the limit", "1 2", "1 2147483647", "2", AddFailure::no_place,
       "numeração além do limite: 2"},
  };
  for (const AddFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList nodes_before = tree_of(c.tree);
    const CollapsedList collapsed_before = list_of(c.collapsed);
    // The edit gets copies, so the lists from before stay at hand to show that a refused add moved
    // no branch and no entry.
    NodeList nodes = nodes_before;
    CollapsedList collapsed = collapsed_before;
    // The verdict set to the other one, so that one left unset shows.
    AddOutcome added{
        "untouched",
        {ListChange::Kind::one_text, 7},
        c.failure == AddFailure::invalid_id ? AddFailure::no_place : AddFailure::invalid_id,
        ""};
    EXPECT_FALSE(add_node(nodes, collapsed, testing::test_arena(), "novo", c.at, added,
                          pass_slicing(nullptr), false));
    EXPECT_EQ(added.change.kind, ListChange::Kind::one_text);
    EXPECT_EQ(added.error, c.error);
    EXPECT_EQ(added.failure, c.failure);
    EXPECT_EQ(added.new_id, "untouched");
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(collapsed, collapsed_before);
  }
}

// Two branches may bear the same id. The edit takes the first in list order, so the third branch
// keeps "c" and `at` is 1, counted from zero.
TEST(EditNode, ReplacesTheFirstMatchOnly) {
  NodeList nodes = {{"1", "a"}, {"1.1", "b"}, {"1.1", "c"}};
  std::string error;
  ListChange change;
  ASSERT_TRUE(edit_node(nodes, testing::test_arena(), "1.1", "novo texto", change, error));
  EXPECT_EQ(nodes, (NodeList{{"1", "a"}, {"1.1", "novo texto"}, {"1.1", "c"}}));
  EXPECT_EQ(change.kind, ListChange::Kind::one_text);
  EXPECT_EQ(change.at, 1u);
}

// The run keeps the file's bytes when no edit changed the list, so a text
// set to what it was must say so, and one that differs by a byte must not;
// a change names the branch's place, where the save formats its line anew.
TEST(EditNode, SaysWhetherTheTextChanged) {
  struct Case {
    std::string text;
    bool changed;
  };
  // The texts are compared byte by byte: a blank at the end, an emptied text and a changed case
  // all count as changes, and only the same "c" does not.
  const Case cases[] = {{"c", false}, {"c ", true}, {"", true}, {"C", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NodeList nodes = {{"1", "a"}, {"1.1", "c"}, {"1.1", "b"}};
    std::string error;
    // The report starts out as a kind the case does not expect, with 9 in both numbers. The edit
    // must therefore write it in either outcome, and for an unchanged text must also set `at` back
    // to 0 instead of leaving what the caller had there.
    ListChange change{c.changed ? ListChange::Kind::ids : ListChange::Kind::one_text, 9, 9};
    ASSERT_TRUE(edit_node(nodes, testing::test_arena(), "1.1", c.text, change, error));
    EXPECT_EQ(change.kind, c.changed ? ListChange::Kind::one_text : ListChange::Kind::none);
    EXPECT_EQ(change.at, c.changed ? 1u : 0u);
    EXPECT_EQ(nodes, (NodeList{{"1", "a"}, testing::node("1.1", c.text), {"1.1", "b"}}));
  }
}

// Used by the failure tests of edit, delete and prune, which all run on the tree "1 1.1 2"; the
// ids are chosen against that tree.
struct SimpleFailure {
  std::string name;
  std::string id;
  std::string error;
};

// An id passes two checks, each with its own message: first whether it reads as a number, then
// whether a branch bears that very text. 01 passes the first and fails the second, although 1
// exists.
TEST(EditNode, Failures) {
  const SimpleFailure cases[] = {
      {"invalid", "1.x", "numeração inválida para editar: 1.x"},
      {"missing", "3", "galho não encontrado: 3"},
      {"text view of ids", "01", "galho não encontrado: 01"},
  };
  for (const SimpleFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList before = tree_of("1 1.1 2");
    NodeList nodes = before;
    std::string error;
    ListChange change;
    EXPECT_FALSE(edit_node(nodes, testing::test_arena(), c.id, "x", change, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(nodes, before);
  }
}

// Serves both delete and prune. After a delete the id and the text of a later sibling differ, as
// in 2=3; after a prune they stay equal, since nothing is renumbered.
struct RemoveCase {
  std::string name;
  std::string tree;
  std::string collapsed;
  std::string id;
  std::string nodes_after;
  std::string collapsed_after;
};

TEST(DeleteNode, RemovesSubtreeAndClosesGap) {
  const RemoveCase cases[] = {
      {"middle child", "1 1.1 1.2 1.2.1 1.3 1.3.1 2", "1.2 1.3", "1.2",
       "1=1 1.1=1.1 1.2=1.3 1.2.1=1.3.1 2=2", "1.2"},
      {"first root", "1 1.1 2 2.1 3", "", "1", "1=2 1.1=2.1 2=3", ""},
      {"last root renumbers nothing", "1 1.1 2 2.1", "1 2", "2", "1=1 1.1=1.1", "1"},
      {"every node with the id goes", "1 2 2 2.1 3", "", "2", "1=1 2=3", ""},
      {"a sibling sharing a prefix stays", "1 1.1 10 10.1", "10", "1", "9=10 9.1=10.1", "9"},
      {"entries of missing branches close up too", "1 2", "1.5 3 4", "2", "1=1", "1.5 2 3"},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_of(c.tree);
    CollapsedList collapsed = list_of(c.collapsed);
    std::string error;
    ListChange change;
    ASSERT_TRUE(delete_node(nodes, collapsed, testing::test_arena(), c.id, change, error,
                            pass_slicing(nullptr), false))
        << error;
    EXPECT_EQ(shape(nodes), c.nodes_after);
    // The kind is `ids` even for the last root, where no branch is renumbered, because branches
    // have left the list.
    EXPECT_EQ(change.kind, ListChange::Kind::ids);
    EXPECT_EQ(change.at, nodes.size());  // nothing appended
    EXPECT_EQ(words(collapsed), c.collapsed_after);
  }
}

// A part too large to read is refused as no valid id, not as a missing branch. 1.1. with its final
// dot is valid, but no branch is spelled that way, so the second check refuses it.
TEST(DeleteNode, Failures) {
  const SimpleFailure cases[] = {
      {"invalid", "x", "numeração inválida para deletar: x"},
      {"part too large to read", "99999999999", "numeração inválida para deletar: 99999999999"},
      {"missing", "4", "galho não encontrado: 4"},
      {"text view of ids", "1.1.", "galho não encontrado: 1.1."},
  };
  for (const SimpleFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList nodes_before = tree_of("1 1.1 2");
    const CollapsedList collapsed_before = list_of("1");
    NodeList nodes = nodes_before;
    CollapsedList collapsed = collapsed_before;
    std::string error;
    ListChange change;
    EXPECT_FALSE(delete_node(nodes, collapsed, testing::test_arena(), c.id, change, error,
                             pass_slicing(nullptr), false));
    EXPECT_EQ(change.kind, ListChange::Kind::none);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(collapsed, collapsed_before);
  }
}

// `from` is read in the numbering of `tree`, but `to` in the one left once the source is out and
// its gap closed, so the two ids of a case can belong to different numberings.
struct MoveCase {
  std::string name;
  std::string tree;
  std::string collapsed;
  std::string from;
  std::string to;
  std::string nodes_after;
  std::string collapsed_after;
};

// Moving 1 to 3 in "1 2 3 4" first leaves the old 2, 3 and 4 as 1, 2 and 3. Place 3 is then taken
// by the old 4, which goes back to 4, and the moved branch becomes 3. The same order lets the last
// case succeed: 2147483647 drops by one when the gap closes and rises by one when 2 is opened, so
// it never passes the limit.
TEST(MoveNode, ClosesGapBeforeReadingDestination) {
  const MoveCase cases[] = {
      {"root forward", "1 2 3 4", "", "1", "3", "1=2 2=3 4=4 3=1", ""},
      {"root backward", "1 2 3 4", "", "3", "1", "2=1 3=2 4=4 1=3", ""},
      {"collapsed entry follows the branch", "1 1.1 1.2 1.2.1 2 2.1", "1.2 2", "1.2", "2.1",
       "1=1 1.1=1.1 2=2 2.2=2.1 2.1=1.2 2.1.1=1.2.1", "2 2.1"},
      {"child becomes the first root", "1 1.1 1.2 2", "", "1.1", "1", "2=1 2.1=1.2 3=2 1=1.1", ""},
      {"destination read after the gap closes", "1 2 3", "", "1", "2.1", "1=2 2=3 2.1=1", ""},
      {"free destination is taken unchanged", "1 2 3", "", "2", "7", "1=1 2=3 7=2", ""},
      {"first root to the end", "1 1.1 2 3", "", "1", "3", "1=2 2=3 3=1 3.1=1.1", ""},
      {"last root to the front", "1 1.1 2 3", "", "3", "1", "2=1 2.1=1.1 3=2 1=3", ""},
      {"first two roots trade places", "1 1.1 2 3", "", "1", "2", "1=2 3=3 2=1 2.1=1.1", ""},
      {"onto itself changes nothing", "1 1.1 2", "1", "1", "1", "1=1 1.1=1.1 2=2", "1"},
      {"last sibling to a later free id", "1 2 3", "", "3", "4", "1=1 2=2 4=3", ""},
      {"ten is no descendant of one", "1 1.1 10", "", "1", "10", "9=10 10=1 10.1=1.1", ""},
      {"descendants keep their tail", "1 1.2 1.2.1 1.2.10 3", "", "1.2", "3",
       "1=1 4=3 3=1.2 3.1=1.2.1 3.10=1.2.10", ""},
      {"entries inside and outside renumber with their branches", "1 1.1 1.1.1 2 2.1 3 3.1",
       "1.1 2 3", "1", "3", "1=2 1.1=2.1 2=3 2.1=3.1 3=1 3.1=1.1 3.1.1=1.1.1", "1 2 3.1"},
      {"destination spliced in as typed", "1 2 3", "", "2", "1.01", "1=1 2=3 1.01=2", ""},
      {"limit reached only through the closed gap", "1 2 3 2147483647", "", "1", "2",
       "1=2 3=3 2147483647=2147483647 2=1", ""},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_of(c.tree);
    CollapsedList collapsed = list_of(c.collapsed);
    std::string error;
    ListChange change;
    ASSERT_TRUE(move_node(nodes, collapsed, testing::test_arena(), c.from, c.to, change, error,
                          pass_slicing(nullptr), false))
        << error;
    EXPECT_EQ(shape(nodes), c.nodes_after);
    // The moved block, and only it, stands from `at` on; a move onto itself
    // changes nothing.
    if (c.from == c.to) {
      EXPECT_EQ(change.kind, ListChange::Kind::none);
    } else {
      EXPECT_EQ(change.kind, ListChange::Kind::ids);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        // This holds both ways: from `at` on each branch lies in the subtree of the destination,
        // and before `at` none does, because whatever stood there was shifted away first.
        EXPECT_EQ(i >= change.at, is_descendant_or_self(c.to, nodes[i].id)) << i;
      }
    }
    EXPECT_EQ(words(collapsed), c.collapsed_after);
  }
}

// `collapsed` stands last because only trailing members can be left out of a braced list; the
// cases that leave it out get "1 2".
struct MoveFailure {
  std::string name;
  std::string tree;
  std::string from;
  std::string to;
  std::string error;
  std::string collapsed = "1 2";
};

// The cases fix the order of the checks. Both ids must be valid before the source is looked for,
// so 9 to x complains of the numbering. A missing source is refused even when moved onto itself. 1
// to 1.2.3 is refused as lying inside the branch although its parent 1.2 is missing too. With "1 2
// 3", moving 1 to 3.1 fails because the old 3 is 2 by the time the parent is looked up.
TEST(MoveNode, FailuresChangeNothing) {
  const MoveFailure cases[] = {
      {"invalid source", "1 2", "x", "1", "numeração inválida para mover"},
      {"invalid destination", "1 2", "1", "1..", "numeração inválida para mover"},
      {"validity before existence", "1 2", "9", "x", "numeração inválida para mover"},
      {"missing source", "1 2", "5", "1", "galho de origem não encontrado: 5"},
      {"missing source onto itself", "1 2", "5", "5", "galho de origem não encontrado: 5"},
      {"into its own child", "1 1.1 2", "1", "1.1", "destino dentro do próprio galho"},
      {"deep into its own subtree", "1 1.1 2", "1", "1.2.3", "destino dentro do próprio galho"},
      {"parent missing", "1 2 3", "2", "5.1", "galho pai não encontrado: 5"},
      {"parent gone once the gap closed", "1 2 3", "1", "3.1", "galho pai não encontrado: 3"},
      {"shift would pass the limit", "1 1.1 2147483647", "1.1", "1", "numeração além do limite: 1"},
      {"shift would pass the limit below a parent", "1 1.1 1.2147483647 2", "2", "1.1",
       "numeração além do limite: 1.1"},
      // The collapsed list is read as the file holds it, not yet normalised:
      // an entry that names no branch still shifts with the rest.
      {"a collapsed entry would pass the limit", "1 1.1 2", "1.1", "1",
       "numeração além do limite: 1", "1 2147483647"},
      {"a collapsed entry below a parent would pass the limit", "1 1.1 1.2 2", "2", "1.1",
       "numeração além do limite: 1.1", "1.2147483647"},
  };
  for (const MoveFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList nodes_before = tree_of(c.tree);
    const CollapsedList collapsed_before = list_of(c.collapsed);
    NodeList nodes = nodes_before;
    CollapsedList collapsed = collapsed_before;
    std::string error;
    ListChange change;
    EXPECT_FALSE(move_node(nodes, collapsed, testing::test_arena(), c.from, c.to, change, error,
                           pass_slicing(nullptr), false));
    EXPECT_EQ(change.kind, ListChange::Kind::none);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(collapsed, collapsed_before);
  }
}

TEST(MoveNode, SlicedChecksGiveTheSerialResult) {
  // Every verdict of the destination checks (parent found, taken, overflow)
  // rests on a single branch somewhere in the list, so each case is cut into
  // slices that put that branch in every position a slice can give it.
  const std::string tree =
      "1 1.1 1.1.1 1.2 2 2.1 2.2 2.2.1 3 4 4.1 4.2 4.3 5 5.1 5.2147483647 6 7 7.1 8 9 10 10.1";
  // Some of these moves are meant to be refused. For 1 to 10.2 the old 10 has become 9, so the
  // parent is missing; for 2.2 to 5.1 the branch 5.2147483647 would pass the limit. Both verdicts
  // must come out the same however the list is cut.
  const std::pair<std::string, std::string> moves[] = {
      {"1", "9"},   {"9", "1"},     {"1.1", "4.2"}, {"4.3", "4.1"},   {"2", "10.1"},
      {"10", "1"},  {"2.2", "5.1"}, {"7", "5.1"},   {"3", "7.1"},     {"1", "10.2"},
      {"5", "9.1"}, {"1", "11"},    {"6", "12.1"},  {"2.2.1", "2.1"}, {"4", "4.3"},
  };
  for (const auto& [from, to] : moves) {
    SCOPED_TRACE(from + " to " + to);
    NodeList serial_nodes = tree_of(tree);
    CollapsedList serial_collapsed = list_of("1 2.2 4 5 10");
    std::string serial_error;
    ListChange serial_change;
    // The result is kept and not asserted, since a refusal is as good a reference as a success:
    // the sliced runs must then refuse with the same text and leave the same lists.
    bool serial_ok = move_node(serial_nodes, serial_collapsed, testing::test_arena(), from, to,
                               serial_change, serial_error, Slicing{1, 1}, false);
    // The tree has 23 branches, so the counts go from two slices up to as many slices as there are
    // branches.
    for (std::size_t slices : {2U, 3U, 5U, 8U, 23U}) {
      SCOPED_TRACE(slices);
      NodeList nodes = tree_of(tree);
      CollapsedList collapsed = list_of("1 2.2 4 5 10");
      std::string error;
      ListChange change;
      EXPECT_EQ(move_node(nodes, collapsed, testing::test_arena(), from, to, change, error,
                          Slicing{1, slices}, false),
                serial_ok);
      EXPECT_EQ(change.at, serial_change.at);
      EXPECT_EQ(error, serial_error);
      EXPECT_EQ(shape(nodes), shape(serial_nodes));
      EXPECT_EQ(words(collapsed), words(serial_collapsed));
    }
  }
}

// A list read of the plain shape has the runs of ids its edits renumber
// found by searches and renumbered by their positions, the rest not read at
// all, and the largest part an add raises judged by its run's last id. That
// must give what the rules give read on every id: the runs start and end at
// the list's ends and inside it, the ids reach the largest part (at the
// level that shifts and below it, and in a collapsed entry of no branch),
// and the widths where a part gains or loses a digit and where an id stops
// standing inline (seven bytes).
TEST(Renumbering, AListOfThePlainShapeGivesWhatTheRulesGiveOnEveryId) {
  const std::string tree =
      "1 1.1 1.1.1 1.1.1.1 1.1.1.1.1 1.1.1.1.1.1 1.2 2 3 3.1 4 5 6 6.2147483646 6.2147483647 "
      "6.2147483647.1 7 7.2147483646 8 8.1 8.1.2147483647 9 9.1 9.9 9.9.9 9.9.9.9 9.9.9.9.9 "
      "9.9.9.9.9.9 9.10 10 10.1 10.99 10.99.1";
  // 3.2147483647 names no branch. An add at 3.1 has room among the branches, as 3 has one child,
  // yet this entry would pass the limit; a search through the nodes alone would not see it.
  const std::string collapsed_words = "1 1.1.1.1.1 9 9.9.9.9.9 10.99 6 3.2147483647";
  enum class Edit { add, remove, move };
  // The cases near the limit come in pairs. An add at 6.2147483646 would push 6.2147483647 too
  // far, while one at 7.2147483646 moves its branch to the last usable place. An add at 8.1 shifts
  // 8.1.2147483647 to 8.2.2147483647, where the largest part is below the level that shifts and
  // does no harm. `to` is empty except for a move.
  const struct {
    Edit edit;
    std::string id;
    std::string to;
  } cases[] = {
      {Edit::add, "1", ""},
      {Edit::add, "1.1.1.1.1", ""},
      {Edit::add, "9", ""},
      {Edit::add, "9.9.9.9", ""},
      {Edit::add, "10.99", ""},
      {Edit::add, "11", ""},
      {Edit::add, "6.2147483646", ""},
      {Edit::add, "7.2147483646", ""},
      {Edit::add, "8.1", ""},
      {Edit::add, "7", ""},
      {Edit::add, "3.1", ""},
      {Edit::add, "5.1", ""},
      {Edit::remove, "1", ""},
      {Edit::remove, "9.9", ""},
      {Edit::remove, "10", ""},
      {Edit::remove, "9.1", ""},
      {Edit::remove, "3", ""},
      {Edit::move, "1", "9"},
      {Edit::move, "10", "1"},
      {Edit::move, "9.9", "1.1"},
      {Edit::move, "2", "9.10"},
      {Edit::move, "1.1", "10.1"},
      {Edit::move, "3", "6.2"},
      {Edit::move, "9", "1.1.1"},
      {Edit::move, "10.99", "9"},
      {Edit::move, "4", "12"},
      {Edit::move, "1", "12.1"},
      {Edit::move, "9.9", "9.10"},
      {Edit::move, "1.1", "1.01"},
      {Edit::move, "2", "01.1"},
      {Edit::move, "3", "6.2147483647"},
      {Edit::move, "1", "5.2147483647"},
      {Edit::move, "1", "5.2147483646"},
      {Edit::move, "5", "5.1"},
      {Edit::move, "10.1", "10.99.2"},
      {Edit::move, "9.1", "9.1.1"},
      {Edit::move, "6.2147483646", "6.2147483647"},
      {Edit::move, "6.2147483646", "6.2147483647.1"},
      {Edit::move, "7.2147483646", "6.2147483647"},
      {Edit::move, "6.2147483647", "6.2147483646"},
      {Edit::move, "1", "8.1"},
  };
  // Gives the three edits one signature, so that one loop can compare them. An add reports through
  // its own outcome, whose change and error are copied out to match the others. `edit` is `auto`
  // because the type of the cases has no name.
  auto apply = [&](auto edit, NodeList& nodes, CollapsedList& collapsed, ListChange& change,
                   std::string& error, std::size_t slices, bool plain) {
    Slicing slicing{1, slices};
    TextArena& arena = testing::test_arena();
    if (edit.edit == Edit::add) {
      AddOutcome added;
      bool done = add_node(nodes, collapsed, arena, "novo", edit.id, added, slicing, plain);
      change = added.change;
      error = added.error;
      return done;
    }
    if (edit.edit == Edit::remove) {
      return delete_node(nodes, collapsed, arena, edit.id, change, error, slicing, plain);
    }
    return move_node(nodes, collapsed, arena, edit.id, edit.to, change, error, slicing, plain);
  };
  for (const auto& edit : cases) {
    SCOPED_TRACE(edit.id + " " + edit.to);
    NodeList read_nodes = tree_of(tree);
    CollapsedList read_collapsed = list_of(collapsed_words);
    ListChange read_change;
    std::string read_error;
    // One slice with `plain` false is the reference. It may well be a refusal, in which case the
    // runs below must refuse too.
    bool read_done =
        apply(edit, read_nodes, read_collapsed, read_change, read_error, 1, /*plain=*/false);
    // A move of a block under an id written plainly puts it in its place;
    // the rules' way leaves it appended, for the order to merge.
    bool placed = edit.edit == Edit::move && read_done && join_parts(id_parts(edit.to)) == edit.to;
    NodeList ordered = read_nodes;
    std::size_t unused_plain = 0;
    // Merges the appended block, which starts at `read_change.at`, into id order, so the reference
    // matches a list whose block was put in place. This copy is compared only when `placed` is
    // true; the count handed back is not used.
    put_in_id_order(ordered, read_change.at, unused_plain, Slicing{1, 1});
    // One slice is worth running here as well, because the reference differs in `plain` and not
    // only in the cutting.
    for (std::size_t slices : {1U, 3U, 7U}) {
      SCOPED_TRACE(slices);
      NodeList nodes = tree_of(tree);
      CollapsedList collapsed = list_of(collapsed_words);
      ListChange change;
      std::string error;
      EXPECT_EQ(apply(edit, nodes, collapsed, change, error, slices, /*plain=*/true), read_done);
      EXPECT_EQ(error, read_error);
      EXPECT_EQ(change.kind, read_change.kind);
      // When the block was put in its place nothing is left appended, so `at` is the size of the
      // list; otherwise it is the start of the appended block, as in the reference.
      EXPECT_EQ(change.at, placed ? nodes.size() : read_change.at);
      EXPECT_EQ(shape(nodes), shape(placed ? ordered : read_nodes));
      EXPECT_EQ(words(collapsed), words(read_collapsed));
    }
  }
}

TEST(RemoveNode, SlicedThinningGivesTheSerialResult) {
  // The removed subtrees lie at the start, in the middle, at the end and
  // scattered through the list, so that slices lose all, some or none of
  // their nodes.
  const std::string tree =
      "1 1.1 1.1.1 1.2 2 2.1 2.2 2.2.1 3 4 4.1 4.2 4.3 5 5.1 1.3 6 7 7.1 8 9 10 10.1 4.4 10.2";
  // Most of these subtrees are broken up in the list: 1.3 stands after 5.1, 4.4 after 10.1, and
  // 10.2 at the very end. Branch 3 has no children, so its prune must report no change in each
  // cutting.
  const std::string removed[] = {"1", "1.1", "2", "4", "4.2", "7", "10", "10.2", "3"};
  for (const std::string& id : removed) {
    SCOPED_TRACE(id);
    NodeList serial_deleted = tree_of(tree);
    NodeList serial_pruned = tree_of(tree);
    // The delete and the prune share this one list, one after the other, so the order of the two
    // calls counts. For id 1 the delete leaves "1.2 3 4 9" and the prune then takes 1.2, which
    // leaves "3 4 9". The sliced runs repeat the same two calls in the same order.
    CollapsedList serial_collapsed = list_of("1 2.2 4 5 10");
    std::string error;
    ListChange change;
    ListChange serial_deleted_change;
    ASSERT_TRUE(delete_node(serial_deleted, serial_collapsed, testing::test_arena(), id,
                            serial_deleted_change, error, Slicing{1, 1}, false));
    ASSERT_TRUE(
        prune_node(serial_pruned, serial_collapsed, id, change, error, Slicing{1, 1}, false));
    // 40 is more than the 25 branches of the tree, so the cutting must also cope with more slices
    // than there is work for.
    for (std::size_t slices : {2U, 3U, 5U, 8U, 23U, 40U}) {
      SCOPED_TRACE(slices);
      NodeList deleted = tree_of(tree);
      NodeList pruned = tree_of(tree);
      CollapsedList collapsed = list_of("1 2.2 4 5 10");
      ListChange sliced_change;
      ListChange deleted_change;
      ASSERT_TRUE(delete_node(deleted, collapsed, testing::test_arena(), id, deleted_change, error,
                              Slicing{1, slices}, false));
      EXPECT_EQ(deleted_change.at, serial_deleted_change.at);
      ASSERT_TRUE(
          prune_node(pruned, collapsed, id, sliced_change, error, Slicing{1, slices}, false));
      EXPECT_EQ(shape(deleted), shape(serial_deleted));
      EXPECT_EQ(shape(pruned), shape(serial_pruned));
      EXPECT_EQ(sliced_change.kind, change.kind);
      EXPECT_EQ(sliced_change.at, change.at);
      EXPECT_EQ(sliced_change.removed, change.removed);
      EXPECT_EQ(words(collapsed), words(serial_collapsed));
    }
  }
}

// Whether the nodes change and whether the collapsed list changes are separate matters: the leaf
// 1.1 loses its collapsed entry while the report says `none`. With "2 2.1 2" below root 1, a prune
// of 2 takes out 2.1 and keeps both branches called 2.
TEST(PruneNode, RemovesOnlyWhatIsBelow) {
  const RemoveCase cases[] = {
      {"branch with a deep subtree", "1 1.1 1.1.1 1.2 2 2.1", "1 1.1 2", "1", "1=1 2=2 2.1=2.1",
       "2"},
      {"leaf loses only its own entry", "1 1.1 2", "1.1 1", "1.1", "1=1 1.1=1.1 2=2", "1"},
      {"ten is not below one", "1 1.1 10 10.1", "10", "1", "1=1 10=10 10.1=10.1", "10"},
      {"nothing is renumbered", "1 1.1 2 3", "", "1", "1=1 2=2 3=3", ""},
      {"every copy of the id stays", "1 2 2.1 2", "2", "2", "1=1 2=2 2=2", ""},
      {"a branch under it listed first", "1.1 1 1.2 2", "", "1", "1=1 2=2", ""},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes = tree_of(c.tree);
    CollapsedList collapsed = list_of(c.collapsed);
    // The expected kind and count of removed branches follow from the sizes before and after, so
    // the table need not state them.
    const std::size_t count_before = nodes.size();
    std::string error;
    ListChange change;
    ASSERT_TRUE(prune_node(nodes, collapsed, c.id, change, error, pass_slicing(nullptr), false))
        << error;
    EXPECT_EQ(shape(nodes), c.nodes_after);
    EXPECT_EQ(change.kind, nodes.size() != count_before ? ListChange::Kind::under_removed
                                                        : ListChange::Kind::none);
    EXPECT_EQ(change.removed, count_before - nodes.size());
    if (change.kind == ListChange::Kind::under_removed) {
      // `at` is the place after the removal. In "1.1 1 1.2 2" a prune of 1 also takes out the 1.1
      // ahead of it, so the branch is found at 0, not at its former place 1.
      EXPECT_EQ(nodes[change.at].id, c.id);  // the first branch of that id
      EXPECT_TRUE(std::none_of(nodes.begin(),
                               nodes.begin() + static_cast<std::ptrdiff_t>(change.at),
                               [&](const Node& node) { return node.id == c.id; }));
    }
    EXPECT_EQ(words(collapsed), c.collapsed_after);
  }
}

// In a list of the plain shape the prune takes the subtree out as one run:
// what it leaves, reports and fails with is what the pass over every id
// gives, for branches at the ends, in the middle, with and without
// children, whose ids are prefixes of others' (1 and 10), and missing.
TEST(PruneNode, AListOfThePlainShapeLosesWhatThePassOverEveryIdTakes) {
  // For id 1 the run to take out is 1.1, 1.1.1 and 1.2, which ends where 2 begins. 10 starts with
  // the same character but stands far behind, so a run found by comparing bare prefixes would be
  // wrong.
  const std::string tree = "1 1.1 1.1.1 1.2 2 3 3.1 3.1.1 3.2 9 9.9 10 10.1 10.1.1 11";
  const std::string collapsed_words = "1 1.1 3 3.1 10 10.1 11";
  for (const char* id : {"1", "1.1", "1.1.1", "2", "3", "3.1", "9", "10", "10.1", "11", "1.3", "4",
                         "12", "0", "1."}) {
    SCOPED_TRACE(id);
    NodeList general = tree_of(tree);
    CollapsedList general_collapsed = list_of(collapsed_words);
    ListChange general_change;
    std::string general_error;
    bool general_done = prune_node(general, general_collapsed, id, general_change, general_error,
                                   pass_slicing(nullptr), /*plain=*/false);
    NodeList plain = tree_of(tree);
    CollapsedList plain_collapsed = list_of(collapsed_words);
    ListChange plain_change;
    std::string plain_error;
    // A difference here does not stop the test, so the error text and the lists of the same id are
    // still compared and show where the two ways part.
    EXPECT_EQ(
        prune_node(plain, plain_collapsed, id, plain_change, plain_error, pass_slicing(nullptr),
                   /*plain=*/true),
        general_done);
    EXPECT_EQ(plain_error, general_error);
    EXPECT_EQ(shape(plain), shape(general));
    EXPECT_EQ(plain_change.kind, general_change.kind);
    EXPECT_EQ(plain_change.at, general_change.at);
    EXPECT_EQ(plain_change.removed, general_change.removed);
    EXPECT_EQ(words(plain_collapsed), words(general_collapsed));
  }
}

// "1." reads as a valid id but no branch is spelled so, and it is not taken for 1. A sign or an
// empty field fails earlier, with the message about the numbering.
TEST(PruneNode, Failures) {
  const SimpleFailure cases[] = {
      {"a final dot names another branch", "1.", "galho não encontrado: 1."},
      {"not a number", "-1", "numeração inválida para podar: -1"},
      {"empty field", "1..1", "numeração inválida para podar: 1..1"},
      {"missing", "7", "galho não encontrado: 7"},
  };
  for (const SimpleFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList nodes_before = tree_of("1 1.1 2");
    const CollapsedList collapsed_before = list_of("1");
    NodeList nodes = nodes_before;
    CollapsedList collapsed = collapsed_before;
    std::string error;
    ListChange change;
    EXPECT_FALSE(prune_node(nodes, collapsed, c.id, change, error, pass_slicing(nullptr), false));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(nodes, nodes_before);
    EXPECT_EQ(collapsed, collapsed_before);
  }
}

// `spec` is given whole, brackets included, as the edit takes it; `before` and `after` are the
// full text of the one branch.
struct ReplaceCase {
  std::string spec;
  std::string before;
  std::string after;
};

// The first "][" parts the two texts, and the outer brackets are dropped. "[a][b][c]" thus means
// "a" replaced by "b][c", which turns "aaa" into "b][caa", as only the first match is replaced. In
// "[[a][b]" the current text is "[a". An empty new text deletes the match: "banana" without its
// first "na" is "bana".
TEST(ReplaceNodeText, ReplacesTheFirstOccurrence) {
  const ReplaceCase cases[] = {
      {"[a][b]", "banana", "bbnana"},
      {"[][x]", "abc", "xabc"},  // the empty text is found at the
                                 // start
      {"[][]", "abc", "abc"},
      {"[a][b][c]", "aaa", "b][caa"},  // split at the first "]["
      {"[[a][b]", "x[a", "xb"},
      {"[na][]", "banana", "bana"},
      {"[ã][a]", "maçã", "maça"},
      {"[na][na]", "banana", "banana"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.spec);
    NodeList nodes = {testing::node("1", c.before)};
    std::string error;
    ListChange change;
    ASSERT_TRUE(replace_node_text(nodes, testing::test_arena(), "1", c.spec, change, error))
        << error;
    EXPECT_EQ(nodes[0].nome, c.after);
    EXPECT_EQ(change.kind,
              c.before != c.after ? ListChange::Kind::one_text : ListChange::Kind::none);
    // Zero in both outcomes: the only branch stands at 0, and a report of no change has 0 there as
    // well.
    EXPECT_EQ(change.at, 0u);
  }
}

struct ReplaceFailure {
  std::string name;
  std::string at;
  std::string spec;
  std::string error;
};

// Each case that breaks two rules shows which is checked first: the id, then the form of the spec,
// then whether the branch exists, and last whether the text is in it. For id 2 the text "segundo"
// is held by the second branch of that id, yet the edit is refused, since the search does not go
// on past the first.
TEST(ReplaceNodeText, FailuresInTheirOrder) {
  const std::string malformed = "formato inválido para --replace. use '[texto atual][texto novo]'";
  const ReplaceFailure cases[] = {
      {"invalid id before malformed spec", "x", "[a]", "numeração inválida para replace: x"},
      {"too short", "1", "[]]", malformed},
      {"no separator", "1", "[a]]", malformed},
      {"no opening bracket", "1", "x[a][b]", malformed},
      {"no closing bracket", "1", "[a][b", malformed},
      {"malformed spec before missing branch", "9", "[a", malformed},
      {"missing branch", "9", "[a][b]", "galho não encontrado: 9"},
      {"text absent names the text", "1", "[zz][b]", "texto não encontrado no galho: zz"},
      {"case matters", "1", "[Ban][b]", "texto não encontrado no galho: Ban"},
      {"first of two equal ids decides", "2", "[segundo][x]",
       "texto não encontrado no galho: segundo"},
  };
  for (const ReplaceFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList before = {{"1", "banana"}, {"2", "primeiro"}, {"2", "segundo"}};
    NodeList nodes = before;
    std::string error;
    ListChange change;
    EXPECT_FALSE(replace_node_text(nodes, testing::test_arena(), c.at, c.spec, change, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(nodes, before);
  }
}

}  // namespace
}  // namespace tilv
