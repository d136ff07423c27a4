#include "store/document.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/ordered_slices.h"
#include "store/reader.h"
#include "store/saved_layout_reader.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tree/edits.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

// Texts with every kind of byte the escaping treats apart, at every place
// in an eight-byte word, and long plain runs.
std::string random_text(std::mt19937& random) {
  static const std::string pieces[] = {
      "a", "ção", "\"", "\\", "\n", "\x01", "\x1f", " ", "0123456789abcdef", "/", "\x7f", "\xff"};
  std::string text;
  std::size_t count = random() % 12;
  for (std::size_t i = 0; i < count; ++i) {
    text += pieces[random() % std::size(pieces)];
  }
  return text;
}

struct Built {
  std::string bytes;
  std::vector<std::size_t> piece_sizes;
};

Built build(const Document& document, const Slicing& slicing) {
  Built built;
  EXPECT_TRUE(build_document(
      document,
      [&built](std::string_view piece) {
        built.bytes.append(piece);
        built.piece_sizes.push_back(piece.size());
        return true;
      },
      slicing));
  return built;
}

// The sliced path against the calling thread alone, on lists small enough
// to cut into many slices of a few branches, the last slice short or full.
TEST(BuildDocument, SlicedPathGivesTheBytesOfTheSerialOne) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  std::mt19937 random(11);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes(random() % 40);
    for (Node& node : nodes) {
      node.id = testing::text(std::to_string(1 + random() % 9) + (random() % 2 == 0 ? ".1" : ""));
      node.nome = testing::text(random_text(random));
    }
    std::size_t plain = 0;
    put_in_id_order(nodes, 0, plain, pass_slicing(nullptr));
    CollapsedList collapsed;
    for (std::size_t i = random() % 4; i > 0; --i) {
      collapsed.push_back(random_text(random));
    }
    std::string name = random_text(random);
    Document document{name, nodes, collapsed};
    Built serial = build(document, document_slicing(nullptr));
    ASSERT_EQ(serial.piece_sizes.size(), 1u);  // too small to share: one piece
    for (std::size_t workers : {2u, 4u}) {
      for (std::size_t per_slice : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, slices of " + std::to_string(per_slice));
        Built sliced = build(document, Slicing{per_slice, workers});
        ASSERT_EQ(sliced.bytes, serial.bytes);
        for (std::size_t size : sliced.piece_sizes) {
          EXPECT_GT(size, 0u);  // no empty piece reaches the sink
        }
      }
    }
  }
}

// The branch lines of a file the writer made, handed over as they stand
// (but for one rewritten), give the bytes of the formatted lines under any
// head and collapsed list: a tree of one piece of lines and one of several,
// with texts of every kind.
TEST(BuildDocument, LinesAsReadGiveTheFormattedBytes) {
  std::mt19937 random(5);
  for (int count : {0, 1, 30, 120000}) {
    SCOPED_TRACE(std::to_string(count) + " branches");
    NodeList nodes;
    for (int i = 1; i <= count; ++i) {
      nodes.push_back(testing::node(std::to_string(i), random_text(random)));
    }
    const std::string name = "t";
    const CollapsedList none;
    std::string file = build(Document{name, nodes, none}, document_slicing(nullptr)).bytes;
    SavedLayoutRead read;
    ASSERT_TRUE(read_saved_layout(file, Slicing{1u << 20, 1}, read, nullptr));
    std::string_view lines(file.data() + read.lines_begin, read.lines_end - read.lines_begin);
    EXPECT_EQ(lines.size() > kDocumentPiece, count == 120000);  // several pieces of lines
    const std::string other_name = "outra \"árvore\"";
    const CollapsedList collapsed = {"1", "2\n"};
    Built formatted = build(Document{other_name, nodes, collapsed}, document_slicing(nullptr));
    Built as_read =
        build(Document{other_name, nodes, collapsed, {lines}}, document_slicing(nullptr));
    EXPECT_TRUE(as_read.bytes == formatted.bytes);
    for (std::size_t size : as_read.piece_sizes) {
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, kDocumentPiece);
    }
    // One branch's text edited, at the first, a middle and the last line;
    // lines removed after a middle one, and every line after one (which then
    // ends the list, without its comma): the other lines as read.
    for (std::size_t line : {std::size_t{0}, nodes.size() / 2, nodes.size() - 1}) {
      if (nodes.empty()) {
        break;
      }
      SCOPED_TRACE("line " + std::to_string(line));
      NodeList edited = nodes;
      edited[line].nome = testing::text("novo \"texto\"\n" + random_text(random));
      Built expected = build(Document{other_name, edited, collapsed}, document_slicing(nullptr));
      Built rewritten =
          build(Document{other_name, edited, collapsed, {lines, line, line + 1, line + 1}},
                document_slicing(nullptr));
      EXPECT_TRUE(rewritten.bytes == expected.bytes);
      for (std::size_t removed : {std::size_t{1}, std::size_t{3}, nodes.size() - line - 1}) {
        if (line + 1 + removed > nodes.size()) {
          continue;
        }
        SCOPED_TRACE(std::to_string(removed) + " lines removed");
        NodeList left(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(line + 1));
        left.insert(left.end(), nodes.begin() + static_cast<std::ptrdiff_t>(line + 1 + removed),
                    nodes.end());
        bool to_end = line + 1 + removed == nodes.size();
        LinesAsRead window = to_end ? LinesAsRead{lines, line, nodes.size(), line + 1}
                                    : LinesAsRead{lines, line + 1, line + 1 + removed, line + 1};
        Built left_expected =
            build(Document{other_name, left, collapsed}, document_slicing(nullptr));
        Built left_built =
            build(Document{other_name, left, collapsed, window}, document_slicing(nullptr));
        EXPECT_TRUE(left_built.bytes == left_expected.bytes);
      }
    }
  }
}

