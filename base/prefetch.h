#pragma once

// Software prefetch for walks that visit records out of memory order. A
// shuffled tree walked in id order otherwise waits on memory at nearly every
// branch, since the work on each branch leaves the processor no room to run
// ahead by itself. Forced inline: as a call of its own, the compiler takes it
// for a function without effect and drops it.

#include <cstddef>
#include <vector>

namespace tilv {

// Asks early for the record that a walk of `records` in `order` reaches
// some steps after step i.
template <class Record, class Order>
[[gnu::always_inline]] inline void prefetch_in_order(const std::vector<Record>& records,
                                                     const Order& order, std::size_t i) {
  std::size_t ahead = i + 32;
  if (ahead < order.size()) {
    __builtin_prefetch(records.data() + order[ahead]);
  }
}

}  // namespace tilv
