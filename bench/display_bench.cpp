// Printing a generated tree of a million branches to a stream that discards
// what it gets, so that the figure is the printer's own cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <streambuf>

#include "display/render.h"
#include "ids/branch_id.h"

namespace {

struct DiscardBuffer : std::streambuf {
  std::size_t bytes = 0;
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
};

// Ten children per branch, numbered level by level, listed in that order.
tilv::NodeList breadth_first_tree(std::size_t count) {
  tilv::NodeList nodes;
  nodes.reserve(count);
  for (std::size_t i = 1; i <= 10 && nodes.size() < count; ++i) {
    nodes.push_back({std::to_string(i), "galho " + std::to_string(nodes.size())});
  }
  for (std::size_t parent = 0; nodes.size() < count; ++parent) {
    std::string parent_id = nodes[parent].id;
    for (std::size_t i = 1; i <= 10 && nodes.size() < count; ++i) {
      nodes.push_back(
          {parent_id + "." + std::to_string(i), "galho " + std::to_string(nodes.size())});
    }
  }
  return nodes;
}

tilv::NodeList sorted(tilv::NodeList nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const tilv::Node& a, const tilv::Node& b) {
    return tilv::id_less(a.id, b.id);
  });
  return nodes;
}

// Every twentieth branch; those with children hide their subtrees.
tilv::CollapsedList every_twentieth(const tilv::NodeList& nodes) {
  tilv::CollapsedList collapsed;
  for (std::size_t i = 0; i < nodes.size(); i += 20) {
    collapsed.push_back(nodes[i].id);
  }
  return collapsed;
}

constexpr std::size_t kBranches = 1'000'000;

void render(benchmark::State& state, const tilv::NodeList& nodes,
            const tilv::CollapsedList& collapsed, std::string_view search) {
  DiscardBuffer discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    tilv::print_tree("bench", nodes, collapsed, search, "", "", out);
  }
  state.counters["MB_out"] =
      static_cast<double>(discard.bytes) / 1e6 / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes.size()));
}

const tilv::NodeList& breadth_first() {
  static const tilv::NodeList nodes = breadth_first_tree(kBranches);
  return nodes;
}

const tilv::NodeList& saved_order() {
  static const tilv::NodeList nodes = sorted(breadth_first());
  return nodes;
}

void BM_SavedOrderFivePercentCollapsed(benchmark::State& state) {
  render(state, saved_order(), every_twentieth(breadth_first()), "");
}

void BM_BreadthFirstOrderFivePercentCollapsed(benchmark::State& state) {
  render(state, breadth_first(), every_twentieth(breadth_first()), "");
}

void BM_SavedOrderAllOpen(benchmark::State& state) { render(state, saved_order(), {}, ""); }

void BM_SavedOrderAllOpenSearched(benchmark::State& state) {
  render(state, saved_order(), {}, "ho 1");
}

// A tree whose list order is scrambled within every level, so that each
// group of siblings needs its sort.
void BM_ReversedOrderAllOpen(benchmark::State& state) {
  static const tilv::NodeList nodes(saved_order().rbegin(), saved_order().rend());
  render(state, nodes, {}, "");
}

BENCHMARK(BM_SavedOrderFivePercentCollapsed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreadthFirstOrderFivePercentCollapsed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedOrderAllOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedOrderAllOpenSearched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReversedOrderAllOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
