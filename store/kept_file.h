#pragma once

// The previous tree file, kept beside the tree as "<path>~" before a save
// that drops what the reader could not read. The kept file is written
// before the save touches the tree file, so a failure here leaves the tree
// file as it was.

#include <string>
#include <string_view>

namespace tilv {

// The name of the kept file for the tree file at `path`: `path` and "~".
std::string kept_file_name(const std::string& path);

// Writes `bytes`, the tree file's content as it was read, to
// kept_file_name(`path`), replacing an older kept file, with the owner,
// group and mode of the tree file at `path`, and makes it durable. A
// symbolic link, a file that is not regular, a file with other names (hard
// links) or the tree file itself at that name is never written through: the
// keep fails instead. It fails too when the owner cannot be given to the
// kept file. On failure fills `error` with the message that the run prints
// behind "tilvor: " and removes the kept file if this call created it (an
// older one may then have been emptied, never the tree file).
bool keep_previous_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace tilv
