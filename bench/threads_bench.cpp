// What sharing work over threads costs apart from the work: counting the
// usable processors, starting and joining the threads of one pass, and the
// processor time of the ordered slices while the calling thread's hand-over
// is the slow side (the workers then wait for free buffers).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fork_join.h"
#include "base/ordered_slices.h"
#include "base/system.h"

namespace tilv::bench {
namespace {

double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The affinity mask.
void BM_UsableProcessors(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(processors_in_affinity());
  }
}
BENCHMARK(BM_UsableProcessors)->Unit(benchmark::kMicrosecond);

// One pass of empty slices: what each sliced pass pays to start and join
// its threads.
void BM_StartAndJoin(benchmark::State& state) {
  auto slices = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for_each_slice(slices, [](std::size_t slice) { benchmark::DoNotOptimize(slice); });
  }
}
BENCHMARK(BM_StartAndJoin)
    ->Arg(2)
    ->Arg(static_cast<std::int64_t>(processors_in_affinity()))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// 256 slices of a quarter megabyte, each handed over by a copy twice as
// slow as its filling: "process ms" is the processor time of every thread
// a call, which waiting workers add to only when they spin.
void BM_OrderedSlicesSlowTake(benchmark::State& state) {
  constexpr std::size_t kSlices = 256;
  constexpr std::size_t kBytes = std::size_t{1} << 18;
  auto workers = static_cast<std::size_t>(state.range(0));
  std::vector<char> sink(kBytes);
  double spent = 0;
  for (auto _ : state) {
    double before = process_seconds();
    fill_slices_in_order(
        {0, 0}, kSlices, workers,
        [](std::size_t slice, SliceParts& parts) { parts.text().assign(kBytes, 'a' + slice % 26); },
        [&sink](std::string& piece) {
          for (int copy = 0; copy < 2; ++copy) {
            std::memcpy(sink.data(), piece.data(), piece.size());
            benchmark::ClobberMemory();
          }
          return true;
        });
    spent += process_seconds() - before;
  }
  state.counters["process ms"] =
      benchmark::Counter(spent * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OrderedSlicesSlowTake)
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(processors_in_affinity()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tilv::bench
