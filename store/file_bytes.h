#pragma once

// The bytes of one tree file as the reader took them: a read-only mapping of
// a large file, so that the system's cached pages are used where they lie
// instead of being copied, or a buffer of its own for a small one. The nodes
// read from the file borrow their texts from here, so this must outlive
// them; moving it keeps the bytes where they are. Beside them it keeps the
// run's TextArena (ids/text.h), where the texts that are not the file's own
// bytes (decoded, edited, renumbered) lie: the same contract, so a node
// never asks which of the two its text lies in.
//
// What the mapping assumes: nobody writes into the file while the run reads
// it. The run itself writes into it only on the in-place rewrite, and makes
// the bytes private (make_private) before its first overwrite, so that what
// the nodes borrow never changes under them. Another program may still
// write into it or cut it short; then:
// - a page cut off the end of the file reads as zeros instead of ending the
//   run with a bus error (guard_file_mappings), in the reader's mapping and
//   in the writer's windows alike;
// - the file's stamp (inode, size, modification and change times) taken at
//   the read is compared again before a save commits (the rename, the
//   first overwrite in place, keeping the file) and before a kept file is
//   printed, so the run reports the change and neither saves nor prints.
// A change made after the new file was renamed into place cannot undo the
// save: the tree file is then the new file, and the old bytes the printout
// reads belong to a file that no longer bears the name (a change to it
// through another name or an old descriptor can garble the printout, never
// end the run). A change made within the same tick of the file system's
// clock as the change before it, keeping the size, is not seen: that is the
// resolution of the times compared.

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "ids/text.h"

namespace tilv {

// A file this large or larger is mapped rather than read: its pages are
// then used where the system already holds them, with no fresh memory to
// clear and no copy. A smaller one is read into a buffer of its own, which
// costs next to nothing and keeps the run's texts apart from whatever later
// happens to the file.
inline constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// What identifies one state of a file: compared, never ordered.
struct FileStamp {
  bool present = false;  // false: there was no file to read
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

// The stamp of the open file `fd`; `present` false when fstat fails.
FileStamp stamp_of(int fd);

// True when `a` and `b` describe the same state of the same file.
bool same_stamp(const FileStamp& a, const FileStamp& b);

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

  // Keeps `fd`, the file the bytes were read from, open with the bytes, and
  // `stamp` as its state at the read.
  void remember_file(int fd, const FileStamp& stamp) noexcept;

  // The file's state at the read (`present` false when nothing was read).
  const FileStamp& stamp() const noexcept { return stamp_; }

  // True when the file the bytes were read from is in the state it was in
  // at the read, and `path` still names it (or, where nothing was read,
  // still names nothing). False when either cannot be checked.
  bool unchanged_at(const std::string& path) const;

  // True when the open file is in the state it was in at the read,
  // whatever name it bears now.
  bool file_unchanged() const;

  // True while the bytes are the file's own pages, so that a write into the
  // file shows in them.
  bool follow_file() const noexcept { return mapped_ && !private_; }

  // Gives the run a private copy of every mapped page, at the same
  // addresses, so that nothing written into the file afterwards shows in
  // the bytes: the memory of the file is then taken a second time. Does
  // nothing for bytes read into a buffer. False, with the bytes still
  // following the file, when the pages could not be made writable.
  bool make_private();

  // The arena of the texts that live as long as the file's bytes.
  TextArena& texts() noexcept { return texts_; }

  // Takes over `size` bytes at `data`, mapped from a file when `mapped`
  // (else allocated with new[]).
  void adopt(char* data, std::size_t size, bool mapped) noexcept {
    release_bytes();
    data_ = data;
    size_ = size;
    mapped_ = mapped;
    private_ = false;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  bool private_ = false;
  int fd_ = -1;
  FileStamp stamp_;
  TextArena texts_;

  void take(FileBytes& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    private_ = other.private_;
    fd_ = other.fd_;
    stamp_ = other.stamp_;
    texts_ = std::move(other.texts_);
    other.data_ = nullptr;
    other.size_ = 0;
    other.fd_ = -1;
    other.stamp_ = {};
  }
  void release_bytes() noexcept;
  void release() noexcept;
};

// Makes a page of a file mapping that lies past the end of its file (the
// file was cut short after it was mapped) read as zeros, in every thread,
// instead of ending the process with SIGBUS. Installs a handler for SIGBUS
// once per process; a SIGBUS of any other cause still ends the run as it
// would have. Call it before mapping a file that another program might cut.
void guard_file_mappings();

}  // namespace tilv
