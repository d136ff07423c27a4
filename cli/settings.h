#pragma once

// What the caller's environment asks of a run's output, read once by `main`
// and handed to `run` (cli/run.h).

namespace tilv {

struct RunSettings {
  // false: not one escape sequence; the printout and the legend show plain
  // marks where the colours would be (display/colours.h), every other byte
  // the same.
  bool colours = true;
};

// The settings for the value of NO_COLOR (null when it is not set): colours
// stay unless it is set and not empty.
RunSettings settings_from_environment(const char* no_color);

}  // namespace tilv
