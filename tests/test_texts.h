#pragma once

// Texts for tests: nodes built from strings as one line, their bytes kept in
// one arena for the whole test program, as a run keeps its file's; and a
// text shown as its bytes where an expectation fails.

#include <ostream>
#include <string_view>

#include "ids/node.h"

namespace tilv {

inline std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

}  // namespace tilv

namespace tilv::testing {

inline TextArena& test_arena() {
  static TextArena arena;
  return arena;
}

// A text holding a copy of `bytes`.
inline Text text(std::string_view bytes) { return test_arena().copy(bytes); }

inline Node node(std::string_view id, std::string_view nome) { return {text(id), text(nome)}; }

}  // namespace tilv::testing
