#include "display/plain_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "base/ordered_slices.h"
#include "display/render.h"
#include "ids/branch_id.h"
#include "store/document.h"
#include "store/saved_layout_reader.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

// Random trees printed both ways: in id order (when the shape allows) by
// print_tree, and always through the index of children by
// print_children_tree. Both must give the same bytes after the header.
NodeList random_tree(std::mt19937& random, unsigned most = 40) {
  NodeList nodes;
  std::vector<std::string> open = {""};
  int count = 1 + static_cast<int>(random() % most);
  for (int i = 0; i < count; ++i) {
    const std::string parent = open[random() % open.size()];
    int position = 0;
    for (const Node& node : nodes) {
      if (parent_id(node.id) == parent) {
        position = std::max(
            position,
            std::stoi(std::string(node.id.view().substr(parent.empty() ? 0 : parent.size() + 1))));
      }
    }
    position += 1 + static_cast<int>(random() % 3 == 0 ? random() % 12 : 0);
    std::string id = (parent.empty() ? "" : parent + ".") + std::to_string(position);
    nodes.push_back(testing::node(id, std::string(1, static_cast<char>('a' + random() % 3))));
    open.push_back(id);
  }
  return nodes;
}

void spoil(NodeList& nodes, std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      nodes.push_back(nodes[random() % nodes.size()]);  // a duplicate id
      break;
    case 1: {
      Text& id = nodes[random() % nodes.size()].id;
      id = testing::text("0" + std::string(id.view()));  // a leading zero
    } break;
    case 2:
      nodes.push_back(testing::node("99.1", "orphan"));
      break;
    case 3: {
      Text& id = nodes[random() % nodes.size()].id;
      id = testing::text(std::string(id.view()) + ".");
    } break;
    default:
      break;
  }
}

TEST(PlainTree, PrintsExactlyLikeTheGeneralWay) {
  std::mt19937 random(5);
  int plain_count = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes = random_tree(random);
    if (random() % 3 == 0) {
      spoil(nodes, random);
    }
    if (random() % 2 == 0) {
      std::shuffle(nodes.begin(), nodes.end(), random);
    }
    CollapsedList collapsed;
    for (const Node& node : nodes) {
      if (random() % 4 == 0) {
        collapsed.push_back(std::string(node.id));
      }
    }
    std::string touched = random() % 2 == 0 ? std::string(nodes[random() % nodes.size()].id) : "";
    std::string search = random() % 2 == 0 ? "a" : "";
    std::string root = random() % 3 == 0 ? std::string(nodes[random() % nodes.size()].id) : "";
    PlainTree plain;
    plain_count += plain_tree_of(nodes, plain) ? 1 : 0;

    for (Marking marking : {Marking::colours, Marking::plain}) {
      std::ostringstream whole;
      print_tree("t", nodes, collapsed, search, root, touched, whole, printout_slicing(nullptr),
                 marking);
      std::ostringstream general;
      print_children_tree(nodes, "", "", collapsed, search, root, touched, general, marking);
      ASSERT_EQ(whole.str().substr(whole.str().find('\n') + 1), general.str());
    }
  }
  EXPECT_GT(plain_count, 1500);  // most rounds take the id-order way
}

// The file the writer makes of `nodes`, in id order.
std::string saved_file(const NodeList& nodes) {
  NodeList sorted = in_id_order(nodes);
  std::string text;
  build_document(
      {"t", sorted, {}},
      [&text](std::string_view piece) {
        text += piece;
        return true;
      },
      document_slicing(nullptr));
  return text;
}

