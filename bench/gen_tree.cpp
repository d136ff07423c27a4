// Writes a generated tree file for the benchmarks:
//   tilv_gen_tree COUNT OUTPUT [--shuffle] [--seed N]
// The branches are numbered breadth-first with a fan-out of ten and written
// in the tool's own layout, in id order, or in random order with --shuffle.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/tree_shapes.h"
#include "store/writer.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace {

// Builds the whole file in memory, passing each text through json_escape. The comma depends on the
// index, so the last entry of a list goes without one, and an empty list leaves just its brackets.
std::string document(const tilv::bench::GeneratedTree& tree, const std::string& name) {
  std::string out = "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"" + tilv::json_escape(name) +
                    "\",\n  \"galhos\": [\n";
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    out += "    { \"id\": \"";
    out += tilv::json_escape(tree.nodes[i].id);
    out += "\", \"nome\": \"";
    out += tilv::json_escape(tree.nodes[i].nome);
    out += i + 1 < tree.nodes.size() ? "\" },\n" : "\" }\n";
  }
  out += "  ],\n  \"recolhidos\": [\n";
  for (std::size_t i = 0; i < tree.collapsed.size(); ++i) {
    out += "    \"" + tilv::json_escape(tree.collapsed[i]) + "\"";
    out += i + 1 < tree.collapsed.size() ? ",\n" : "\n";
  }
  out += "  ]\n}\n";
  return out;
}

// Without a slash, find_last_of returns npos and adding 1 wraps to 0, so the whole path is the
// name: "out/big.json" and "big.json" both give "big".
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.ends_with(".json") ? name.substr(0, name.size() - 5) : name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tilv_gen_tree COUNT OUTPUT [--shuffle] [--seed N]\n");
    return 2;
  }
  // Text without leading digits reads as 0, which generates a tree without branches.
  std::size_t count = std::strtoull(argv[1], nullptr, 10);
  std::string output = argv[2];
  bool shuffle = false;
  std::uint64_t seed = 42;
  for (int i = 3; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--shuffle") {
      shuffle = true;
    } else if (argument == "--seed" && i + 1 < argc) {
      // The increment steps over the value, so it is not taken for an option next. A final --seed
      // with no value is ignored, like an unknown argument.
      seed = std::strtoull(argv[++i], nullptr, 10);
    }
  }
  tilv::bench::GeneratedTree tree = tilv::bench::generate_tree(count, seed);
  if (shuffle) {
    std::mt19937_64 random(seed + 1);
    std::shuffle(tree.nodes.begin(), tree.nodes.end(), random);
  } else {
    // Breadth-first order puts "1.1" after "10", so id order needs a sort of its own.
    tilv::sort_nodes(tree.nodes);
  }
  tilv::normalize_collapsed(tree.nodes, tree.collapsed, 0, tilv::pass_slicing(nullptr));
  std::string bytes = document(tree, stem_of(output));
  FILE* file = std::fopen(output.c_str(), "wb");
  // The tests run left to right, and fclose counts as part of the write because buffered bytes may
  // reach the file only then.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "tilv_gen_tree: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
