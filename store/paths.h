#pragma once

// Where a tree's file lies, and path helpers shared by the writer, the kept
// file and the lock. Nothing
// here fails but the creation of a new file: a path that cannot be followed
// comes back as far as it could be followed, and the open that comes next
// reports the trouble.

#include <string>
#include <string_view>

namespace tilv {

// The tree file path for `tree_name`: the name itself when its extension is
// exactly ".json", else the name with ".json" appended.
std::string tree_file_path(std::string_view tree_name);

// The display name of a tree file path: its final file name less the
// extension. Never empty for a result of tree_file_path.
std::string display_name_of(std::string_view path);

// The file that writing to `path` would reach: symbolic links followed, each
// relative link read against the directory of the link, as far as they lead
// (a dangling link gives the path of its missing target).
std::string final_target(const std::string& path);

// The directory part of `path`: "." when it has none, "/" for a file in the
// root directory.
std::string directory_of(std::string_view path);

// The final file name of `path`: empty when `path` ends in "/".
std::string_view file_name_of(std::string_view path);

// The file name of the new file that a save of the file named `target_name`
// writes beside it before renaming it into place: ".<name>.<pid>-<tag>.tmp".
// A name of over 200 bytes is cut to its first 184 and "~" and 16 hex digits
// of a hash of the whole name, so that the result stays within 255 bytes and
// no other file name gives the same form (short of two long names that
// start alike and share the hash).
std::string temp_file_name(std::string_view target_name, unsigned long pid, unsigned long tag);

// Creates a new, empty file for writing beside `target`, named by
// temp_file_name, with `mode` less the umask. Returns its descriptor and
// name, or -1 with errno from the failed create.
int create_new_file_beside(const std::string& target, unsigned mode, std::string& name);

// Gives the file at `existing` a second name beside `target`, named by
// temp_file_name, returned in `name`. False, with errno from the failed
// link, where the file may not have one (a file system without them).
bool link_beside(const std::string& existing, const std::string& target, std::string& name);

// True when `name` has exactly the form that temp_file_name gives for
// `target_name`, whatever the pid and tag, cut names included.
bool is_temp_file_name_of(std::string_view name, std::string_view target_name);

}  // namespace tilv
