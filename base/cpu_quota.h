#pragma once

// How many processors' worth of time the control groups of this process
// let it run: a container or a service given one processor's time on a
// large machine gains nothing from a thread per processor, and loses the
// time the threads then wait for each other's turns. The parsers take the
// contents of the kernel's files and never fail; what they cannot read is
// no limit. The reading tolerates any of the files being absent,
// unreadable or not a regular file, and then finds no limit where it could
// not read one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tilv {

// The largest file the reading takes in: far above any group file seen,
// low enough that a file that never ends (or a huge one put in its place)
// is given up on, as unreadable.
inline constexpr std::size_t kLargestCgroupFile = std::size_t{1} << 20;

// The processors a cgroup v2 `cpu.max` file's `contents` allow ("QUOTA
// PERIOD" in microseconds, or "max PERIOD"), rounded up: 1.5 processors'
// worth is 2. None for "max" and for contents that are not two positive
// numbers.
std::optional<std::size_t> processors_by_cpu_max(std::string_view contents);

// The same for cgroup v1, from the contents of `cpu.cfs_quota_us` (-1 for
// no limit) and `cpu.cfs_period_us`.
std::optional<std::size_t> processors_by_cfs(std::string_view quota, std::string_view period);

// The groups a process is in, from the contents of /proc/PID/cgroup: its
// group in the unified (v2) hierarchy and in the v1 hierarchy that holds
// the `cpu` controller, each a path from the hierarchy's root; empty where
// it is in none.
struct ProcessGroups {
  std::string unified;
  std::string cpu;
};
ProcessGroups parse_process_groups(std::string_view contents);

// The directories that hold the limits applying to the group `group` of a
// hierarchy mounted at `mount`: the group's own first, then each parent up
// to the mount itself. None for a group above the mount's root (a path
// through ".."). A container shown only its own part of the hierarchy,
// while its group still reads as the whole path, walks through absent
// directories and ends at its own limit at `mount`.
std::vector<std::string> group_directories(const std::string& mount, std::string_view group);

// The fewest processors that any control group of this process allows,
// read from /proc/self/cgroup and the hierarchies where systems mount them
// (/sys/fs/cgroup for the unified one, /sys/fs/cgroup/cpu for the v1 `cpu`
// controller), each under `root` ("" for the system's own, a test's
// directory laid out like it). None when no limit could be read. Costs a
// few tens of microseconds: a file read per level of each group.
std::optional<std::size_t> cgroup_processor_limit(const std::string& root);

}  // namespace tilv
