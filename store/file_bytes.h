#pragma once

// The bytes of one tree file as the reader took them: a read-only mapping of
// a large file, so that the system's cached pages are used where they lie
// instead of being copied, or a buffer of its own for a small one. The nodes
// read from the file borrow their texts from here, so this must outlive
// them; moving it keeps the bytes where they are.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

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

  // Room for `size` bytes of decoded texts that nodes borrow like the
  // file's own, kept and released with them. Fresh memory is only taken
  // from the system where it is written, so room to spare costs nothing.
  char* add_room(std::size_t size) {
    decoded_.push_back(std::make_unique_for_overwrite<char[]>(size));
    return decoded_.back().get();
  }

  // Takes over the decoded texts of `other`, which keeps its file bytes.
  void take_room(FileBytes& other) {
    for (auto& room : other.decoded_) {
      decoded_.push_back(std::move(room));
    }
    other.decoded_.clear();
  }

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
  std::vector<std::unique_ptr<char[]>> decoded_;

  void take(FileBytes& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    decoded_ = std::move(other.decoded_);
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
