#pragma once

// The parts of cgroup_processor_limit (base/cpu_quota.h), for its own
// source and its tests, which feed them the kernel's files as text and lay
// out a directory like the system's. The parsers take the contents of the
// kernel's files and never fail; what they cannot read is no limit. A seam
// header (`*_seam.h`) is for its own module's sources and for tests: no
// other module includes one (ModuleDirection checks it).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu_quota.h"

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

// cgroup_processor_limit with every file read under `root`, a test's
// directory laid out like the system's ("" reads the system's own).
std::optional<std::size_t> cgroup_processor_limit_under(const std::string& root);

}  // namespace tilv
