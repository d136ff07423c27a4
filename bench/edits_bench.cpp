#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <functional>

#include "bench/tree_shapes.h"
#include "ids/branch_id.h"
#include "tree/edits.h"

namespace tilv::bench {
namespace {

const GeneratedTree& million() {
  static const GeneratedTree tree = generate_tree(1'000'000);
  return tree;
}

// The worst case for a search in a saved tree: every text matches and every
// branch with children is collapsed, so every one of them must be opened.
const GeneratedTree& million_all_matching() {
  static const GeneratedTree tree = [] {
    GeneratedTree all = generate_tree(1'000'000);
    all.collapsed.clear();
    for (Node& node : all.nodes) {
      node.nome = all.texts.copy(std::string(node.nome) + " alvo");
      std::string_view parent = parent_view(node.id);
      if (!parent.empty() && (all.collapsed.empty() || all.collapsed.back() != parent)) {
        all.collapsed.emplace_back(parent);
      }
    }
    return all;
  }();
  return tree;
}

using Edit = std::function<bool(NodeList&, CollapsedList&, TextArena&, std::string&)>;

// Times `edit` alone on a fresh copy of `source` each iteration: copying
// and freeing the tree stay outside the figure. Stops the benchmark with the
// error if the edit fails.
void time_edit(benchmark::State& state, const Edit& edit, const GeneratedTree& source = million(),
               bool room_to_append = true) {
  for (auto _ : state) {
    NodeList nodes;
    // A list read by appending has room to spare, as the loader's has.
    nodes.reserve(room_to_append ? std::bit_ceil(source.nodes.size()) : source.nodes.size());
    nodes.assign(source.nodes.begin(), source.nodes.end());
    CollapsedList collapsed = source.collapsed;
    TextArena texts;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    bool done = edit(nodes, collapsed, texts, error);
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(nodes.data());
    if (!done) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

bool add_at_one(NodeList& nodes, CollapsedList& collapsed, TextArena& texts, std::string& error) {
  AddOutcome added;
  bool done = add_node(nodes, collapsed, texts, "novo", "1", added, pass_slicing(nullptr), false);
  error = added.error;
  return done;
}

void AddAtOne(benchmark::State& state) { time_edit(state, add_at_one); }
BENCHMARK(AddAtOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The same add when the list's storage is full: the append then moves the
// whole list once.
void AddAtOneFullStorage(benchmark::State& state) {
  time_edit(state, add_at_one, million(), false);
}
BENCHMARK(AddAtOneFullStorage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void DeleteOne(benchmark::State& state) {
  time_edit(state, [](NodeList& nodes, CollapsedList& collapsed, TextArena& texts,
                      std::string& error) {
    ListChange change;
    return delete_node(nodes, collapsed, texts, "1", change, error, pass_slicing(nullptr), false);
  });
}
BENCHMARK(DeleteOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void MoveOneToTen(benchmark::State& state) {
  time_edit(state,
            [](NodeList& nodes, CollapsedList& collapsed, TextArena& texts, std::string& error) {
              ListChange change;
              return move_node(nodes, collapsed, texts, "1", "10", change, error,
                               pass_slicing(nullptr), false);
            });
}
BENCHMARK(MoveOneToTen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void PruneOne(benchmark::State& state) {
  time_edit(state, [](NodeList& nodes, CollapsedList& collapsed, TextArena&, std::string& error) {
    ListChange change;
    return prune_node(nodes, collapsed, "1", change, error, pass_slicing(nullptr), false);
  });
}
BENCHMARK(PruneOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void SearchMatchingEverything(benchmark::State& state) {
  time_edit(
      state,
      [](NodeList& nodes, CollapsedList& collapsed, TextArena&, std::string& error) {
        return apply_search(nodes, collapsed, "alvo", "", error, pass_slicing(nullptr));
      },
      million_all_matching());
}
BENCHMARK(SearchMatchingEverything)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The search the whole-process script times: one letter that most texts
// hold, in the tree as saved, about 5% of the branches collapsed.
void SearchOneLetter(benchmark::State& state) {
  time_edit(state, [](NodeList& nodes, CollapsedList& collapsed, TextArena&, std::string& error) {
    return apply_search(nodes, collapsed, "a", "", error, pass_slicing(nullptr));
  });
}
BENCHMARK(SearchOneLetter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void CollapseAll(benchmark::State& state) {
  time_edit(state, [](NodeList& nodes, CollapsedList& collapsed, TextArena&, std::string& error) {
    return apply_collapse(nodes, collapsed, "", error, pass_slicing(nullptr), false);
  });
}
BENCHMARK(CollapseAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void ExpandAll(benchmark::State& state) {
  time_edit(state, [](NodeList&, CollapsedList& collapsed, TextArena&, std::string& error) {
    return apply_expand(collapsed, "", error);
  });
}
BENCHMARK(ExpandAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace
}  // namespace tilv::bench
