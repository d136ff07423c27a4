/*
 * Turns NO_COLOR into settings, testing for null before reading the text.
 */
#include "cli/settings.h"

namespace tilv {

RunSettings settings_from_environment(const char* no_color) {
  RunSettings settings;
  settings.colours = no_color == nullptr || *no_color == '\0';
  return settings;
}

}  // namespace tilv
