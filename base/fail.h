#pragma once

// How an operation that can fail reports it: false, with the text that the
// run prints behind "tilvor: " in `error`.

#include <string>
#include <utility>

namespace tilv {

// Sets `error` to `text` and returns false, so that a check reads as one
// line: `return fail(error, "...");`.
inline bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

}  // namespace tilv
