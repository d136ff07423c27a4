#pragma once

// The previous tree file, kept beside the tree as "<path>~" by a save that
// drops what the reader could not read. It is written as the tree file is:
// to a new file beside its place, made durable, and renamed over the kept
// file's name only as the save commits (after the last check of the tree
// file, just before the tree file's own rename), so that a run that fails
// leaves an older kept file exactly as it was and never a new or partial
// one under its name. A run that is killed, or ended by a signal (the save
// holds none back while the kept file is written), may leave the new file
// beside it; the next run's lock removes it (store/lock.h).

#include <string>
#include <string_view>

namespace tilv {

// The name of the kept file for the tree file at `path`: `path` and "~".
std::string kept_file_name(const std::string& path);

// A kept file written under its new name, waiting for the save's commit.
// Removed when it goes away without having been committed, however the run
// ends.
class StagedKeptFile {
 public:
  StagedKeptFile() = default;
  StagedKeptFile(const StagedKeptFile&) = delete;
  StagedKeptFile& operator=(const StagedKeptFile&) = delete;
  ~StagedKeptFile() { discard(); }

  // True from a successful stage_previous_file until the commit.
  bool staged() const noexcept { return !new_name_.empty(); }

 private:
  std::string name_;      // the kept file's own name
  std::string new_name_;  // where its bytes wait; empty once renamed or removed

  void discard() noexcept;
  friend bool stage_previous_file(const std::string& path, std::string_view bytes,
                                  StagedKeptFile& staged, std::string& error);
  friend bool commit_previous_file(StagedKeptFile& staged);
};

// Writes `bytes`, the tree file's content as it was read, to a new file
// beside kept_file_name(`path`), with the owner, group and mode of the tree
// file at `path`, and makes it durable; the kept file's name is not touched
// yet. Refuses where the directory takes no new file, where the owner cannot
// be given to it, and where something other than a regular file (a symbolic
// link, a directory, a FIFO) or the tree file itself stands at the kept
// file's name. On failure fills `error` with the message that the run prints
// behind "tilvor: " and leaves nothing behind.
bool stage_previous_file(const std::string& path, std::string_view bytes, StagedKeptFile& staged,
                         std::string& error);

// Renames the staged file over the kept file's name, replacing an older
// one, and makes the rename durable. False, with the older kept file as it
// was, when the rename fails.
bool commit_previous_file(StagedKeptFile& staged);

}  // namespace tilv
