#pragma once

// System calls whose best form only some systems offer, each with a
// portable fallback that keeps the same guarantee. Which form is built is
// decided at configure time (the TILV_HAVE_ macros).

namespace tilv {

// Opens the directory at `path` read-only and close-on-exec for fsync or
// flock. Returns -1 (errno set) when it cannot be opened or is not a
// directory; never blocks, even when `path` names a FIFO.
int open_directory(const char* path);

}  // namespace tilv
