#pragma once

// System calls that more than one module makes, wrapped once. Where the
// best form of one is offered only by some systems, a portable fallback
// beside it keeps the same guarantee (which form is built is decided at
// configure time, the TILV_HAVE_ macros). The other calls that only some
// systems offer are branched on where they are made; ARCHITECTURE.md names
// those files.

#include <cstddef>
#include <string_view>

namespace tilv {

// Opens the directory at `path` read-only and close-on-exec for fsync or
// flock. Returns -1 (errno set) when it cannot be opened or is not a
// directory; never blocks, even when `path` names a FIFO.
int open_directory(const char* path);

// Writes all of `bytes` to `fd`, again after a signal interrupted the write
// and on from where a short write stopped. False when a write fails or
// writes nothing; how much was written before is then unknown.
bool write_all(int fd, std::string_view bytes);

// Makes the entries of the directory at `path` durable (a file created or
// renamed in it). A directory that cannot be opened or synced is left as
// it is: its entries are already changed, only perhaps not yet on disk.
void sync_directory(const char* path);

// Asks for large pages for the `size` bytes at `area`, for a large array
// about to be filled: fresh memory faulted in a small page at a time costs
// as much as reading the file. Does nothing where the system has no such
// request.
void prefer_huge_pages(void* area, std::size_t size);

}  // namespace tilv
