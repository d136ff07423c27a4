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

// Takes the lock for the tree file at `path` (which locks, and when the run
// is held: the map's step 2), waiting up to kLockWaitSeconds in all for
// other runs, and once held clears what killed saves left (fate_of_spare in
// lock.cpp). Fails, with `error` the message the run prints behind
// "tilvor: ", when another run held on past the wait, and when no lock
// every run takes can be had. The file's lock guards a save only until its
// new file is renamed into place, so a save makes no change in the
// directory after that rename but to sync it.
bool lock_tree(const std::string& path, TreeLock& lock, std::string& error);

// Gives the lock up before the lock object goes away.
void unlock_tree(TreeLock& lock);

}  // namespace tilv