// The sliced printer, forced onto small trees cut into slices of a few
// branches, and the printout rendered ahead by any budget, against the
// calling thread alone printing the tree whole. Slice boundaries fall
// inside hidden subtrees, under open and closed levels and at the last
// branch, so every way of resuming the prefix is crossed. A tree of the
// plain shape is also saved and printed from its file's lines, which are
// read a window at a time, and its hidden ancestors from their own lines.
TEST(PlainTree, SlicedAndResumedPrintsExactlyLikeTheWhole) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  std::mt19937 random(17);
  int printed_from_lines = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes = random_tree(random);
    if (random() % 5 == 0) {
      spoil(nodes, random);
    }
    auto some_id = [&random, &nodes] { return std::string(nodes[random() % nodes.size()].id); };
    CollapsedList collapsed;
    for (std::size_t i = random() % (nodes.size() + 1); i > 0; --i) {
      collapsed.push_back(some_id());
    }
    std::string touched = random() % 2 == 0 ? some_id() : std::string();
    std::string search = random() % 2 == 0 ? "b" : "";
    std::string root = random() % 3 == 0 ? some_id() : std::string();
    Marking marking = round % 2 == 0 ? Marking::colours : Marking::plain;
    std::ostringstream whole;
    print_tree("t", nodes, collapsed, search, root, touched, whole, printout_slicing(nullptr),
               marking);
    NodeList sorted = in_id_order(nodes);
    PrintRequest request{"t", sorted, collapsed, search, root, touched, marking};
    const std::string saved = saved_file(sorted);
    SavedLayoutRead read;
    BranchLines lines;
    ASSERT_TRUE(read_saved_layout(saved, Slicing{1, 3}, read, &lines));
    const NodeList none;
    PrintRequest from_lines{"t", none, collapsed, search, root, touched, marking, true, &lines};
    std::vector<const PrintRequest*> requests = {&request};
    if (lines.read != nullptr) {
      requests.push_back(&from_lines);
      ++printed_from_lines;
    }
    for (std::size_t threads : {1u, 3u}) {  // 1: the calling thread alone
      for (std::size_t per_slice : {1u, 4u}) {
        for (std::size_t budget : {0u, 40u, 100000u}) {
          for (const PrintRequest* asked : requests) {
            SCOPED_TRACE(std::to_string(threads) + " threads, slices of " +
                         std::to_string(per_slice) + ", ahead " + std::to_string(budget) +
                         (asked == &from_lines ? ", from lines" : ""));
            Printout printout =
                start_printout(*asked, Slicing{per_slice, threads}, shape_check_slicing(nullptr));
            render_ahead(printout, budget);
            std::ostringstream parts;
            finish_printout(printout, parts);
            ASSERT_EQ(parts.str(), whole.str());
          }
        }
        std::ostringstream sliced;
        print_tree("t", nodes, collapsed, search, root, touched, sliced,
                   Slicing{per_slice, threads}, marking);
        ASSERT_EQ(sliced.str(), whole.str());
      }
    }
  }
  EXPECT_GT(printed_from_lines, 100);  // most trees are of the plain shape
}

// The shape checked in slices of a few branches against the check of the
// whole list, on plain trees and on trees one fault away from plain, so
// that a fault falls on a slice's first branch as well as inside one.
TEST(PlainTree, SlicedShapeCheckAgreesWithTheWhole) {
  std::mt19937 random(23);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes = random_tree(random, round % 4 == 0 ? 400 : 40);
    if (random() % 2 == 0) {
      spoil(nodes, random);
    }
    if (random() % 3 == 0) {
      std::shuffle(nodes.begin(), nodes.end(), random);
    }
    PlainTree whole;
    bool whole_plain = plain_tree_of(nodes, whole);
    for (std::size_t per_slice : {1u, 2u, 7u, 64u, 100u}) {
      for (std::size_t threads : {3u, 8u, 64u}) {
        PlainTree sliced;
        ASSERT_EQ(plain_tree_of(nodes, sliced, Slicing{per_slice, threads}), whole_plain)
            << per_slice << " a slice, " << threads << " threads";
      }
    }
  }
}

TEST(PlainTree, DepthOfAnIdIsItsDotsOnBothSidesOfTheShortRead) {
  // An id's dots are counted sixteen bytes at a step, the rest a byte at a
  // time: ids on both sides of a block. Each id lies between dots, which a
  // read past either end would count.
  const std::string_view ids[] = {
      "1",
      "1.2",
      "1.23",
      "1.2.3",
      "12.3",
      "1234",
      "1.2.3.4.5.6.7.8",
      "1.2.3.4.5.6.7.89",
      "1.2.3.4.5.6.7.8.9",
      "1234567890123456",
      "123456789.1234567",
      "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1",
  };
  for (std::string_view id : ids) {
    std::string between = "........" + std::string(id) + "........";
    std::string_view inside = std::string_view(between).substr(8, id.size());
    EXPECT_EQ(plain_depth(inside), static_cast<std::size_t>(std::count(id.begin(), id.end(), '.')))
        << id;
  }
}

