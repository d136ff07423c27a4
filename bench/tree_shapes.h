#pragma once

// Generated trees for the benchmarks: N branches numbered breadth-first with a
// fan-out of ten, short Portuguese texts, about 5% of the branches with
// children collapsed. Deterministic for a given seed.

#include <cstdint>
#include <random>
#include <string>

#include "ids/node.h"

namespace tilv::bench {

struct GeneratedTree {
  TextArena texts;  // the bytes of the nodes' texts
  NodeList nodes;   // breadth-first order, not sorted
  CollapsedList collapsed;
};

inline std::string words_for(std::mt19937_64& random) {
  static const char* const kWords[] = {
      "pão",       "leite",   "relatório", "viagem",   "reunião", "café",  "açúcar",
      "capítulo",  "manhã",   "coração",   "lições",   "são",     "paulo", "casa",
      "\"aspas\"", "barra\\", "compras",   "trabalho", "ônibus",  "avó",   "família",
      "música",    "amanhã",  "saúde",     "cartões",  "pêssego", "mão",   "irmã",
  };
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::size_t count = 1 + random() % 5;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      text.push_back(' ');
    }
    text += kWords[random() % kCount];
  }
  return text;
}

inline GeneratedTree generate_tree(std::size_t count, std::uint64_t seed = 42) {
  GeneratedTree tree;
  std::mt19937_64 random(seed);
  tree.nodes.reserve(count);
  for (std::size_t i = 0; i < count && i < 10; ++i) {
    tree.nodes.push_back(
        {tree.texts.copy(std::to_string(i + 1)), tree.texts.copy(words_for(random))});
  }
  // Children of the branch at `parent`, in the order the branches were made.
  for (std::size_t parent = 0; tree.nodes.size() < count; ++parent) {
    bool collapsed = false;
    for (int child = 1; child <= 10 && tree.nodes.size() < count; ++child) {
      std::string id = std::string(tree.nodes[parent].id) + "." + std::to_string(child);
      tree.nodes.push_back({tree.texts.copy(id), tree.texts.copy(words_for(random))});
      if (child == 1 && random() % 20 == 0) {
        collapsed = true;
      }
    }
    if (collapsed) {
      tree.collapsed.emplace_back(tree.nodes[parent].id);
    }
  }
  return tree;
}

}  // namespace tilv::bench
