/*
 * Finds the fewest processors that the CPU quotas of a process's control groups allow: it reads
 * which groups the process is in, walks from each one up to the mount and takes the minimum over
 * the levels. Parsing is kept apart from reading files, and the parsers work on views into the
 * caller's text, which must outlive the words and lines cut from it. An empty optional means "no
 * limit" at every layer, whether a file was unreadable, malformed or unlimited, so such a level
 * drops out of the minimum and the walk goes on.
 */
#include "base/cpu_quota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/cpu_quota_seam.h"
#include "base/system.h"

namespace tilv {

namespace {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find_first_of(" \t\n", at);
    end = end == std::string_view::npos ? line.size() : end;
    if (end > at) {
      words.push_back(line.substr(at, end - at));
    }
    // When the last word ends the line, this steps to size + 1, which the loop's `<` also takes as
    // the end.
    at = end + 1;
  }
  return words;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A missing line feed gives npos, the largest value, so the minimum turns it into "up to the
    // end of the text".
    std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    // The minimum matters for a last line without a line feed: removing end + 1 bytes would then
    // go past the view.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Compares whole items, so "cpuset" or "cpuacct" is not taken for "cpu".
bool has_item(std::string_view list, std::string_view item) {
  while (true) {
    std::size_t comma = list.find(',');
    if (list.substr(0, comma) == item) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    list.remove_prefix(comma + 1);
  }
}

// A positive decimal number filling all of `word`.
std::optional<std::uint64_t> positive(std::string_view word) {
  std::uint64_t value = 0;
  auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first byte it cannot use, so "1e5" fails the `end` test; a sign fails
  // at once, and a number past 64 bits is reported as an error. Zero is refused because the period
  // becomes a divisor.
  if (failure != std::errc() || end != word.data() + word.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::size_t> rounded_up(std::string_view quota, std::string_view period) {
  std::optional<std::uint64_t> runs = positive(quota);
  std::optional<std::uint64_t> every = positive(period);
  if (!runs || !every) {
    return std::nullopt;
  }
  // Adding the remainder's share after dividing avoids the overflow that quota + period - 1 could
  // meet. 150000 / 100000 is 1 with 50000 left, so 2.
  return static_cast<std::size_t>(*runs / *every + (*runs % *every != 0 ? 1 : 0));
}

// The contents of the regular file at `path`, read without ever blocking
// (a FIFO in its place is refused, not waited on).
bool read_small_file(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[4096];
  out.clear();
  // The size fstat gives a kernel's file is no guide: it is read to its end.
  std::size_t got = sizeof chunk;
  while (ok && got == sizeof chunk) {
    // The size is checked before appending, so a file of exactly kLargestCgroupFile bytes passes
    // and one byte more fails. After a failure `out` may hold the leading chunks, so callers must
    // go by the result.
    ok =
        read_at(fd, chunk, out.size(), sizeof chunk, got) && out.size() + got <= kLargestCgroupFile;
    if (ok) {
      out.append(chunk, got);
    }
  }
  close(fd);
  return ok;
}

std::optional<std::size_t> level_limit(bool unified, const std::string& directory) {
  std::string contents;
  if (unified) {
    if (!read_small_file(directory + "/cpu.max", contents)) {
      return std::nullopt;
    }
    return processors_by_cpu_max(contents);
  }
  std::string period;
  if (!read_small_file(directory + "/cpu.cfs_quota_us", contents) ||
      !read_small_file(directory + "/cpu.cfs_period_us", period)) {
    return std::nullopt;
  }
  return processors_by_cfs(contents, period);
}

std::optional<std::size_t> fewer(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a || !b) {
    // Taking std::min of the optionals themselves would rank an empty one lowest and lose the real
    // limit.
    return a ? a : b;
  }
  return std::min(*a, *b);
}

}  // namespace

std::optional<std::size_t> processors_by_cpu_max(std::string_view contents) {
  std::vector<std::string_view> words = words_of(contents);
  if (words.size() != 2 || words[0] == "max") {
    return std::nullopt;
  }
  return rounded_up(words[0], words[1]);
}

std::optional<std::size_t> processors_by_cfs(std::string_view quota, std::string_view period) {
  std::vector<std::string_view> runs = words_of(quota);
  std::vector<std::string_view> every = words_of(period);
  if (runs.size() != 1 || every.size() != 1) {
    return std::nullopt;
  }
  // A quota of "-1" gets this far as one word; its sign is then refused, which gives no limit.
  return rounded_up(runs[0], every[0]);
}

ProcessGroups parse_process_groups(std::string_view contents) {
  ProcessGroups groups;
  for (std::string_view line : lines_of(contents)) {
    std::size_t first = line.find(':');
    // Only the first two colons split the line, so a group's path may hold colons itself.
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    std::string_view hierarchy = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      groups.unified = path;
    } else if (has_item(controllers, "cpu")) {
      groups.cpu = path;
    }
  }
  return groups;
}

std::vector<std::string> group_directories(const std::string& mount, std::string_view group) {
  if (group.empty() || group.front() != '/' || group.find("/..") != std::string_view::npos) {
    return {};
  }
  // Turns "/" into the empty group, so that the mount is listed once.
  while (!group.empty() && group.back() == '/') {
    group.remove_suffix(1);
  }
  std::vector<std::string> directories;
  while (true) {
    directories.push_back(mount + std::string(group));
    if (group.empty()) {
      return directories;
    }
    // What is left always starts with a slash, so rfind finds one and the walk ends: "/a/b", "/a",
    // then "", the mount itself.
    group = group.substr(0, group.rfind('/'));
  }
}

std::optional<std::size_t> cgroup_processor_limit_under(const std::string& root) {
  std::string groups_file;
  if (!read_small_file(root + "/proc/self/cgroup", groups_file)) {
    return std::nullopt;
  }
  ProcessGroups groups = parse_process_groups(groups_file);
  std::optional<std::size_t> limit;
  // A group left empty yields no directories, so a hierarchy the process is not in adds nothing to
  // the limit.
  for (const std::string& directory : group_directories(root + "/sys/fs/cgroup", groups.unified)) {
    limit = fewer(limit, level_limit(true, directory));
  }
  for (const std::string& directory : group_directories(root + "/sys/fs/cgroup/cpu", groups.cpu)) {
    limit = fewer(limit, level_limit(false, directory));
  }
  return limit;
}

std::optional<std::size_t> cgroup_processor_limit() { return cgroup_processor_limit_under(""); }

}  // namespace tilv