// What the printer reads to know whether a sibling follows a branch: the
// end of its subtree, found by doubling steps and a binary search, against a
// walk to the first later branch no deeper than it, for every branch with a
// child of random trees, read from their nodes and from their saved lines.
std::size_t end_by_walking(const NodeList& nodes, std::size_t entry) {
  std::size_t depth = plain_depth(nodes[entry].id);
  std::size_t after = entry + 1;
  while (after < nodes.size() && plain_depth(nodes[after].id) > depth) {
    ++after;
  }
  return after;
}

std::size_t parent_end_by_walking(const NodeList& nodes, std::size_t entry) {
  std::size_t depth = plain_depth(nodes[entry].id);
  std::size_t parent = entry;
  while (depth > 0 && plain_depth(nodes[parent].id) >= depth) {
    --parent;
  }
  return depth == 0 ? nodes.size() : end_by_walking(nodes, parent);
}

bool has_child(const NodeList& nodes, std::size_t entry) {
  return entry + 1 < nodes.size() && parent_view(nodes[entry + 1].id) == nodes[entry].id;
}

TEST(PlainTree, FindsTheEndOfEverySubtree) {
  std::mt19937 random(29);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes = in_id_order(random_tree(random, round % 4 == 0 ? 400 : 40));
    PlainTree tree;
    ASSERT_TRUE(plain_tree_in_order(nodes, nodes.size(), tree, shape_check_slicing(nullptr)));
    const std::string saved = saved_file(nodes);
    SavedLayoutRead read;
    BranchLines lines;
    ASSERT_TRUE(read_saved_layout(saved, Slicing{1, 3}, read, &lines));
    ASSERT_NE(lines.read, nullptr);
    PlainTree from_lines;
    from_lines.vetted = true;
    from_lines.lines = &lines;
    const NodeList none;
    ASSERT_TRUE(plain_tree_in_order(none, lines.size(), from_lines, shape_check_slicing(nullptr)));
    for (std::size_t entry = 0; entry < nodes.size(); ++entry) {
      if (has_child(nodes, entry)) {
        std::size_t expected = end_by_walking(nodes, entry);
        // Bounded by the end of the parent's subtree, or by the end itself.
        for (std::size_t bound : {parent_end_by_walking(nodes, entry), expected}) {
          std::string_view id = nodes[entry].id;
          ASSERT_EQ(subtree_end(tree, nodes, id, entry + 2, bound), expected) << entry;
          ASSERT_EQ(subtree_end(from_lines, none, id, entry + 2, bound), expected) << entry;
        }
      }
    }
  }
}

TEST(PlainTree, RefusesWhatItCannotPrintInOrder) {
  const std::vector<std::vector<std::string>> refused = {
      {"1", "1"}, {"1", "01.1"}, {"1", "1.1."},       {"4.1"},
      {"x"},      {""},          {"1", "2147483648"}, {"1", "1.1", "1.1.1", "3.1"},
  };
  for (const auto& ids : refused) {
    NodeList nodes;
    for (const std::string& id : ids) {
      nodes.push_back(testing::node(id, ""));
    }
    PlainTree plain;
    EXPECT_FALSE(plain_tree_of(nodes, plain)) << ids.back();
  }
  NodeList accepted =
      in_id_order({{"2", ""}, {"1", ""}, {"1.10", ""}, {"1.9", ""}, {"2147483647", ""}});
  std::vector<std::string> ids;
  for (const Node& node : accepted) {
    ids.emplace_back(node.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "1.9", "1.10", "2", "2147483647"}));
  PlainTree plain;
  ASSERT_TRUE(plain_tree_in_order(accepted, accepted.size(), plain, shape_check_slicing(nullptr)));
  EXPECT_EQ(subtree_end(plain, accepted, "1", 2, accepted.size()), 3u);
}

