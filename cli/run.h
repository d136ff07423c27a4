#pragma once

// One run of the tool, from the argument list to the exit status. Writes the
// printed tree and the legend to `out` and at most one message to `err`;
// touches no other stream and never exits the process.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace tilv {

// What the caller's environment asks of a run's output, read once by `main`.
struct RunSettings {
  // false: not one escape sequence; the printout and the legend show plain
  // marks where the colours would be (display/colours.h), every other byte
  // the same.
  bool colours = true;
};

// The settings for the value of NO_COLOR (null when it is not set): colours
// stay unless it is set and not empty.
RunSettings settings_from_environment(const char* no_color);

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = 1;  // the operation failed, or the file was not written
inline constexpr int kStatusUsage = 2;   // incomplete command line, or an unusable number

// How much of the printout a run renders into memory while the save's fsync
// runs. A tree this big already holds its file's bytes, its node list and
// its id order in memory; the rest of the printout is rendered after the
// save, a few megabytes at a time, so that the peak stays within twice the
// file. The save starts writing each piece back as it goes, so its last
// sync takes less than rendering this much: more would hide no wait and
// only hold more memory (4 MiB put an add on two cores past twice the file).
// Rendering none ahead, a view and an add of a million branches took 1.04
// of the time on 15 cores (medians of 21 pairs), 0.95 and 1.00 on two.
inline constexpr std::size_t kRenderAhead = std::size_t{2} << 20;

// Runs the tool on `arguments` (those after the program name), with
// `settings` applied to everything written to `out` and `err`, and returns
// the exit status. A failing run writes one line to `err`, nothing to
// `out`, and leaves the tree file as it was. A successful run writes to
// `err` only the line that names the previous file it kept, when the reader
// skipped objects.
int run(const std::vector<std::string>& arguments, const RunSettings& settings, std::ostream& out,
        std::ostream& err);

}  // namespace tilv