// A prune reported by the edit itself, through lines_as_read: the file's
// lines but the pruned branch's, formatted anew, give the formatted bytes
// wherever the branch stands, its comma dropped where it now ends the list
// (at the top level and under another branch) and kept where it does not.
// Lines that are not the ones under the branch (a copy of its id first, an
// invalid id under it listed before it) are all formatted instead.
TEST(BuildDocument, LinesAsReadAfterAPruneGiveTheFormattedBytes) {
  const struct {
    std::string ids;
    std::string pruned;
    bool lines_kept;
  } cases[] = {
      {"1 1.1 1.2 2", "1", true},
      {"1 2 2.1 2.2", "2", true},
      {"1 1.1 1.1.1 1.1.2", "1.1", true},
      {"1 1.1 1.1.1 2", "1.1", true},
      {"1 1.1", "1", true},
      {"1 2 2.1 3 3.1", "2", true},
      {"1 1 1.1", "1", false},
      {"1.2.x 1.2 1.2.1", "1.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids + ", pruned " + c.pruned);
    NodeList written;
    std::istringstream ids(c.ids);
    for (std::string id; ids >> id;) {
      written.push_back(testing::node(id, "texto de " + id));
    }
    const std::string name = "t";
    const CollapsedList none;
    testing::TempDir dir;
    testing::write_file(dir.file("t.json"),
                        build(Document{name, written, none}, document_slicing(nullptr)).bytes);
    LoadedTree loaded = load_tree_file(dir.file("t.json"), nullptr, false);
    ASSERT_TRUE(loaded.saved_layout && loaded.in_id_order);
    NodeList nodes = loaded.nodes;
    CollapsedList collapsed;
    ListChange change;
    std::string error;
    ASSERT_TRUE(prune_node(nodes, collapsed, c.pruned, change, error, pass_slicing(nullptr), false))
        << error;
    ASSERT_EQ(change.kind, ListChange::Kind::under_removed);
    LinesAsRead as_read = lines_as_read(loaded, nodes, change);
    EXPECT_EQ(as_read.lines.data() != nullptr, c.lines_kept);
    Built expected = build(Document{name, nodes, none}, document_slicing(nullptr));
    Built built = build(Document{name, nodes, none, as_read}, document_slicing(nullptr));
    EXPECT_EQ(built.bytes, expected.bytes);
  }
}

// A line is spelled whole where neither text needs an escape and piece by
// piece where one does: each way, for the id and for the text, and for the
// last line and one before it, gives the layout's bytes.
TEST(BuildDocument, EachLineIsSpelledWithTheEscapesItNeeds) {
  const NodeList nodes = {{"1", "café"},           {"2", "diz \"oi\""}, {"3\\", "barra"},
                          {"4\t", "a\nb\x01\x7f"}, {"5", ""},           {"", "vazio"}};
  const std::string name = "t";
  const CollapsedList none;
  EXPECT_EQ(build(Document{name, nodes, none}, document_slicing(nullptr)).bytes,
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"t\",\n  \"galhos\": [\n"
            "    { \"id\": \"1\", \"nome\": \"café\" },\n"
            "    { \"id\": \"2\", \"nome\": \"diz \\\"oi\\\"\" },\n"
            "    { \"id\": \"3\\\\\", \"nome\": \"barra\" },\n"
            "    { \"id\": \"4\\t\", \"nome\": \"a\\nb\\u0001\x7f\" },\n"
            "    { \"id\": \"5\", \"nome\": \"\" },\n"
            "    { \"id\": \"\", \"nome\": \"vazio\" }\n"
            "  ],\n  \"recolhidos\": [\n  ]\n}\n");
  const NodeList two = {nodes[1], nodes[0]};  // written as listed, whatever their ids
  EXPECT_EQ(build(Document{name, two, none}, document_slicing(nullptr)).bytes,
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"t\",\n  \"galhos\": [\n"
            "    { \"id\": \"2\", \"nome\": \"diz \\\"oi\\\"\" },\n"
            "    { \"id\": \"1\", \"nome\": \"café\" }\n"
            "  ],\n  \"recolhidos\": [\n  ]\n}\n");
}

TEST(BuildDocument, NoPieceAfterTheSinkRefused) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  NodeList nodes;
  for (int i = 1; i <= 200; ++i) {
    nodes.push_back(testing::node(std::to_string(i), "galho"));
  }
  CollapsedList collapsed = {"1"};
  std::string name = "t";
  Document document{name, nodes, collapsed};
  // The head, 29 slices of 7 branches, the tail: 31 pieces.
  for (std::size_t refuse_at : {1u, 2u, 5u, 30u, 31u}) {
    SCOPED_TRACE("refused at " + std::to_string(refuse_at));
    std::size_t calls = 0;
    bool ok = build_document(
        document,
        [&calls, refuse_at](std::string_view) {
          ++calls;
          return calls < refuse_at;
        },
        Slicing{7, 3});
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, refuse_at);
  }
}