// Ids of four to sixteen bytes are read as one block, others byte by byte,
// and a field of ten digits is compared with the largest part: each rule
// on both sides of the fourth and the sixteenth byte. Each id comes after the branches it
// descends from, cut at its dots.
TEST(PlainTree, ReadsIdsAlikeOnBothSidesOfTheBlockSizes) {
  struct Case {
    std::string id;
    bool plain;
  };
  const Case cases[] = {
      {"1.1.1.1.1.1.1.1", true},
      {"1.1.1.1.1.1.1.12", true},
      {"1.1.1.1.1.1.1.123", true},
      {"1.1.1.1.1.1.1.01", false},
      {"1.1.1.1.1.1.1.012", false},
      {"1.1.1.1.1.1.1.1.", false},
      {"1.1.1.1.1.1.1.12.", false},
      {"1.1.1.1.1.1.1..1", false},
      {"1.1.1.1.1.1.1...1", false},
      {"1.1.1.1.1.1.1.1x", false},
      {"1.1.1.1.1.1.1.12x", false},
      {"1.1.1.1.1.1.1.1\xff", false},
      {"1.1.1.1.1.1.1.1/", false},
      {"1.1.1.1.1.1.1.1:", false},
      {"2147483647", true},
      {"2147483648", false},
      {"1.1.1.2147483647", true},
      {"1.1.1.2147483648", false},
      {"1.1.1.1.2147483647", true},
      {"1.1.1.1.2147483648", false},
      {"1.21474836470", false},
      {"1.1.1.1.1.21474836470", false},
      {"1.1.1.1.1.0999999999", false},
      {"1.0.10.100", true},
      {"10.20.30.40.50.60", true},
      {"10.20.30.40.50.600", true},
      {".1", false},
      {"1..", false},
      {"1.1", true},
      {"1.10", true},
      {"1.01", false},
      {"1.1.", false},
      {"10.7.8.7", true},
      {"10.7.8.07", false},
      {"1.1.1.1x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    NodeList nodes;
    for (std::size_t dot = c.id.find('.'); dot != std::string::npos;
         dot = c.id.find('.', dot + 1)) {
      nodes.push_back(testing::node(c.id.substr(0, dot), ""));
    }
    nodes.push_back(testing::node(c.id, ""));
    PlainTree plain;
    ASSERT_EQ(plain_tree_of(nodes, plain), c.plain);
    // Printed in id order, each branch stands at the depth its fields give.
    std::ostringstream printed;
    print_tree("t", nodes, {}, "", "", "", printed, printout_slicing(nullptr), Marking::plain);
    std::ostringstream general;
    print_children_tree(nodes, "", "", {}, "", "", "", general, Marking::plain);
    EXPECT_EQ(printed.str().substr(printed.str().find('\n') + 1), general.str());
  }
}

// Records the size of every write it is handed.
class WriteSizes : public std::stringbuf {
 public:
  std::vector<std::size_t> sizes;

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    sizes.push_back(static_cast<std::size_t>(count));
    return std::stringbuf::xsputn(bytes, count);
  }
};

// A chain whose lines grow with its depth (1, 1.1, 1.1.1, ...): its slices
// of a few hundred branches hold megabytes of lines, which the printout
// renders and writes a part of the ordered ring at a time, ahead and after,
// stopping ahead in the middle of a slice and going on from there.
TEST(PlainTree, DeepChainPrintsInPartsOfTheRing) {
  constexpr std::size_t kLevels = 2000;
  NodeList nodes;
  std::string id = "1";
  for (std::size_t level = 0; level < kLevels; ++level) {
    nodes.push_back(testing::node(id, "n"));
    id += ".1";
  }
  std::size_t longest_line = 4 * kLevels + id.size() + 16;  // its prefix, connector, id, text
  CollapsedList collapsed;
  std::ostringstream whole;
  print_tree("t", nodes, collapsed, "", "", "", whole, Slicing{kLevels, 1});
  PrintRequest request{"t", nodes, collapsed, "", "", ""};
  for (std::size_t budget : {std::size_t{0}, kRingPart, 2 * kRingPart, 5 * kRingPart}) {
    SCOPED_TRACE("ahead " + std::to_string(budget));
    Printout printout = start_printout(request, Slicing{400, 4}, shape_check_slicing(nullptr));
    render_ahead(printout, budget);
    WriteSizes written;
    std::ostream out(&written);
    finish_printout(printout, out);
    ASSERT_EQ(written.str(), whole.str());
    EXPECT_GT(written.sizes.size(), 6u);  // more than the header and the slices
    for (std::size_t size : written.sizes) {
      EXPECT_LE(size, kRingPart + longest_line);
    }
  }
}

}  // namespace
}  // namespace tilv
