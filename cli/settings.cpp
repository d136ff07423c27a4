#include <ostream>

#include "cli/run.h"
#include "display/plain_output.h"

namespace tilv {

RunSettings settings_from_environment(const char* no_color) {
  RunSettings settings;
  settings.colours = no_color == nullptr || *no_color == '\0';
  return settings;
}

int run(const std::vector<std::string>& arguments, const RunSettings& settings, std::ostream& out,
        std::ostream& err) {
  if (settings.colours) {
    return run(arguments, out, err);
  }
  // The colours are dropped where the bytes leave the run, so the printout
  // is built exactly as with colours and cannot drift from it.
  ColourDroppingBuffer plain_out_buffer(*out.rdbuf());
  ColourDroppingBuffer plain_err_buffer(*err.rdbuf());
  std::ostream plain_out(&plain_out_buffer);
  std::ostream plain_err(&plain_err_buffer);
  int status = run(arguments, plain_out, plain_err);
  plain_out.flush();
  plain_err.flush();
  return status;
}

}  // namespace tilv
