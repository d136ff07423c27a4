#pragma once

// How many processors' worth of time the control groups of this process
// let it run: a container or a service given one processor's time on a
// large machine gains nothing from a thread per processor, and loses the
// time the threads then wait for each other's turns. The reading tolerates
// any of the files being absent, unreadable or not a regular file, and then
// finds no limit where it could not read one. Its parts, and the reading
// under a directory of a test's, are in base/cpu_quota_seam.h.

#include <cstddef>
#include <optional>

namespace tilv {

// The fewest processors that any control group of this process allows,
// read from /proc/self/cgroup and the hierarchies where systems mount them
// (/sys/fs/cgroup for the unified one, /sys/fs/cgroup/cpu for the v1 `cpu`
// controller). None when no limit could be read. Costs a few tens of
// microseconds: a file read per level of each group.
std::optional<std::size_t> cgroup_processor_limit();

}  // namespace tilv
