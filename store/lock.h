#pragma once

// Runs on one tree take turns: each holds the tree's lock from before its
// file is read until after it is saved.

#include <string>

#include "base/system.h"

namespace tilv {

// An exclusive hold on one tree, from before its file is read until after it
// is saved. Released when destroyed, and by the kernel if the process dies.
// `held` says that the run may save: the tree file is locked, or it is
// missing and its directory is locked. A run that is not held must end
// without a save.
struct TreeLock {
  Descriptor directory;
  Descriptor file;
  bool held = false;
};

// How long lock_tree waits in all for other runs on the same tree.
inline constexpr int kLockWaitSeconds = 10;

// Takes the lock for the tree file at `path`, waiting up to ten seconds in
// all for other runs to finish: the directory's flock where the directory
// may be opened, and the tree file's own flock where it is a regular file
// this run may read, each run excluding every other whichever of the two
// they could take. Once it holds the lock it removes the new files that
// saves of this tree file (and of its kept previous file, the name with "~"
// appended) left behind when they were killed before they could finish,
// where the directory may be listed; and where such a save was killed (or
// the power cut) while it committed its kept file, it gives the older kept
// file back or lets its second name go, by whether the tree file still
// holds what the kept file holds (see fate_of_spare in lock.cpp). Fails, with `error` filled with
// the message that the run prints behind "tilvor: ", when another run held on past the wait, and
// when no lock that every run takes can be had: a file system without locks, or a missing tree file
// in a directory that may not be opened. Succeeds without `held` where there is nothing a save
// could replace: a missing directory, a tree file that is not a regular file or may not be read
// (the read then reports it). The file's lock guards a save only until its new file is renamed into
// place, so a save makes no change in the directory after that rename but to sync it.
bool lock_tree(const std::string& path, TreeLock& lock, std::string& error);

// Gives the lock up before the lock object goes away.
void unlock_tree(TreeLock& lock);

}  // namespace tilv
