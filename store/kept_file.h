#pragma once

// The previous tree file, kept beside the tree as "<path>~" by a save that
// drops what the reader could not read. It is written as the tree file is:
// to a new file beside its place, made durable, and renamed over the kept
// file's name only as the save commits (after the last check of the tree
// file, just before the tree file's own rename), so that a run that fails
// leaves an older kept file exactly as it was and never a new or partial
// one under its name. The older one stays beside it under a second name
// until the save is done, so that a tree file's rename refused after the
// kept file's gives it back. A run that is killed, or ended by a signal (the
// save holds none back while the kept file is written), may leave the new
// file, or the older one's second name, beside it; the next run's lock
// removes them (store/lock.h).

#include <string>
#include <string_view>

namespace tilv {

// The name of the kept file for the tree file at `path`: `path` and "~".
std::string kept_file_name(const std::string& path);

// A kept file written under its new name, waiting for the save's commit.
// Removed when it goes away without having been committed, however the run
// ends; once committed, it removes the older kept file's second name instead.
class StagedKeptFile {
 public:
  StagedKeptFile() = default;
  StagedKeptFile(const StagedKeptFile&) = delete;
  StagedKeptFile& operator=(const StagedKeptFile&) = delete;
  ~StagedKeptFile() { discard(); }

  // True from a successful stage_previous_file until the commit.
  bool staged() const noexcept { return !new_name_.empty() && !committed_; }

 private:
  std::string name_;  // the kept file's own name
  // Until the commit, where its bytes wait; after it, the second name of
  // the older kept file, if there was one. Empty once renamed or removed.
  std::string new_name_;
  bool committed_ = false;
  bool replaced_older_ = false;  // the commit renamed over an older kept file

  void discard() noexcept;
  friend bool stage_previous_file(const std::string& path, std::string_view bytes,
                                  StagedKeptFile& staged, std::string& error);
  friend bool commit_previous_file(StagedKeptFile& staged);
  friend void take_back_previous_file(StagedKeptFile& staged);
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
// one, and makes the rename durable. The older one is first given a second
// name beside it, kept until `staged` goes (where the file system has no
// second names for a file, it cannot be given back). False, with the older
// kept file as it was, when the rename fails.
bool commit_previous_file(StagedKeptFile& staged);

// Takes back a commit of `staged` after the save failed with the tree file
// as it was: the older kept file gets its name back, or where there was
// none, the new one goes. Does nothing before a commit, and leaves the new
// one where the older one has no second name to come back from.
void take_back_previous_file(StagedKeptFile& staged);

}  // namespace tilv
