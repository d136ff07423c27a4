#pragma once

// The previous tree file, kept beside the tree as "<path>~" by a save that
// drops what the reader could not read (the map's step 8). What stood at
// that name stays beside it until the save is done, so that a refused
// rename of the tree file gives it back, and a run killed between the two
// renames, or a power cut there, leaves what the next run's lock needs to
// give it back (store/lock.h).

#include <string>
#include <string_view>

namespace tilv {

// The name of the kept file for the tree file at `path`: `path` and "~".
std::string kept_file_name(const std::string& path);

// A kept file written under its new name, waiting for the save's commit,
// with what stood at the kept file's name before it: the older kept file's
// second name (or copy), or the mark that none stood there. Until the
// commit, all of it goes when the object does, however the run ends; once
// committed, only the second name or the mark goes, unless taking the
// commit back failed, which leaves the second name for the next run's lock.
class StagedKeptFile {
 public:
  StagedKeptFile() = default;
  StagedKeptFile(const StagedKeptFile&) = delete;
  StagedKeptFile& operator=(const StagedKeptFile&) = delete;
  ~StagedKeptFile() { discard(); }

  // True from a successful stage_previous_file until the commit.
  bool staged() const noexcept { return !new_name_.empty() && !committed_; }

 private:
  std::string name_;      // the kept file's own name
  std::string new_name_;  // where its bytes wait until the commit; empty after it
  // The older kept file's second name or copy, or the mark that there was
  // none (`older_` false); empty once it has gone or been renamed back.
  std::string spare_;
  bool older_ = false;
  bool committed_ = false;

  void discard() noexcept;
  friend bool stage_previous_file(const std::string& path, std::string_view bytes,
                                  StagedKeptFile& staged, std::string& error);
  friend bool commit_previous_file(StagedKeptFile& staged);
  friend void take_back_previous_file(StagedKeptFile& staged);
};

// Writes `bytes`, the tree file as it was read, to a new durable file
// beside kept_file_name(`path`), owned as the tree file is, and gives an
// older kept file a second name (where the system refuses one, a synced
// copy), or marks that there was none; the kept file's name is not touched
// yet. Refuses where the directory takes no new file, where the owner
// cannot be given to it, where an older kept file can be neither linked nor
// copied, and where something other than a regular file, or the tree file
// itself, stands at the kept file's name. On failure fills `error` with the
// message that the run prints behind "tilvor: " and leaves nothing behind.
bool stage_previous_file(const std::string& path, std::string_view bytes, StagedKeptFile& staged,
                         std::string& error);

// Renames the staged file over the kept file's name, replacing an older
// one, and makes the rename durable. False, with the older kept file as it
// was, when the rename fails.
bool commit_previous_file(StagedKeptFile& staged);

// Takes back a commit of `staged` after the save failed with the tree file
// as it was: the older kept file gets its name back (its second name or
// copy renamed over the new one), or where there was none, the new one
// goes. Does nothing before a commit. Where the directory refuses that
// now, the second name stays beside the kept file, for the next run's lock
// to give back.
void take_back_previous_file(StagedKeptFile& staged);

}  // namespace tilv
