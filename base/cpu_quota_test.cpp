/*
 * Checks the quota reading in two layers: first the parsers and the directory walk on literal
 * strings, then the whole reading on a fake system of files laid out in a temporary directory.
 * Each test runs through a table of cases and traces the current one, so that a failure names it.
 * The whole reading takes the temporary directory as its root, which keeps the limits of the
 * machine running the tests out of the results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cpu_quota_seam.h"
#include "tests/support.h"

namespace tilv {
namespace {

constexpr std::optional<std::size_t> kNoLimit = std::nullopt;

// Limits are compared as text so that a failure prints a number or "no limit" on either side.
std::string shown(std::optional<std::size_t> limit) {
  return limit ? std::to_string(*limit) : "no limit";
}

// 1000 of 100000 is no whole processor but leaves a remainder, so it gives 1; 250000 is 2 with
// 50000 left, so 3. Signs and "1e5" are refused since a word must be digits throughout. The last
// case, the largest 64-bit number over a period of 1, would show an overflow in the rounding.
TEST(CpuQuota, ReadsCpuMax) {
  struct Case {
    const char* contents;
    std::optional<std::size_t> processors;
  };
  const Case cases[] = {
      {"max 100000\n", kNoLimit},
      {"max\n", kNoLimit},
      {"100000 100000\n", 1},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},  // a share of a processor more is one more thread
      {"50000 100000\n", 1},
      {"1000 100000\n", 1},
      {"250000 100000", 3},  // no newline
      {"", kNoLimit},
      {"\n", kNoLimit},
      {"garbage\n", kNoLimit},
      {"100000\n", kNoLimit},  // no period
      {"0 100000\n", kNoLimit},
      {"100000 0\n", kNoLimit},
      {"-100000 100000\n", kNoLimit},
      {"+100000 100000\n", kNoLimit},
      {"1e5 100000\n", kNoLimit},
      {"100000 100000 100000\n", kNoLimit},
      {"99999999999999999999999 100000\n", kNoLimit},  // past any counter
      {"18446744073709551615 1\n", static_cast<std::size_t>(18446744073709551615ull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    EXPECT_EQ(shown(processors_by_cpu_max(c.contents)), shown(c.processors));
  }
}

// Each file must hold exactly one word, so "300000 1" is refused although it starts with a good
// number. 350000 over 100000 is 3 with 50000 left, which rounds up to 4.
TEST(CpuQuota, ReadsCfsQuotaAndPeriod) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<std::size_t> processors;
  };
  const Case cases[] = {
      {"-1\n", "100000\n", kNoLimit},       {"100000\n", "100000\n", 1},
      {"50000\n", "100000\n", 1},           {"350000\n", "100000\n", 4},
      {"300000\n", "100000\n", 3},          {"300000", "100000", 3},
      {"", "100000\n", kNoLimit},           {"300000\n", "", kNoLimit},
      {"300000\n", "0\n", kNoLimit},        {"abc\n", "100000\n", kNoLimit},
      {"300000 1\n", "100000\n", kNoLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + " / " + c.period);
    EXPECT_EQ(shown(processors_by_cfs(c.quota, c.period)), shown(c.processors));
  }
}

// The `cpu` controller is found at either end of its list, while "cpuset" and "cpuacct", which
// only start alike, must not match. "garbage" has no colon and "0:" only one, so both lines are
// skipped.
TEST(CpuQuota, FindsTheGroupsOfTheProcess) {
  struct Case {
    const char* contents;
    const char* unified;
    const char* cpu;
  };
  const Case cases[] = {
      {"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope", ""},
      {"0::/\n", "/", ""},
      {"4:cpu,cpuacct:/job\n3:cpuset:/other\n0::/\n", "/", "/job"},
      {"2:cpuacct,cpu:/job\n", "", "/job"},
      {"1:cpu:/a:b\n", "", "/a:b"},             // a colon in a group's name
      {"3:cpuset:/x\n2:cpuacct:/y\n", "", ""},  // no controller of processor time
      {"1:name=systemd:/x\n", "", ""},
      {"garbage\n\n0:\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    ProcessGroups groups = parse_process_groups(c.contents);
    EXPECT_EQ(groups.unified, c.unified);
    EXPECT_EQ(groups.cpu, c.cpu);
  }
}

// The order is part of what is checked: the group's own directory first, the mount last and only
// once, even for "/" or a trailing slash. Nothing has to exist under "/m", as the walk only builds
// names.
TEST(CpuQuota, WalksFromTheGroupUpToTheMount) {
  using Directories = std::vector<std::string>;
  struct Case {
    const char* group;
    Directories directories;
  };
  const Case cases[] = {
      {"/", {"/m"}},
      {"/a", {"/m/a", "/m"}},
      {"/a/b/", {"/m/a/b", "/m/a", "/m"}},
      {"/a b/c", {"/m/a b/c", "/m/a b", "/m"}},
      {"/../outside", {}},  // above the namespace's root
      {"/a/..", {}},
      {"", {}},  // in no group of the hierarchy
      {"relative", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(group_directories("/m", c.group), c.directories);
  }
}

// A file of a fake system laid out under a test's directory.
struct Entry {
  enum Kind { File, Directory, Fifo };
  // Relative to the test's directory. It must not start with a slash: joining an absolute path
  // would drop the directory and name the real system's file.
  const char* path;
  // Used for a File only; the other kinds ignore it.
  std::string contents;
  Kind kind = File;
};

// Returns void because ASSERT_EQ needs that; when it fails it leaves only this function, and the
// caller goes on with what was laid out so far.
void lay_out(const testing::TempDir& dir, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    std::filesystem::path path = dir.path / entry.path;
    // Parents are made for each entry, so entries may come in any order and share directories.
    std::filesystem::create_directories(path.parent_path());
    if (entry.kind == Entry::Directory) {
      std::filesystem::create_directories(path);
    } else if (entry.kind == Entry::Fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    } else {
      testing::write_file(path.string(), entry.contents);
    }
  }
}

// Puts the process in /svc/job of the unified hierarchy, so limits are looked for in svc/job, in
// svc and at the mount.
const Entry kInJob{"proc/self/cgroup", "0::/svc/job\n"};

// The group file of kInJob padded with lines of another hierarchy to
// `size` bytes.
Entry in_job_padded_to(std::size_t size) {
  std::string contents = kInJob.contents;
  while (contents.size() < size) {
    contents += "9:other:/x\n";
  }
  // Cuts the last padding line so that the line feed brings the total to exactly `size`. For 30
  // bytes, the 12 of the job's line grow to 23 and 34, are cut to 29, and end at 30. `size` must
  // be at least 12, or the job's own line is cut.
  contents.resize(size - 1);
  contents += '\n';
  return {"proc/self/cgroup", contents};
}
// Here /job holds the `cpu` controller, while the unified group is the root, whose cpu.max the
// cases using this entry leave out.
const Entry kCpuInJob{"proc/self/cgroup", "4:cpu,cpuacct:/job\n0::/\n"};

// The cases with a broken file at one level check that the walk still reaches a limit further up:
// with a FIFO at the job and nothing at svc, the mount's 4 counts. In the oversized group file the
// job's line still comes first, so finding no limit shows that the leading part is not used. With
// both hierarchies, v1 gives 4 at its mount and v2 gives 2 at svc, so the result is 2.
TEST(CpuQuota, ReadsTheLimitsOfTheGroupAndItsParents) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::size_t> processors;
  };
  const Case cases[] = {
      {"own group", {kInJob, {"sys/fs/cgroup/svc/job/cpu.max", "150000 100000\n"}}, 2},
      {"a parent's",
       {kInJob,
        {"sys/fs/cgroup/svc/job/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/svc/cpu.max", "100000 100000\n"}},
       1},
      {"the tighter of two",
       {kInJob,
        {"sys/fs/cgroup/svc/job/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/svc/cpu.max", "500000 100000\n"}},
       3},
      {"the root's",  // a container's own limit, where only its part is mounted
       {{"proc/self/cgroup", "0::/docker/abc\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"none anywhere",
       {kInJob,
        {"sys/fs/cgroup/svc/job/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/svc/cpu.max", "max 100000\n"}},
       kNoLimit},
      {"no group file", {{"sys/fs/cgroup/svc/job/cpu.max", "1000 100000\n"}}, kNoLimit},
      {"group file a directory",
       {{"proc/self/cgroup", "", Entry::Directory},
        {"sys/fs/cgroup/svc/job/cpu.max", "1000 100000\n"}},
       kNoLimit},
      {"group file garbage",
       {{"proc/self/cgroup", "\x01\x02"}, {"sys/fs/cgroup/cpu.max", "1000 100000\n"}},
       kNoLimit},
      {"limit a directory",
       {kInJob,
        {"sys/fs/cgroup/svc/job/cpu.max", "", Entry::Directory},
        {"sys/fs/cgroup/svc/cpu.max", "200000 100000\n"}},
       2},
      {"limit a FIFO",  // refused at once, never waiting for a writer
       {kInJob,
        {"sys/fs/cgroup/svc/job/cpu.max", "", Entry::Fifo},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4},
      {"the largest group file",
       {in_job_padded_to(kLargestCgroupFile), {"sys/fs/cgroup/svc/job/cpu.max", "100000 100000\n"}},
       1},
      {"a group file past the largest",
       {in_job_padded_to(kLargestCgroupFile + 1),
        {"sys/fs/cgroup/svc/job/cpu.max", "100000 100000\n"}},
       kNoLimit},
      {"limit garbage", {kInJob, {"sys/fs/cgroup/svc/job/cpu.max", "x\n"}}, kNoLimit},
      {"a group above the root",
       {{"proc/self/cgroup", "0::/../elsewhere\n"}, {"sys/fs/cgroup/cpu.max", "1000 100000\n"}},
       kNoLimit},
      {"cfs quota",
       {kCpuInJob,
        {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"cfs quota of a parent",
       {kCpuInJob,
        {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       3},
      {"cfs without quota",
       {kCpuInJob,
        {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
       kNoLimit},
      {"cfs without period",
       {kCpuInJob, {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "50000\n"}},
       kNoLimit},
      {"both hierarchies",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/job\n0::/svc/job\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/svc/cpu.max", "200000 100000\n"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so that each case has a directory of its own and finds no files of the
    // one before.
    testing::TempDir dir;
    lay_out(dir, c.entries);
    EXPECT_EQ(shown(cgroup_processor_limit_under(dir.path.string())), shown(c.processors));
  }
}

}  // namespace
}  // namespace tilv
