#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "base/system.h"
#include "cli/descriptor_buffer.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  // The tree is printed after it is saved, so a reader that went away must
  // not turn a saved edit into a death by signal: a script that saw a
  // failure would repeat the edit. A failed write on standard output is
  // ignored instead, and the status says what happened to the tree.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must not kill a run half way through its save (the
  // new file would stay) or its printout: a write past the limit then fails
  // with EFBIG, which the save reports as a failed save and the printout
  // as any failed write on standard output.
  std::signal(SIGXFSZ, SIG_IGN);
  tilv::give_large_blocks_back();
  // Each piece is written as it comes, a message on standard error whole.
  tilv::DescriptorBuffer out_buffer(STDOUT_FILENO);
  tilv::DescriptorBuffer err_buffer(STDERR_FILENO);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  int status = 1;
  try {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The environment is read here alone; the run is handed what it says.
    tilv::RunSettings settings = tilv::settings_from_environment(std::getenv("NO_COLOR"));
    status = tilv::run(arguments, settings, out, err);
  } catch (const std::bad_alloc&) {
    // A tree too large for the memory at hand: the run stops before its save
    // (or, rarely, while saving, which leaves the old file in place).
    err << "tilvor: memória insuficiente\n";
  }
  return status;
}
