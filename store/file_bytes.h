#pragma once

// The bytes of one tree file as the reader took them, in memory of the
// run's own, so that no later change of the file reaches them, and the one
// judge of whether the file changed since (the map's "The read"). The nodes
// read from the file borrow their texts from here, so this must outlive
// them; moving it keeps the bytes where they are. Beside them it keeps the
// run's TextArena (ids/text.h), under the same contract, so a node never
// asks which of the two its text lies in.

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/system.h"
#include "ids/text.h"

namespace tilv {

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
  std::string_view view() const noexcept {
    return bytes_ ? std::string_view(bytes_.get(), bytes_.get_deleter().size) : std::string_view();
  }

  // Keeps `fd`, the file the bytes were read from, open with the bytes, and
  // `stamp` as its state at the read.
  void remember_file(int fd, const FileStamp& stamp) noexcept;

  // Closes the file the bytes were read from, keeping the bytes. The last
  // close of a file that a save renamed over frees its pages.
  void close_file() noexcept { remember_file(-1, stamp_); }

  // The file's state at the read (`present` false when nothing was read).
  const FileStamp& stamp() const noexcept { return stamp_; }

  // True when the file the bytes were read from is in the state it was in
  // at the read, and `path` still names it (or, where nothing was read,
  // still names nothing). False when either cannot be checked.
  bool unchanged_at(const std::string& path) const;

  // True when `path` still names the file the bytes were read from and it
  // is in `state`, a stamp of it taken since the read (after the run's own
  // change of it). False when either cannot be checked.
  bool in_state_at(const std::string& path, const FileStamp& state) const;

  // True when the open file is in the state it was in at the read,
  // whatever name it bears now.
  bool file_unchanged() const;

  // The arena of the texts that live as long as the file's bytes.
  TextArena& texts() noexcept { return texts_; }

  // Lets the arena's texts take the place of the texts read (an edit's
  // renumbered ids over their old bytes): for a run that will neither keep
  // these bytes aside nor repeat its lines as read, whose save then does not
  // compare them with the file either.
  void allow_rewrites() noexcept {
    texts_.allow_rewrites(bytes_.get(), bytes_.get() + (bytes_ ? bytes_.get_deleter().size : 0));
  }

  // True while view() is the file's bytes as read: no text took their
  // place.
  bool as_read() const noexcept { return !texts_.rewrote(); }

  // Takes over `size` bytes at `data`: mapped for them alone when `mapped`,
  // else allocated with new[].
  void adopt(char* data, std::size_t size, bool mapped) noexcept {
    bytes_ = std::unique_ptr<char[], Release>(data, Release{size, mapped});
  }

 private:
  // Lets the bytes go as they were had: unmapped, or deleted.
  struct Release {
    std::size_t size;
    bool mapped;
    void operator()(char* data) const noexcept;
  };
  std::unique_ptr<char[], Release> bytes_;
  Descriptor file_;
  FileStamp stamp_;
  TextArena texts_;
};

}  // namespace tilv
