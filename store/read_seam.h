#pragma once

// The seam of the read (store/reader.h): a step at which a test may change
// the file, and the slicing of the read, so that a small file can be read
// in slices and a large one on the calling thread. Only the store's sources
// and the tests include it (ModuleDirection checks it); a run passes no
// probe to load_tree_file.

#include <functional>
#include <string>

#include "store/reader.h"

namespace tilv {

enum class ReadStep {
  bytes_read,  // the bytes are in memory; the file's stamp is compared next
};

struct ReadProbe {
  std::function<void(ReadStep)> at;
  Slicing slicing = file_read_slicing(nullptr);
};

}  // namespace tilv
