#pragma once

// Path helpers shared by the writer and the lock. Nothing here fails: a
// path that cannot be followed comes back as far as it could be followed,
// and the open that comes next reports the trouble.

#include <string>
#include <string_view>

namespace tilv {

// The file that writing to `path` would reach: symbolic links followed, each
// relative link read against the directory of the link, as far as they lead
// (a dangling link gives the path of its missing target).
std::string final_target(const std::string& path);

// The directory part of `path`: "." when it has none, "/" for a file in the
// root directory.
std::string directory_of(std::string_view path);

// The final file name of `path`: empty when `path` ends in "/".
std::string_view file_name_of(std::string_view path);

}  // namespace tilv
