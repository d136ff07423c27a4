#include "store/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ids/test_texts.h"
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
  std::mt19937 random(11);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NodeList nodes(random() % 40);
    for (Node& node : nodes) {
      node.id = testing::text(std::to_string(1 + random() % 9) + (random() % 2 == 0 ? ".1" : ""));
      node.nome = testing::text(random_text(random));
    }
    std::vector<std::size_t> order = sorted_order(nodes);
    CollapsedList collapsed;
    for (std::size_t i = random() % 4; i > 0; --i) {
      collapsed.push_back(random_text(random));
    }
    std::string name = random_text(random);
    Document document{name, nodes, order, collapsed};
    Built serial = build(document, document_slicing());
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

TEST(BuildDocument, NoPieceAfterTheSinkRefused) {
  NodeList nodes;
  for (int i = 1; i <= 200; ++i) {
    nodes.push_back(testing::node(std::to_string(i), "galho"));
  }
  std::vector<std::size_t> order = sorted_order(nodes);
  CollapsedList collapsed = {"1"};
  std::string name = "t";
  Document document{name, nodes, order, collapsed};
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

}  // namespace
}  // namespace tilv
