/*
 * Times sorting a million shuffled ids, putting a shuffled and an already sorted node list in id
 * order, and normalizing a collapsed list. Each benchmark generates its tree before the timed
 * loop, with fixed seeds, so that runs compare the same input. Where a round changes its input, it
 * works on a fresh copy made while the clock is paused.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "bench/tree_shapes.h"
#include "ids/branch_id.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv::bench {
namespace {

void SortMillionIds(benchmark::State& state) {
  GeneratedTree tree = generate_tree(1'000'000);
  std::vector<std::string> ids;
  for (const Node& node : tree.nodes) {
    ids.emplace_back(node.id);
  }
  std::mt19937_64 random(7);
  // The shuffle is done once; each round starts from this same order.
  std::shuffle(ids.begin(), ids.end(), random);
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works in place, so without a fresh copy the second round would time a list already
    // in order.
    std::vector<std::string> copy = ids;
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const std::string& a, const std::string& b) { return id_less(a, b); });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}
BENCHMARK(SortMillionIds)->Unit(benchmark::kMillisecond)->UseRealTime();

void SortedOrderOfShuffledMillion(benchmark::State& state) {
  GeneratedTree tree = generate_tree(1'000'000);
  std::mt19937_64 random(7);
  std::shuffle(tree.nodes.begin(), tree.nodes.end(), random);
  for (auto _ : state) {
    state.PauseTiming();
    // Copied for the same reason: put_in_id_order works on the list it is given, and a second
    // round would find it sorted.
    NodeList nodes = tree.nodes;
    state.ResumeTiming();
    std::size_t plain = 0;
    put_in_id_order(nodes, 0, plain, pass_slicing(nullptr));
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(SortedOrderOfShuffledMillion)->Unit(benchmark::kMillisecond)->UseRealTime();

// A list read in order, as every saved file is: the order is found by the
// one pass that checks it.
void CheckMillionIdsSorted(benchmark::State& state) {
  GeneratedTree tree = generate_tree(1'000'000);
  // Sorted once, outside the loop. The rounds can then share one list without copies, since it is
  // already in order.
  sort_nodes(tree.nodes);
  for (auto _ : state) {
    std::size_t plain = 0;
    put_in_id_order(tree.nodes, 0, plain, pass_slicing(nullptr));
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(CheckMillionIdsSorted)->Unit(benchmark::kMillisecond)->UseRealTime();

void NormalizeCollapsed(benchmark::State& state) {
  GeneratedTree tree = generate_tree(1'000'000);
  // 50,000 entries: real branches with children, missing ones and leaves.
  CollapsedList entries;
  std::mt19937_64 random(3);
  while (entries.size() < 50'000) {
    const Node& node = tree.nodes[random() % tree.nodes.size()];
    // About one entry in four gets the suffix ".99". Children are numbered 1 to 10, so an id such
    // as "3.99" names no branch. Branches are drawn with repetition, so an entry may occur twice.
    entries.push_back(random() % 4 == 0 ? std::string(node.id) + ".99" : std::string(node.id));
  }
  for (auto _ : state) {
    state.PauseTiming();
    CollapsedList copy = entries;
    state.ResumeTiming();
    normalize_collapsed(tree.nodes, copy, 0, pass_slicing(nullptr));
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(NormalizeCollapsed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tilv::bench
