// Printing a generated tree of a million branches to a stream that discards
// what it gets, so that the figure is the printer's own cost.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "base/ordered_slices.h"
#include "base/system.h"
#include "bench/tree_shapes.h"
#include "display/render.h"
#include "ids/branch_id.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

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

tilv::NodeList sorted(tilv::NodeList nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const tilv::Node& a, const tilv::Node& b) {
    return tilv::id_less(a.id, b.id);
  });
  return nodes;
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

const tilv::bench::GeneratedTree& generated() {
  static const tilv::bench::GeneratedTree tree = tilv::bench::generate_tree(kBranches);
  return tree;
}

const tilv::NodeList& saved_order() {
  static const tilv::NodeList nodes = sorted(generated().nodes);
  return nodes;
}

// The collapsed list as a run has them before it prints.
const tilv::CollapsedList& normalized_collapsed() {
  static const tilv::CollapsedList collapsed = [] {
    tilv::CollapsedList normalized = generated().collapsed;
    tilv::normalize_collapsed(saved_order(), normalized, 0, tilv::pass_slicing(nullptr));
    return normalized;
  }();
  return collapsed;
}

void BM_SavedOrderFivePercentCollapsed(benchmark::State& state) {
  render(state, saved_order(), generated().collapsed, "");
}

void BM_BreadthFirstOrderFivePercentCollapsed(benchmark::State& state) {
  render(state, generated().nodes, generated().collapsed, "");
}

void BM_SavedOrderAllOpen(benchmark::State& state) { render(state, saved_order(), {}, ""); }

void BM_SavedOrderAllOpenSearched(benchmark::State& state) {
  render(state, saved_order(), {}, "ão");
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

// The saved order printed as a run prints it, on the calling thread alone
// (0) and in slices by one worker and by the machine's default.
void BM_SavedOrderSliced(benchmark::State& state) {
  const tilv::CollapsedList& collapsed = normalized_collapsed();
  // The argument is the thread count; 1 prints on the calling thread alone.
  tilv::Slicing plan{tilv::printout_slicing(nullptr).per_slice,
                     static_cast<std::size_t>(state.range(0))};
  tilv::PrintRequest request{"bench", saved_order(), collapsed, "", "", ""};
  DiscardBuffer discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    tilv::Printout printout =
        tilv::start_printout(request, plan, tilv::shape_check_slicing(nullptr));
    tilv::finish_printout(printout, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(discard.bytes));
}
BENCHMARK(BM_SavedOrderSliced)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<std::int64_t>(tilv::processors_in_affinity()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The processor time of the whole process per printout (every thread's,
// from getrusage), beside the wall time, for thread counts and slice sizes:
// the figure to set the printout's slicing by. Arguments: threads, then
// branches a slice.
void BM_SavedOrderProcessorTime(benchmark::State& state) {
  const tilv::CollapsedList& collapsed = normalized_collapsed();
  tilv::Slicing plan{static_cast<std::size_t>(state.range(1)),
                     static_cast<std::size_t>(state.range(0))};
  tilv::PrintRequest request{"bench", saved_order(), collapsed, "", "", ""};
  DiscardBuffer discard;
  std::ostream out(&discard);
  auto processor_ms = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  };
  double before = processor_ms();
  for (auto _ : state) {
    tilv::Printout printout =
        tilv::start_printout(request, plan, tilv::shape_check_slicing(nullptr));
    tilv::finish_printout(printout, out);
  }
  state.counters["cpu_ms"] = (processor_ms() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SavedOrderProcessorTime)
    ->ArgsProduct({{1, 2, 4, 8, static_cast<std::int64_t>(tilv::processors_in_affinity()) - 1,
                    static_cast<std::int64_t>(tilv::processors_in_affinity())},
                   {4096, 16384, 65536}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a run pays before the first byte of its printout: the shape of the
// tree worked out, nothing rendered. The argument is the shape check's
// thread count.
void BM_SavedOrderStart(benchmark::State& state) {
  const tilv::CollapsedList& collapsed = normalized_collapsed();
  tilv::PrintRequest request{"bench", saved_order(), collapsed, "", "", ""};
  tilv::Slicing plan{tilv::printout_slicing(nullptr).per_slice,
                     static_cast<std::size_t>(state.range(0))};
  for (auto _ : state) {
    tilv::Printout printout =
        tilv::start_printout(request, plan, tilv::shape_check_slicing(nullptr));
    benchmark::DoNotOptimize(printout);
  }
}
BENCHMARK(BM_SavedOrderStart)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<std::int64_t>(tilv::processors_in_affinity()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One branch with every other as its child: a slice of the printout far
// from the first has its parent a whole tree back. Sizes 1 and 4 million
// show whether the cost grows with the tree alone.
void BM_OneParentSliced(benchmark::State& state) {
  static tilv::TextArena texts;
  auto count = static_cast<std::size_t>(state.range(0));
  tilv::NodeList nodes;
  nodes.reserve(count);
  nodes.push_back({texts.copy("1"), texts.copy("raiz")});
  for (std::size_t i = 1; i < count; ++i) {
    nodes.push_back({texts.copy("1." + std::to_string(i)), texts.copy("folha")});
  }
  tilv::CollapsedList collapsed;
  tilv::PrintRequest request{"bench", nodes, collapsed, "", "", ""};
  DiscardBuffer discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    tilv::Printout printout = tilv::start_printout(request, tilv::printout_slicing(nullptr),
                                                   tilv::shape_check_slicing(nullptr));
    tilv::finish_printout(printout, out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_OneParentSliced)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
