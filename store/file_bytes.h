#pragma once

// The bytes of one tree file as the reader took them: a read-only mapping of
// a large file, so that the system's cached pages are used where they lie
// instead of being copied, or a buffer of its own for a small one. The nodes
// read from the file borrow their texts from here, so this must outlive
// them; moving it keeps the bytes where they are. Beside them it keeps the
// run's TextArena (ids/text.h), where the texts that are not the file's own
// bytes (decoded, edited, renumbered) lie: the same contract, so a node
// never asks which of the two its text lies in.

#include <cstddef>
#include <string_view>

#include "ids/text.h"

namespace tilv {

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  FileBytes(FileBytes&& other) noexcept { take(other); }
  FileBytes& operator=(FileBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~FileBytes() { release(); }

  std::string_view view() const noexcept { return {data_, size_}; }

  // The arena of the texts that live as long as the file's bytes.
  TextArena& texts() noexcept { return texts_; }

  // Takes over `size` bytes at `data`, mapped from a file when `mapped`
  // (else allocated with new[]).
  void adopt(char* data, std::size_t size, bool mapped) noexcept {
    release();
    data_ = data;
    size_ = size;
    mapped_ = mapped;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  TextArena texts_;

  void take(FileBytes& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    texts_ = std::move(other.texts_);
    other.data_ = nullptr;
    other.size_ = 0;
  }
  void release() noexcept;
};

// Asks for large pages for the `size` bytes at `area`, for a large array
// about to be filled: fresh memory faulted in a small page at a time costs
// as much as reading the file. Does nothing where the system has no such
// request.
void prefer_huge_pages(void* area, std::size_t size);

}  // namespace tilv