// A chain whose ids grow with its depth (1, 1.1, 1.1.1, ...): its slices of
// a few hundred branches hold megabytes of lines, several parts of the
// ordered ring, which hands them over cut between lines, never whole.
TEST(BuildDocument, DeepChainIsHandedOverInPartsOfTheRing) {
  const testing::Deadline deadline(testing::kRingUsersDeadlineSeconds,
                                   "the ordered ring's threads");
  constexpr std::size_t kLevels = 3000;
  NodeList nodes;
  std::string id = "1";
  for (std::size_t level = 0; level < kLevels; ++level) {
    nodes.push_back(testing::node(id, "n"));
    id += ".1";
  }
  std::size_t longest_line = id.size() + 32;
  CollapsedList collapsed;
  std::string name = "t";
  Document document{name, nodes, collapsed};
  Built serial = build(document, Slicing{kLevels, 1});
  Built sliced = build(document, Slicing{500, 4});
  ASSERT_EQ(sliced.bytes, serial.bytes);
  EXPECT_GT(sliced.piece_sizes.size(), 6u + 2u);  // more pieces than the head, slices and tail
  for (std::size_t size : sliced.piece_sizes) {
    EXPECT_LE(size, kRingPart + longest_line);
  }
  // A sink that refuses in the middle of a slice gets no piece after.
  std::size_t refuse_at = sliced.piece_sizes.size() - 2;
  std::size_t calls = 0;
  EXPECT_FALSE(build_document(
      document,
      [&calls, refuse_at](std::string_view) {
        ++calls;
        return calls < refuse_at;
      },
      Slicing{500, 4}));
  EXPECT_EQ(calls, refuse_at);
}

}  // namespace
}  // namespace tilv
