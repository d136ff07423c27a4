// Loading and saving a tree of a million branches (about 64 MB in the
// writer's layout), beside the cost of merely reading the file's bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ordered_slices.h"
#include "base/system.h"
#include "bench/tree_shapes.h"
#include "store/document.h"
#include "store/general_scanner.h"
#include "store/reader.h"
#include "store/saved_layout_reader.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv::bench {
namespace {

constexpr std::size_t kBranches = 1000000;

struct SavedTree {
  SavedTree() = default;
  SavedTree(SavedTree&&) = default;
  ~SavedTree() {
    if (!dir.empty()) {
      std::filesystem::remove_all(dir);
    }
  }
  std::string dir;
  std::string path;
  GeneratedTree tree;
  LoadedTree loaded;  // the sorted list below borrows from its bytes
  NodeList sorted;
  std::size_t bytes = 0;
};

const SavedTree& saved_tree() {
  static const SavedTree saved = [] {
    SavedTree s;
    std::string pattern = (std::filesystem::temp_directory_path() / "tilv-bench-XXXXXX").string();
    s.dir = mkdtemp(pattern.data());
    s.path = s.dir + "/arvore.json";
    s.tree = generate_tree(kBranches);
    save_file(s.path, "arvore", s.tree.nodes, s.tree.collapsed);
    s.loaded = load_tree_file(s.path, nullptr, false);
    s.sorted = s.loaded.nodes;
    s.bytes = std::filesystem::file_size(s.path);
    return s;
  }();
  return saved;
}

void BM_ReadFileBytes(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  std::string buffer(saved.bytes, '\0');
  for (auto _ : state) {
    int fd = open(saved.path.c_str(), O_RDONLY);
    std::size_t got = 0;
    while (got < buffer.size()) {
      ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_LoadTreeFile(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  for (auto _ : state) {
    LoadedTree tree = load_tree_file(saved.path, nullptr, false);
    benchmark::DoNotOptimize(tree.nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_LoadTreeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two paths of the reader on the bytes alone, the file already in
// memory: the saved-layout reader on 1, 2 and 15 slices (run it under
// taskset to see two processors), and the general scanner.
void BM_ReadSavedLayout(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  std::string_view bytes = saved.loaded.bytes.view();
  for (auto _ : state) {
    SavedLayoutRead read;
    benchmark::DoNotOptimize(read_saved_layout(
        bytes, Slicing{1, static_cast<std::size_t>(state.range(0))}, read, nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_ReadSavedLayout)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ScanTreeText(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  std::string_view bytes = saved.loaded.bytes.view();
  for (auto _ : state) {
    TextArena texts;
    NodeList nodes;
    CollapsedList collapsed;
    scan_tree_text(bytes, texts, nodes, collapsed);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_ScanTreeText)->Unit(benchmark::kMillisecond);

// As after a load: the list is already in id order.
void BM_SaveSortedTree(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  std::string path = saved.dir + "/sorted.json";
  for (auto _ : state) {
    benchmark::DoNotOptimize(save_file(path, "arvore", saved.sorted, saved.tree.collapsed));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_SaveSortedTree)->Unit(benchmark::kMillisecond);

// Breadth-first order: every save has to sort.
void BM_SaveUnsortedTree(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  std::string path = saved.dir + "/unsorted.json";
  for (auto _ : state) {
    benchmark::DoNotOptimize(save_file(path, "arvore", saved.tree.nodes, saved.tree.collapsed));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved.bytes));
}
BENCHMARK(BM_SaveUnsortedTree)->Unit(benchmark::kMillisecond);

// The document of the sorted tree, handed to a sink that only counts it: the
// formatting's own cost, on the calling thread alone (0) and in slices by
// one worker and by the machine's default.
void BM_BuildDocument(benchmark::State& state) {
  const SavedTree& saved = saved_tree();
  static const CollapsedList collapsed = [&saved] {
    CollapsedList normalized = saved.tree.collapsed;
    normalize_collapsed(saved.sorted, normalized, 0, pass_slicing(nullptr));
    return normalized;
  }();
  std::string name = "arvore";
  Document document{name, saved.sorted, collapsed};
  // The argument is the thread count; 1 builds on the calling thread alone.
  Slicing plan{document_slicing(nullptr).per_slice, static_cast<std::size_t>(state.range(0))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    build_document(
        document,
        [&bytes](std::string_view piece) {
          bytes += piece.size();
          return true;
        },
        plan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildDocument)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<std::int64_t>(processors_in_affinity()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tilv::bench
